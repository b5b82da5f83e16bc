// Settings application "LCD and Notifications": contrast, backlight, LED brightness, volume and
// vibration of the notification service.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Application body; returns 0 once the user leaves with Back and the settings file is written.
int32_t notification_settings_app(void* p);

#ifdef __cplusplus
}
#endif
