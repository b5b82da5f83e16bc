// Light and vibration for wrong PIN entries, shared by the lock screen and the settings application.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Backlight on, then twice red with a short vibration.
void desktop_pin_lock_error_notify(void);
// The red LED stays on while a wrong-PIN note is shown.
void desktop_scene_locked_light_red(bool on);

#ifdef __cplusplus
}
#endif
