// Settings application "Desktop": PIN, auto-lock time, clock, quick access applications, happy mode.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t desktop_settings_app(void* p);

#ifdef __cplusplus
}
#endif
