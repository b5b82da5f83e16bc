// Settings application "Expansion Modules": which serial port the expansion service listens on.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Application body; returns 0 once the user leaves with Back, after saving the choice.
int32_t expansion_settings_app(void* p);

#ifdef __cplusplus
}
#endif
