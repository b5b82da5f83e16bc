// Power settings application ("Power"): battery screen, reboot and power-off with confirmation.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// `p` is the argument text: an option name ("Battery Info", "Reboot", "Power OFF"), "off" for the
// power-off question, or none.
int32_t power_settings_app(void* p);

#ifdef __cplusplus
}
#endif
