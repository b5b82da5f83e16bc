// Clock & Alarm editing rules: wrapping time fields, clamped date fields, day within the month.
#include "clock_settings_edit.h"

namespace {

void wrap(uint8_t* value, uint8_t count, bool up) {
    *value = up ? uint8_t((*value + 1) % count) : uint8_t((*value + count - 1) % count);
}

template <typename T>
void clamp_step(T* value, T low, T high, bool up) {
    if(up && *value < high) (*value)++;
    if(!up && *value > low) (*value)--;
    if(*value < low) *value = low;
    if(*value > high) *value = high;
}

} // namespace

void clock_settings_edit_step(
    DateTime* current, DateTime* alarm, bool* alarm_enabled, uint8_t row, uint8_t column, bool up) {
    switch(row) {
    case ClockSettingsRowTime: {
        uint8_t* fields[] = {&current->hour, &current->minute, &current->second};
        const uint8_t counts[] = {24, 60, 60};
        if(column < CLOCK_SETTINGS_COLUMN_COUNT) wrap(fields[column], counts[column], up);
        break;
    }
    case ClockSettingsRowDate: {
        if(column == 0) clamp_step<uint8_t>(&current->day, 1, 31, up);
        if(column == 1) clamp_step<uint8_t>(&current->month, 1, 12, up);
        if(column == 2) clamp_step<uint16_t>(&current->year, 2000, 2099, up);
        const uint8_t length = datetime_get_days_per_month(datetime_is_leap_year(current->year), current->month);
        if(current->day > length) current->day = length;
        break;
    }
    case ClockSettingsRowAlarm:
        if(column == 0) wrap(&alarm->hour, 24, up);
        if(column == 1) wrap(&alarm->minute, 60, up);
        if(column == 2) *alarm_enabled = !*alarm_enabled;
        break;
    default:
        break;
    }
}
