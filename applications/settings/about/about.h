// Settings application "About": pages through the device's regulatory, maker, hardware and firmware
// information.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Application body; returns 0 once the user leaves with Back (or Left on the first screen).
int32_t about_settings_app(void* p);

#ifdef __cplusplus
}
#endif
