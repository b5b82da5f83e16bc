// Clock & Alarm editing rules: one step of a time, date or alarm field, with the wraps and clamps of
// each field and the day kept within its month.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "lib/datetime/datetime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ClockSettingsRowTime = 0,
    ClockSettingsRowDate = 1,
    ClockSettingsRowAlarm = 2,
    ClockSettingsRowCount = 3,
} ClockSettingsRow;

#define CLOCK_SETTINGS_COLUMN_COUNT (3)

// Moves the field at (`row`, `column`) one step up (`up`) or down: hours wrap 0..23, minutes and
// seconds 0..59; day 1..31, month 1..12 and year 2000..2099 stop at their ends and the day is then
// lowered to the month's length; the alarm's third column toggles `alarm_enabled`.
void clock_settings_edit_step(
    DateTime* current, DateTime* alarm, bool* alarm_enabled, uint8_t row, uint8_t column, bool up);

#ifdef __cplusplus
}
#endif
