// Second-RAM pool: two bump regions, set up only in the normal boot mode.
#include "zarn_hal_memory.h"

#include <algorithm>
#include <cstring>

#include "chip_port.h"
#include "zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"

#define TAG "ZarnHalMemory"

namespace {

struct Region {
    uint8_t* start;
    size_t size;
};

Region region_a;
Region region_b;

void* take(Region& region, size_t size) {
    if(region.size < size) return nullptr;
    void* block = region.start;
    region.start += size;
    region.size -= size;
    return block;
}

} // namespace

void zarn_hal_memory_heap_region(uint8_t** start, size_t* size) {
    chip::port().main_ram_heap(start, size);
}

void zarn_hal_memory_init(void) {
    if(zarn_hal_rtc_get_boot_mode() != ZarnHalRtcBootModeNormal) return;

    chip::port().sram2(&region_a.start, &region_a.size, &region_b.start, &region_b.size);
    // The host C library prints %p with its own 0x prefix, so the address goes out as a number.
    ZARN_LOG_I(TAG, "SRAM2A: 0x%lx, %lu", (unsigned long)(uintptr_t)region_a.start, (unsigned long)region_a.size);
    ZARN_LOG_I(TAG, "SRAM2B: 0x%lx, %lu", (unsigned long)(uintptr_t)region_b.start, (unsigned long)region_b.size);
    if(region_a.size) {
        memset(region_a.start, 0, region_a.size);
        ZARN_LOG_I(TAG, "SRAM2A clear");
    }
    if(region_b.size) {
        memset(region_b.start, 0, region_b.size);
        ZARN_LOG_I(TAG, "SRAM2B clear");
    }
    if(region_a.size || region_b.size) {
        ZARN_LOG_I(TAG, "Enabled");
    } else {
        ZARN_LOG_E(TAG, "No SRAM2 available");
    }
}

void* zarn_hal_memory_alloc(size_t size) {
    if(zarn_kernel_is_irq_or_masked()) zarn_crash("memmgt in ISR");
    // Pool blocks keep the heap's 16-byte alignment of host pointers.
    size = (size + 15) & ~size_t(15);
    ZarnCriticalInfo critical = zarn_critical_enter();
    void* block = take(region_a, size);
    if(!block) block = take(region_b, size);
    zarn_critical_exit(critical);
    return block;
}

size_t zarn_hal_memory_get_free(void) {
    return region_a.size + region_b.size;
}

size_t zarn_hal_memory_max_pool_block(void) {
    return std::max(region_a.size, region_b.size);
}
