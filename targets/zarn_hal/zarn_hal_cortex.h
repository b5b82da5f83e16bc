// Processor core: cycle-counter delays and time-outs, and the final halt.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;
    uint32_t value;
} ZarnHalCortexTimer;

void zarn_hal_cortex_delay_us(uint32_t microseconds);
uint32_t zarn_hal_cortex_instructions_per_microsecond(void);
ZarnHalCortexTimer zarn_hal_cortex_timer_get(uint32_t timeout_us);
bool zarn_hal_cortex_timer_is_expired(ZarnHalCortexTimer cortex_timer);
void zarn_hal_cortex_timer_wait(ZarnHalCortexTimer cortex_timer);
// Masks interrupts and waits for an interrupt forever; only a reset leaves it.
__attribute__((noreturn)) void zarn_hal_cortex_halt(void);

#ifdef __cplusplus
}
#endif
