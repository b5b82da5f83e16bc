// Calendar date-time record and conversions to and from seconds since 1970-01-01.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;    // 0-23
    uint8_t minute;  // 0-59
    uint8_t second;  // 0-59
    uint8_t day;     // 1-31
    uint8_t month;   // 1-12
    uint16_t year;   // full year
    uint8_t weekday; // 1-7, Monday is 1
} DateTime;

// True when every field is in its range (year 2000-2099, the clock's span).
bool datetime_validate_datetime(const DateTime* datetime);
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);
void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime);
bool datetime_is_leap_year(uint16_t year);
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);
uint16_t datetime_get_days_per_year(uint16_t year);

#ifdef __cplusplus
}
#endif
