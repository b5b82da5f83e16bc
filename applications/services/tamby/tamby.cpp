// Pet service calls: each is a request on the service's queue, waited for where a result is due.
#include "applications/services/tamby/tamby.h"

#include "tamby_i.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"

namespace {

// Blocks while the queue is full, so even a request that wants no answer can hold up its caller.
// The queue keeps its own copy of the event, which lets callers pass one from their stack and
// return at once.
void post(Tamby* tamby, const TambyEvent& event) {
    zarn_check(zarn_message_queue_put(tamby->event_queue, &event, ZarnWaitForever) == ZarnStatusOk);
}

// Must not run on the service's own thread: that thread sets the flag, so the wait would never
// end. Pointers inside the event lead to the caller's memory, and waiting here keeps that memory
// alive until the service has finished with it.
void call(Tamby* tamby, TambyEvent event) {
    event.flag = zarn_event_flag_alloc();
    post(tamby, event);
    const uint32_t flags = zarn_event_flag_wait(event.flag, 1U << 0, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_check((flags & ZarnFlagError) == 0);
    zarn_event_flag_free(event.flag);
}

} // namespace

void tamby_deed(TambyDeed deed) {
    auto* tamby = static_cast<Tamby*>(zarn_record_open(RECORD_TAMBY));
    TambyEvent event{};
    event.type = TambyEventTypeDeed;
    event.deed = deed;
    post(tamby, event);
    zarn_record_close(RECORD_TAMBY);
}

TambyStats tamby_stats(Tamby* tamby) {
    zarn_check(tamby);
    TambyStats stats{};
    TambyEvent event{};
    event.type = TambyEventTypeStats;
    event.stats = &stats;
    call(tamby, event);
    return stats;
}

void tamby_flush(Tamby* tamby) {
    zarn_check(tamby);
    TambyEvent event{};
    event.type = TambyEventTypeFlush;
    call(tamby, event);
}

void tamby_upgrade_level(Tamby* tamby) {
    zarn_check(tamby);
    TambyEvent event{};
    event.type = TambyEventTypeLevel;
    post(tamby, event);
}

void tamby_get_settings(Tamby* tamby, TambySettings* settings) {
    zarn_check(tamby);
    zarn_check(settings);
    TambyEvent event{};
    event.type = TambyEventTypeSettingsGet;
    event.settings = settings;
    call(tamby, event);
}

void tamby_set_settings(Tamby* tamby, const TambySettings* settings) {
    zarn_check(tamby);
    zarn_check(settings);
    // The event's pointer is not const, so it gets a local copy, which lives until call() returns.
    TambySettings copy = *settings;
    TambyEvent event{};
    event.type = TambyEventTypeSettingsSet;
    event.settings = &copy;
    call(tamby, event);
}

// Read directly, without a request: the pointer is set before the record is published.
ZarnPubSub* tamby_get_pubsub(Tamby* tamby) {
    zarn_check(tamby);
    return tamby->pubsub;
}
