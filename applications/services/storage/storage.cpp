// Storage service: owns every file access and maps "/ext", "/int" and app paths to the card.
#include "storage.h"

#include "storage_i.h"
#include "storages/storage_ext.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

constexpr char TAG[] = "Storage";

// The status-bar card icon: mounted, failed, or hidden. The GUI service's view ports are not part
// of this firmware yet, so only the state is kept; drawing joins here.
void sd_icon_update(Storage* app) {
    static_cast<void>(app);
}

Storage* storage_app_alloc() {
    auto* app = new Storage{};
    app->message_queue = zarn_message_queue_alloc(STORAGE_MESSAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = zarn_pubsub_alloc();
    for(StorageData& storage : app->storage) storage_data_init(&storage);
    storage_ext_init(&app->storage[ST_EXT]);
    return app;
}

// Backend ticks, then one event and one log line per change of the card icon's visibility.
void storage_tick(Storage* app) {
    for(StorageData& storage : app->storage) {
        if(storage.api.tick) storage.api.tick(&storage);
    }

    const StorageData& ext = app->storage[ST_EXT];
    const bool ready = ext.status != StorageStatusNotReady;
    const bool mounted = ext.status == StorageStatusOK;
    if(!ready && app->sd_gui.enabled) {
        app->sd_gui.enabled = false;
        sd_icon_update(app);
        ZARN_LOG_I(TAG, "SD card unmount");
        storage_publish(app, StorageEventTypeCardUnmount);
    } else if(ready && !app->sd_gui.enabled) {
        app->sd_gui.enabled = true;
        app->sd_gui.mounted = mounted;
        sd_icon_update(app);
        ZARN_LOG_I(TAG, mounted ? "SD card mount" : "SD card mount error");
        storage_publish(app, mounted ? StorageEventTypeCardMount : StorageEventTypeCardMountError);
    } else if(ready && app->sd_gui.mounted != mounted) {
        app->sd_gui.mounted = mounted;
        sd_icon_update(app);
    }
}

} // namespace

void storage_publish(Storage* app, StorageEventType type) {
    StorageEvent event = {type};
    zarn_pubsub_publish(app->pubsub, &event);
}

int32_t storage_srv(void* p) {
    Storage* app = storage_app_alloc();
    zarn_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    for(;;) {
        if(zarn_message_queue_get(app->message_queue, &message, STORAGE_TICK_PERIOD_MS) == ZarnStatusOk) {
            storage_process_message(app, &message);
        } else {
            storage_tick(app);
        }
    }
}
