// Vibration motor on its own push-pull pin.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Configures the motor pin as an output, motor off.
void zarn_hal_vibro_init(void);
// Motor on (pin high) or off (pin low).
void zarn_hal_vibro_on(bool value);

#ifdef __cplusplus
}
#endif
