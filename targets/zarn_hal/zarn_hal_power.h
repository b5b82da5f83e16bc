// Power: sleep control (insomnia counter), idle sleep and reset; the power devices.
#pragma once

#include <stdbool.h>

#include "zarn_hal_power_chips.h"

#ifdef __cplusplus
extern "C" {
#endif

void zarn_hal_power_insomnia_enter(void);
void zarn_hal_power_insomnia_exit(void);
bool zarn_hal_power_sleep_available(void);
void zarn_hal_power_sleep(void);
__attribute__((noreturn)) void zarn_hal_power_reset(void);
// The external 3.3 V supply of the card and the header (open-drain switch: released = on).
void zarn_hal_power_enable_external_3_3v(void);
void zarn_hal_power_disable_external_3_3v(void);

#ifdef __cplusplus
}
#endif
