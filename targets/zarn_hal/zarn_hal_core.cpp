// The core's requests of the hardware layer (zarn/core/core_hal.h), answered by the cortex, debug,
// memory, RTC and interrupt parts of this layer.
#include "zarn/core/core_hal.h"

#include "zarn_hal_cortex.h"
#include "zarn_hal_debug.h"
#include "zarn_hal_interrupt.h"
#include "zarn_hal_memory.h"
#include "zarn_hal_rtc.h"

static_assert(int(ZarnCoreHeapTrackNone) == int(ZarnHalRtcHeapTrackModeNone) &&
              int(ZarnCoreHeapTrackMain) == int(ZarnHalRtcHeapTrackModeMain) &&
              int(ZarnCoreHeapTrackTree) == int(ZarnHalRtcHeapTrackModeTree) &&
              int(ZarnCoreHeapTrackAll) == int(ZarnHalRtcHeapTrackModeAll));

void zarn_core_hal_delay_us(uint32_t microseconds) {
    zarn_hal_cortex_delay_us(microseconds);
}

void zarn_core_hal_halt(void) {
    zarn_hal_cortex_halt();
}

bool zarn_core_hal_debugger_attached(void) {
    return zarn_hal_debug_is_gdb_session_active();
}

void zarn_core_hal_debug_enable(void) {
    zarn_hal_debug_enable();
}

void zarn_core_hal_heap_region(uint8_t** start, size_t* size) {
    zarn_hal_memory_heap_region(start, size);
}

void* zarn_core_hal_pool_alloc(size_t size) {
    return zarn_hal_memory_alloc(size);
}

size_t zarn_core_hal_pool_free(void) {
    return zarn_hal_memory_get_free();
}

size_t zarn_core_hal_pool_max_block(void) {
    return zarn_hal_memory_max_pool_block();
}

ZarnCoreHeapTrack zarn_core_hal_heap_track_mode(void) {
    return ZarnCoreHeapTrack(zarn_hal_rtc_get_heap_track_mode());
}

uint32_t zarn_core_hal_isr_time_total(void) {
    return zarn_hal_interrupt_get_time_in_isr_total();
}
