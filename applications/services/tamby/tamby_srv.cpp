// Pet service thread: applies deeds and timer-driven changes to the state and keeps its file.
#include <cinttypes>

#include "applications/services/storage/storage.h"
#include "tamby_i.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

#define TAG "Tamby"

namespace {

// A ninth request waits in its sender until the service takes one out.
constexpr uint32_t kEventQueueLength = 8;
// 48 hours without a deed make the pet one step more upset.
constexpr uint32_t kButthurtPeriodMs = 48U * 60 * 60 * 1000;
constexpr uint32_t kFlushDelayMs = 30 * 1000;
constexpr uint32_t kDayMs = 24U * 60 * 60 * 1000;
constexpr uint32_t kHourMs = 60U * 60 * 1000;
// The clear-limits timer is re-aimed at 05:00 every hour unless it is due within this time.
constexpr uint32_t kRealignMarginMs = 5U * 60 * 1000;
constexpr uint32_t kResetHour = 5;

// Called from the timers and the settings request. A refused or failed save leaves the state
// dirty, so a later call tries again unless a load replaces the state first.
void save(Tamby* tamby) {
    if(!tamby->state_owns_file) {
        ZARN_LOG_D(TAG, "Card changed, state not saved");
        return;
    }
    (void)tamby_state_save(tamby->state);
}

// Ownership is taken whether or not the file could be read: a failed read leaves a zeroed state,
// which then stands for the present card.
void load(Tamby* tamby) {
    tamby_state_load(tamby->state);
    tamby->state_owns_file = true;
}

// Periodic, so a pet left alone gets one step worse every 48 hours. At the worst mood the state is
// not marked dirty, and the save writes nothing unless another change is waiting.
void on_butthurt_timer(void* context) {
    auto* tamby = static_cast<Tamby*>(context);
    tamby_state_butthurted(tamby->state);
    save(tamby);
}

// Runs once per arming. Each deed starts the 30 seconds again, so a burst of deeds costs one
// write, after the last of them.
void on_flush_timer(void* context) {
    auto* tamby = static_cast<Tamby*>(context);
    ZARN_LOG_I(TAG, "Flush stats");
    save(tamby);
}

uint32_t delay_to_next_reset() {
    DateTime now;
    zarn_hal_rtc_get_datetime(&now);
    return tamby_clear_limits_delay(&now);
}

void on_clear_limits_timer(void* context) {
    auto* tamby = static_cast<Tamby*>(context);
    ZARN_LOG_I(TAG, "Clear limits");
    tamby_state_clear_limits(tamby->state);
    save(tamby);
    // Re-aligning shortens the timer's period too, so the next run is aimed at the next 05:00
    // here rather than left at the shortened period. A run that comes a little early must not aim
    // at the same 05:00 again.
    uint32_t delay = delay_to_next_reset();
    // A run at 04:59:58 gets a delay of 2,000 ms, below the 300,000 ms margin, so it becomes
    // 86,402,000 ms: 05:00 tomorrow. A run at exactly 05:00:00 already gets a whole day and is
    // left as it is.
    if(delay < kRealignMarginMs) delay += kDayMs;
    zarn_event_loop_timer_start(tamby->clear_limits_timer, delay);
}

// Runs once as the loop starts and then on the hourly tick, so a change of the clock is picked up
// at a later tick. A timer due within five minutes is left alone: aiming it again just after 05:00
// would push the reset to the next day.
void realign_clear_limits(void* context) {
    auto* tamby = static_cast<Tamby*>(context);
    const uint32_t remaining = zarn_event_loop_timer_get_remaining_time(tamby->clear_limits_timer);
    if(remaining > kRealignMarginMs) {
        const uint32_t delay = delay_to_next_reset();
        zarn_event_loop_timer_start(tamby->clear_limits_timer, delay);
        ZARN_LOG_D(TAG, "Daily limits reset in %" PRIu32 " ms", delay);
    }
}

// Happy mode hides the mood from readers only; the stored value keeps changing underneath. A
// level-up is pending when no experience is left to earn: at 300 the level is still 1 and the
// distance to the threshold is 0.
TambyStats stats_of(const TambyStoreData& data) {
    TambyStats stats{};
    stats.icounter = data.icounter;
    stats.butthurt = (data.flags & TAMBY_FLAG_HAPPY_MODE) ? 0 : uint32_t(data.butthurt);
    stats.timestamp = data.timestamp;
    stats.level = tamby_get_level(data.icounter);
    stats.level_up_is_pending = tamby_state_xp_to_levelup(data.icounter) == 0;
    return stats;
}

// Runs on the service thread, as the timer callbacks do, which is why the state needs no lock.
// Requests are handled one at a time, in queue order.
void process(Tamby* tamby, const TambyEvent& event) {
    TambyStoreData& data = tamby->state->data;
    switch(event.type) {
    case TambyEventTypeDeed: {
        tamby_state_on_deed(tamby->state, event.deed);
        TambyPubsubEvent update = TambyPubsubEventUpdate;
        zarn_pubsub_publish(tamby->pubsub, &update);
        // A deed restarts the 48 hours, so the mood worsens only after that long without one.
        zarn_event_loop_timer_start(tamby->butthurt_timer, kButthurtPeriodMs);
        zarn_event_loop_timer_start(tamby->flush_timer, kFlushDelayMs);
        break;
    }
    case TambyEventTypeStats:
        *event.stats = stats_of(data);
        break;
    case TambyEventTypeFlush:
        zarn_event_loop_timer_start(tamby->flush_timer, kFlushDelayMs);
        break;
    case TambyEventTypeLevel:
        // The pet may have changed since the caller saw a pending level-up (another card's state
        // loaded, a test deed): then there is nothing to raise.
        if(!tamby_state_increase_level(tamby->state)) {
            ZARN_LOG_W(TAG, "No level-up pending at %" PRIu32, data.icounter);
            break;
        }
        // Raising the level is saved with the next flush and, unlike a deed, neither restarts the
        // mood timer nor publishes an update.
        zarn_event_loop_timer_start(tamby->flush_timer, kFlushDelayMs);
        break;
    case TambyEventTypeReloadState:
        load(tamby);
        // The loaded pet gets a full 48 hours; time that ran under the previous state does not
        // count against it.
        zarn_event_loop_timer_start(tamby->butthurt_timer, kButthurtPeriodMs);
        break;
    case TambyEventTypeSettingsGet:
        event.settings->happy_mode = (data.flags & TAMBY_FLAG_HAPPY_MODE) != 0;
        break;
    case TambyEventTypeSettingsSet:
        if(event.settings->happy_mode) {
            data.flags |= TAMBY_FLAG_HAPPY_MODE;
        } else {
            data.flags &= ~TAMBY_FLAG_HAPPY_MODE;
        }
        // Marked dirty even when the setting is unchanged, because save() skips a clean state.
        tamby->state->dirty = true;
        save(tamby);
        break;
    default:
        zarn_crash("Unknown pet event");
    }
    // Comes last: once the bit is set, the waiting caller may return, and the stats or settings
    // the event points to may be gone.
    if(event.flag) zarn_event_flag_set(event.flag, 1U << 0);
}

// Takes one message per call. The zero timeout fits because the loop calls this when the queue has
// something to read and nothing else takes messages from it.
void on_event(ZarnEventLoopObject* object, void* context) {
    auto* tamby = static_cast<Tamby*>(context);
    TambyEvent event;
    zarn_check(zarn_message_queue_get(static_cast<ZarnMessageQueue*>(object), &event, 0) == ZarnStatusOk);
    process(tamby, event);
}

// Touches only the queue and the atomic flag, leaving the state to the service thread. A mount is
// queued, so requests sent earlier are still applied to the old state. A removal clears the flag
// at once, so that a save coming due while requests are still queued is already refused.
void on_storage_event(const void* message, void* context) {
    auto* tamby = static_cast<Tamby*>(context);
    const auto* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeCardMount) {
        TambyEvent reload{};
        reload.type = TambyEventTypeReloadState;
        zarn_check(zarn_message_queue_put(tamby->event_queue, &reload, ZarnWaitForever) == ZarnStatusOk);
    } else if(event->type == StorageEventTypeCardUnmount) {
        tamby->state_owns_file = false;
    }
}

} // namespace

// Expects a valid time of day. 04:30:00 is 16,200,000 ms and gives 18,000,000 - 16,200,000 =
// 1,800,000 ms, half an hour; 23:00:00 gives six hours. At exactly 05:00:00 the result is a full
// day, so it is never zero.
uint32_t tamby_clear_limits_delay(const DateTime* now) {
    const uint32_t now_ms = (uint32_t(now->hour) * 3600 + uint32_t(now->minute) * 60 + now->second) * 1000;
    const uint32_t reset_ms = kResetHour * kHourMs;
    return now->hour < kResetHour ? reset_ms - now_ms : reset_ms + kDayMs - now_ms;
}

Tamby* tamby_alloc(void) {
    // Value initialisation leaves state_owns_file false, so nothing is saved before the first
    // load.
    auto* tamby = new Tamby{};
    tamby->state = tamby_state_alloc();
    tamby->pubsub = zarn_pubsub_alloc();
    tamby->event_queue = zarn_message_queue_alloc(kEventQueueLength, sizeof(TambyEvent));
    tamby->event_loop = zarn_event_loop_alloc();
    tamby->butthurt_timer =
        zarn_event_loop_timer_alloc(tamby->event_loop, on_butthurt_timer, ZarnTimerTypePeriodic, tamby);
    tamby->flush_timer = zarn_event_loop_timer_alloc(tamby->event_loop, on_flush_timer, ZarnTimerTypeOnce, tamby);
    tamby->clear_limits_timer =
        zarn_event_loop_timer_alloc(tamby->event_loop, on_clear_limits_timer, ZarnTimerTypePeriodic, tamby);
    return tamby;
}

void tamby_run(Tamby* tamby) {
    auto* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    // Subscribed before the card's status is read, so that a card mounted in between is not
    // missed. If both notice it, the state is merely loaded twice.
    tamby->storage_subscription = zarn_pubsub_subscribe(storage_get_pubsub(storage), on_storage_event, tamby);
    if(storage_sd_status(storage) != FSE_OK) {
        ZARN_LOG_D(TAG, "SD Card not ready, skipping state");
    } else {
        load(tamby);
    }
    // Follows the first load, so requests that queued up meanwhile are answered from the loaded
    // state. Without a card they see a zeroed one until a mount.
    zarn_event_loop_subscribe_message_queue(
        tamby->event_loop, tamby->event_queue, ZarnEventLoopEventIn, on_event, tamby);
    zarn_event_loop_timer_start(tamby->butthurt_timer, kButthurtPeriodMs);
    // A full day is only a starting value: it lies above the realign margin, so the callback
    // pended below replaces it with the real delay to 05:00.
    zarn_event_loop_timer_start(tamby->clear_limits_timer, kDayMs);
    zarn_event_loop_tick_set(tamby->event_loop, kHourMs, realign_clear_limits, tamby);
    zarn_event_loop_pend_callback(tamby->event_loop, realign_clear_limits, tamby);

    zarn_event_loop_run(tamby->event_loop);

    zarn_event_loop_unsubscribe(tamby->event_loop, tamby->event_queue);
    zarn_event_loop_tick_set(tamby->event_loop, 0, nullptr, nullptr);
    zarn_pubsub_unsubscribe(storage_get_pubsub(storage), tamby->storage_subscription);
    zarn_record_close(RECORD_STORAGE);
}

// Only asks the loop to end. The object must stay alive until tamby_run has returned.
void tamby_stop(Tamby* tamby) {
    zarn_event_loop_stop(tamby->event_loop);
}

void tamby_free(Tamby* tamby) {
    // Timers go before the loop they were made on, and the loop before the queue it was reading.
    zarn_event_loop_timer_free(tamby->butthurt_timer);
    zarn_event_loop_timer_free(tamby->flush_timer);
    zarn_event_loop_timer_free(tamby->clear_limits_timer);
    zarn_event_loop_free(tamby->event_loop);
    zarn_message_queue_free(tamby->event_queue);
    zarn_pubsub_free(tamby->pubsub);
    tamby_state_free(tamby->state);
    delete tamby;
}

int32_t tamby_srv(void* p) {
    (void)p;
    // In any other boot mode the thread suspends itself before the record exists, so no pet is
    // published.
    if(zarn_hal_rtc_get_boot_mode() != ZarnHalRtcBootModeNormal) {
        ZARN_LOG_W(TAG, "Skipping start in special boot mode");
        zarn_thread_suspend(zarn_thread_get_current_id());
        return 0;
    }
    Tamby* tamby = tamby_alloc();
    // Published before the state is loaded: early requests simply wait in the queue until the loop
    // runs.
    zarn_record_create(RECORD_TAMBY, tamby);
    tamby_run(tamby);
    return 0;
}
