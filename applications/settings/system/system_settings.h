// Settings application "System": hand orientation, units, time and date formats, logging, debug
// mode, heap tracing, sleep method and file naming, each written through at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Application body; returns 0 once the user leaves the list with Back.
int32_t system_settings_app(void* p);

#ifdef __cplusplus
}
#endif
