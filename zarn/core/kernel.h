// Kernel state, scheduler lock, tick and delays: the only way firmware code reaches the kernel's clock.
#pragma once

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// True in an interrupt handler, or while interrupts are masked once the scheduler runs.
bool zarn_kernel_is_irq_or_masked(void);

// True while the scheduler is running (not before it starts, not while it is suspended).
bool zarn_kernel_is_running(void);

// Suspends the scheduler. Returns the previous lock state (1 locked, 0 unlocked) or ZarnStatusError.
int32_t zarn_kernel_lock(void);

// Resumes the scheduler. Returns the previous lock state (1 locked, 0 unlocked) or ZarnStatusError.
int32_t zarn_kernel_unlock(void);

// Restores a lock state returned by zarn_kernel_lock/unlock; returns the new state or ZarnStatusError.
int32_t zarn_kernel_restore_lock(int32_t lock);

uint32_t zarn_kernel_get_tick_frequency(void);

// Kernel tick count (1 tick = 1 ms); interrupt-safe.
uint32_t zarn_get_tick(void);

uint32_t zarn_ms_to_ticks(uint32_t milliseconds);

// Blocks the calling thread for `ticks`; 0 yields.
void zarn_delay_tick(uint32_t ticks);

// Blocks until the tick count reaches `tick`; ZarnStatusErrorParameter if it is not in the future.
ZarnStatus zarn_delay_until_tick(uint32_t tick);

// Blocks at least `milliseconds` in a thread; busy-waits in an interrupt, masked or before the kernel.
void zarn_delay_ms(uint32_t milliseconds);

// Busy-waits `microseconds`.
void zarn_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
