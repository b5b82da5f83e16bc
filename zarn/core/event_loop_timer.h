// Event-loop timers: software timers whose callbacks run in the loop's own thread.
#pragma once

#include "zarn/core/event_loop.h"
#include "zarn/core/timer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnEventLoopTimer ZarnEventLoopTimer;

typedef void (*ZarnEventLoopTimerCallback)(void* context);

// Requests below take effect when the loop next processes its timer queue; the last one wins.

ZarnEventLoopTimer* zarn_event_loop_timer_alloc(
    ZarnEventLoop* loop,
    ZarnEventLoopTimerCallback callback,
    ZarnTimerType type,
    void* context);

// The memory is released when the loop processes the request; no request may follow.
void zarn_event_loop_timer_free(ZarnEventLoopTimer* timer);

// Starts the timer with a new interval, restarting it from now when it runs.
void zarn_event_loop_timer_start(ZarnEventLoopTimer* timer, uint32_t interval);

// Starts the timer again from now with its current interval.
void zarn_event_loop_timer_restart(ZarnEventLoopTimer* timer);

void zarn_event_loop_timer_stop(ZarnEventLoopTimer* timer);

// Ticks left until the timer is due, counted from its last start; 0 once that time has passed.
uint32_t zarn_event_loop_timer_get_remaining_time(const ZarnEventLoopTimer* timer);

uint32_t zarn_event_loop_timer_get_interval(const ZarnEventLoopTimer* timer);

bool zarn_event_loop_timer_is_running(const ZarnEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
