// Loader service thread: creates the "loader" record, runs the on-start hooks once, then serves its
// queue.
#include "loader.h"

#include "applications/applications.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/record.h"
#include "zarn/zarn.h"

#define TAG "Loader"

namespace {

struct LoaderMessage {
    uint32_t type;
};

} // namespace

struct Loader {
    ZarnPubSub* pubsub;
    ZarnMessageQueue* queue;
};

ZarnPubSub* loader_get_pubsub(Loader* loader) {
    zarn_check(loader);
    return loader->pubsub;
}

int32_t loader_srv(void* p) {
    (void)p;
    auto* loader = new Loader{zarn_pubsub_alloc(), zarn_message_queue_alloc(1, sizeof(LoaderMessage))};
    zarn_record_create(RECORD_LOADER, loader);

    korvex_run_on_system_start_hooks();

    for(;;) {
        LoaderMessage message;
        zarn_check(zarn_message_queue_get(loader->queue, &message, ZarnWaitForever) == ZarnStatusOk);
    }
}
