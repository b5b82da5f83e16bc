// Calendar conversions: days are counted from 1970-01-01, which was a Thursday.
#include "datetime.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint8_t kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

} // namespace

// Century years are leap only when divisible by 400: 2000 is, 2100 is not.
bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Returns 0 for a month outside 1-12, which also keeps the table index in range.
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    if(month < 1 || month > 12) return 0;
    return (month == 2 && leap_year) ? 29 : kDaysPerMonth[month - 1];
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_is_leap_year(year) ? 366 : 365;
}

bool datetime_validate_datetime(const DateTime* dt) {
    if(dt->second > 59 || dt->minute > 59 || dt->hour > 23) return false;
    if(dt->year < 2000 || dt->year > 2099) return false;
    if(dt->month < 1 || dt->month > 12) return false;
    // Only the range is checked, not whether the weekday fits the date.
    if(dt->weekday < 1 || dt->weekday > 7) return false;
    return dt->day >= 1 && dt->day <= datetime_get_days_per_month(datetime_is_leap_year(dt->year), dt->month);
}

// Sums whole years, whole months and days, ignoring the weekday: 2000-03-01 gives 10957 + 60 + 0 =
// 11017 days, or 951868800 s at midnight. The fields are not validated here; dates up to 2099 fit
// in 32 bits.
uint32_t datetime_datetime_to_timestamp(const DateTime* dt) {
    uint32_t days = 0;
    for(uint16_t year = 1970; year < dt->year; year++) days += datetime_get_days_per_year(year);
    const bool leap = datetime_is_leap_year(dt->year);
    for(uint8_t month = 1; month < dt->month; month++) days += datetime_get_days_per_month(leap, month);
    days += dt->day - 1;
    return days * kSecondsPerDay + dt->hour * 3600u + dt->minute * 60u + dt->second;
}

void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* dt) {
    uint32_t days = timestamp / kSecondsPerDay;
    const uint32_t seconds = timestamp % kSecondsPerDay;
    dt->hour = seconds / 3600;
    dt->minute = (seconds / 60) % 60;
    dt->second = seconds % 60;
    // Day 0 gives 4, Thursday; day 11017 gives 3, Wednesday.
    dt->weekday = (days + 3) % 7 + 1;

    // Whole years, then whole months, are taken off until the remainder lies within one month; it
    // counts from 0, hence the + 1 for the day.
    uint16_t year = 1970;
    while(days >= datetime_get_days_per_year(year)) days -= datetime_get_days_per_year(year++);
    const bool leap = datetime_is_leap_year(year);
    uint8_t month = 1;
    while(days >= datetime_get_days_per_month(leap, month)) days -= datetime_get_days_per_month(leap, month++);
    dt->year = year;
    dt->month = month;
    dt->day = days + 1;
}
