// Event-loop timers: coalesced requests, the list sorted by remaining time, expiry.
#include "zarn/core/event_loop_i.h"

#include "zarn/core/check.h"
#include "zarn/core/kernel.h"

namespace {

uint32_t remaining_time(const ZarnEventLoopTimer* timer, uint32_t now) {
    // Unsigned subtraction stays right when the tick counter wraps: start_time 0xFFFFFFF0 and now
    // 0x10 give 0x20, so an interval of 100 leaves 68. An overdue timer yields 0 instead of
    // wrapping to a huge value.
    const uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

bool is_due(const ZarnEventLoopTimer* timer, uint32_t now) {
    return now - timer->start_time >= timer->interval;
}

// Among equal remaining times, the timer inserted later comes later.
void schedule(ZarnEventLoop* loop, ZarnEventLoopTimer* timer) {
    const uint32_t now = zarn_get_tick();
    const uint32_t remaining = remaining_time(timer, now);
    ZarnEventLoopTimerList& list = loop->timer_list;
    // Walks from the back to the last timer that is due no later. With 10, 30 and 50 ticks
    // remaining, a new 30 goes between 30 and 50. The timer must be out of the list here, because
    // insertion overwrites its links.
    for(ZarnEventLoopTimer* other = list.back(); other; other = ZarnEventLoopTimerList::prev(other)) {
        if(remaining_time(other, now) <= remaining) {
            list.insert_after(other, timer);
            return;
        }
    }
    list.push_front(timer);
}

// The last request made before the loop processes its queue wins; nothing may follow a Free.
void enqueue_request(ZarnEventLoopTimer* timer, ZarnEventLoopTimerRequest request) {
    ZarnEventLoop* loop = timer->owner;
    // A request other than None means the timer is already in the queue. It is unlinked first, so
    // it sits there at most once and moves to the tail with its new request.
    if(timer->request != ZarnEventLoopTimerRequestNone) {
        zarn_check(timer->request != ZarnEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    zarn_event_loop_notify_flags(loop, ZarnEventLoopFlagTimer);
}

void check_timer_owner(const ZarnEventLoopTimer* timer) {
    zarn_check(timer);
    zarn_check(timer->owner);
    zarn_event_loop_check_owner(timer->owner);
}

} // namespace

void zarn_event_loop_process_timer_queue(ZarnEventLoop* loop) {
    while(ZarnEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        zarn_check(timer->request != ZarnEventLoopTimerRequestNone);
        // Unlinking comes before the switch because changing start_time or interval in place would
        // break the sort order, and Free must not leave a dangling list entry.
        if(timer->active) {
            loop->timer_list.remove(timer);
        }
        switch(timer->request) {
        case ZarnEventLoopTimerRequestStart:
            // The new interval is adopted only here, so until then the list stays sorted by the
            // old one and zarn_event_loop_timer_get_interval still returns it.
            timer->interval = timer->next_interval;
            timer->start_time = zarn_get_tick();
            timer->active = true;
            timer->request = ZarnEventLoopTimerRequestNone;
            schedule(loop, timer);
            break;
        case ZarnEventLoopTimerRequestStop:
            timer->request = ZarnEventLoopTimerRequestNone;
            timer->active = false;
            break;
        case ZarnEventLoopTimerRequestFree:
            delete timer;
            break;
        case ZarnEventLoopTimerRequestNone:
            break;
        }
    }
}

// Missed periods of a periodic timer are skipped, not replayed.
bool zarn_event_loop_process_expired_timer(ZarnEventLoop* loop) {
    // The list is sorted by remaining time, so if the front timer is not due, none behind it is.
    ZarnEventLoopTimer* timer = loop->timer_list.front();
    const uint32_t now = zarn_get_tick();
    if(!timer || !is_due(timer, now)) return false;

    loop->timer_list.remove(timer);
    if(timer->periodic) {
        // Guards the division; a periodic timer with interval 0 keeps its start time and is due
        // again at once.
        if(timer->interval) {
            // Advances by whole periods to keep the phase: start 100, interval 50 and now 230 give
            // 100 + 50 * 2 = 200, so the next expiry is at 250, not 280.
            timer->start_time += timer->interval * ((now - timer->start_time) / timer->interval);
        }
        schedule(loop, timer);
    } else {
        timer->active = false;
    }
    // Runs last, once list and state are consistent. The callback may stop, restart or free its
    // own timer, since those calls only queue a request.
    timer->callback(timer->context);
    return true;
}

uint32_t zarn_event_loop_get_timer_wait(const ZarnEventLoop* loop) {
    const ZarnEventLoopTimer* timer = loop->timer_list.front();
    return timer ? remaining_time(timer, zarn_get_tick()) : uint32_t(ZarnWaitForever);
}

ZarnEventLoopTimer* zarn_event_loop_timer_alloc(
    ZarnEventLoop* loop,
    ZarnEventLoopTimerCallback callback,
    ZarnTimerType type,
    void* context) {
    zarn_check(loop);
    zarn_event_loop_check_owner(loop);
    zarn_check(callback);
    zarn_check(type == ZarnTimerTypeOnce || type == ZarnTimerTypePeriodic);

    // Value initialization matters: null links, request None and active false mark the timer as
    // being in neither list.
    auto* timer = new ZarnEventLoopTimer{};
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == ZarnTimerTypePeriodic;
    return timer;
}

void zarn_event_loop_timer_free(ZarnEventLoopTimer* timer) {
    check_timer_owner(timer);
    enqueue_request(timer, ZarnEventLoopTimerRequestFree);
}

void zarn_event_loop_timer_start(ZarnEventLoopTimer* timer, uint32_t interval) {
    check_timer_owner(timer);
    timer->next_interval = interval;
    enqueue_request(timer, ZarnEventLoopTimerRequestStart);
}

void zarn_event_loop_timer_restart(ZarnEventLoopTimer* timer) {
    check_timer_owner(timer);
    // Uses the interval the loop last adopted, which is 0 for a timer whose start has never been
    // processed.
    timer->next_interval = timer->interval;
    enqueue_request(timer, ZarnEventLoopTimerRequestStart);
}

void zarn_event_loop_timer_stop(ZarnEventLoopTimer* timer) {
    check_timer_owner(timer);
    enqueue_request(timer, ZarnEventLoopTimerRequestStop);
}

uint32_t zarn_event_loop_timer_get_remaining_time(const ZarnEventLoopTimer* timer) {
    zarn_check(timer);
    return remaining_time(timer, zarn_get_tick());
}

uint32_t zarn_event_loop_timer_get_interval(const ZarnEventLoopTimer* timer) {
    zarn_check(timer);
    return timer->interval;
}

bool zarn_event_loop_timer_is_running(const ZarnEventLoopTimer* timer) {
    zarn_check(timer);
    // Changes when the loop processes the request, so it is still false right after the first
    // zarn_event_loop_timer_start.
    return timer->active;
}
