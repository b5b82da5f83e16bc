// Host extensions of the kernel port: tick warp, interrupt context, firmware/host thread marking.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// Advances the tick by `ticks` at once: delays and timeouts that fall due end, and every timer that
// falls due fires, in expiry order, before the call returns (when the timer task is free to run).
void vPortSimTickWarp(uint32_t ticks);

// No task but the idle task can run now or within `horizon` ticks: each is blocked without a wake
// pending (or suspended), no timed wait ends and no timer falls due within the horizon. False before
// the scheduler runs.
BaseType_t xPortSimTasksQuiet(TickType_t horizon);

// Bracket one interrupt handler on the board's interrupt thread: excludes critical sections, marks
// the thread as interrupt context and adds the time spent to ulPortSimIsrTimeTotal.
void vPortSimIsrEnter(uint32_t irq, const char* name);
void vPortSimIsrExit(void);
// Total time spent in interrupt handlers, in run-time counter units (microseconds).
uint32_t ulPortSimIsrTimeTotal(void);
// Name of the running interrupt handler (NULL outside one); *irq (may be NULL) gets its number.
const char* pcPortSimCurrentIsrName(uint32_t* irq);

// The calling thread holds the full interrupt mask (portDISABLE_INTERRUPTS).
BaseType_t xPortSimInterruptsMasked(void);
// The calling thread runs a task.
BaseType_t xPortSimIsTaskThread(void);
// Marks the calling non-task thread as running firmware code (e.g. the boot thread).
void vPortSimSetFirmwareThread(BaseType_t xIsFirmware);
// Nesting scope for host (board) code running on a firmware thread.
void vPortSimHostEnter(void);
void vPortSimHostExit(void);
// Task thread, marked thread or interrupt, and not inside a host scope.
BaseType_t xPortSimIsFirmwareContext(void);

#ifdef __cplusplus
}
#endif
