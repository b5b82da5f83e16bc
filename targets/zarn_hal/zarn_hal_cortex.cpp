// Processor core: all waits count cycles of the 64 MHz core clock.
#include "zarn_hal_cortex.h"

#include "chip_port.h"

namespace {
constexpr uint32_t kCoreClock = 64000000;
}

uint32_t zarn_hal_cortex_instructions_per_microsecond(void) {
    return kCoreClock / 1000000;
}

// Converts microseconds to cycles: 10 us gives a value of 640. The product must fit in 32 bits, so
// the longest usable time-out is 67,108,863 us.
ZarnHalCortexTimer zarn_hal_cortex_timer_get(uint32_t timeout_us) {
    return {chip::port().cycle_counter(), timeout_us * zarn_hal_cortex_instructions_per_microsecond()};
}

// The unsigned difference stays right when the counter wraps: start 0xFFFFFFF0 and now 0x10 give
// 0x20, 32 elapsed cycles.
bool zarn_hal_cortex_timer_is_expired(ZarnHalCortexTimer cortex_timer) {
    return chip::port().cycle_counter() - cortex_timer.start >= cortex_timer.value;
}

void zarn_hal_cortex_timer_wait(ZarnHalCortexTimer cortex_timer) {
    chip::port().wait_cycles(cortex_timer.start, cortex_timer.value);
}

void zarn_hal_cortex_delay_us(uint32_t microseconds) {
    zarn_hal_cortex_timer_wait(zarn_hal_cortex_timer_get(microseconds));
}

void zarn_hal_cortex_halt(void) {
    chip::port().halt(nullptr);
    __builtin_unreachable();
}
