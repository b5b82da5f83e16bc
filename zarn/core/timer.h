// Software timers and pended calls, all run by the kernel's timer task.
#pragma once

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZarnTimerTypeOnce = 0,
    ZarnTimerTypePeriodic = 1,
} ZarnTimerType;

typedef enum {
    ZarnTimerThreadPriorityNormal = 0,
    ZarnTimerThreadPriorityElevated = 1,
} ZarnTimerThreadPriority;

typedef void (*ZarnTimerCallback)(void* context);

typedef void (*ZarnTimerPendingCallback)(void* context, uint32_t arg);

typedef struct ZarnTimer ZarnTimer;

ZarnTimer* zarn_timer_alloc(ZarnTimerCallback callback, ZarnTimerType type, void* context);

// Once it returns, the callback no longer runs (from the timer task itself: once the task has
// finished its current callback).
void zarn_timer_free(ZarnTimer* timer);

// Sets the period and starts the timer, restarting it when it runs. Ok or ErrorResource.
ZARN_WARN_UNUSED ZarnStatus zarn_timer_start(ZarnTimer* timer, uint32_t ticks);

// As start, then counts from now. Ok or ErrorResource.
ZARN_WARN_UNUSED ZarnStatus zarn_timer_restart(ZarnTimer* timer, uint32_t ticks);

// A callback already running finishes.
ZarnStatus zarn_timer_stop(ZarnTimer* timer);

bool zarn_timer_is_running(ZarnTimer* timer);

uint32_t zarn_timer_get_expire_time(ZarnTimer* timer);

// Returns when every command queued to the timer task so far has been processed.
void zarn_timer_flush(void);

// Queues one call of callback(context, arg) to the timer task; interrupt-safe.
void zarn_timer_pending_callback(ZarnTimerPendingCallback callback, void* context, uint32_t arg);

void zarn_timer_set_thread_priority(ZarnTimerThreadPriority priority);

#ifdef __cplusplus
}
#endif
