// Settings application "Clock & Alarm": the clock's time and date and the daily alarm on one screen;
// the alarm itself rings from anywhere once the on-start hook has armed its callback.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Application body; returns 0 once the user leaves with Back.
int32_t clock_settings(void* p);

// On-start hook: the clock's alarm interrupt starts the alarm.
void clock_settings_start(void);

// Shows the alarm and rings until a key is pressed, unless it already does (runs in the timer task).
void clock_settings_alarm_start(void* context, uint32_t arg);

#ifdef __cplusplus
}
#endif
