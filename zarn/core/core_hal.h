// What the core asks of the hardware layer beneath the firmware: busy waits, the final halt, the
// debugger, the heap's memory and the persistent heap-tracking setting. The core declares it; the
// hardware layer implements it (targets/zarn_hal/zarn_hal_core.cpp), so the core includes nothing
// of that layer.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Which threads get heap tracing when they start (the setting kept across resets).
typedef enum {
    ZarnCoreHeapTrackNone = 0,
    ZarnCoreHeapTrackMain = 1,
    ZarnCoreHeapTrackTree = 2,
    ZarnCoreHeapTrackAll = 3,
} ZarnCoreHeapTrack;

// Busy wait on the processor's cycle counter.
void zarn_core_hal_delay_us(uint32_t microseconds);
// Masks interrupts and waits for a reset.
__attribute__((noreturn)) void zarn_core_hal_halt(void);
// A debugger session is attached / open the debug port for one.
bool zarn_core_hal_debugger_attached(void);
void zarn_core_hal_debug_enable(void);
// The main RAM region the heap owns.
void zarn_core_hal_heap_region(uint8_t** start, size_t* size);
// Pool memory that is never returned (NULL when the pool is out of room), its room and largest block.
void* zarn_core_hal_pool_alloc(size_t size);
size_t zarn_core_hal_pool_free(void);
size_t zarn_core_hal_pool_max_block(void);
ZarnCoreHeapTrack zarn_core_hal_heap_track_mode(void);
// Time spent in interrupt handlers so far, in run-time counter units.
uint32_t zarn_core_hal_isr_time_total(void);

#ifdef __cplusplus
}
#endif
