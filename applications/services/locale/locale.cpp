// Locale: the format fields of the persistent registers under their own names, and the time and
// date renderers.
#include "locale.h"

#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"

namespace {

// Passes the three format choices straight through to the RTC registers, keeping no copy here, so
// a getter reads the register afresh on each call. The two renderers never consult those
// registers: the caller passes the format in, usually from the matching getter, and the text
// replaces what the string held.
constexpr unsigned kHoursHalfDay = 12;

} // namespace

LocaleMeasurementUnits locale_get_measurement_unit(void) {
    // The cast converts by number, so both enums must give the same choice the same value; this
    // holds for all six accessors.
    return LocaleMeasurementUnits(zarn_hal_rtc_get_locale_units());
}

void locale_set_measurement_unit(LocaleMeasurementUnits format) {
    zarn_hal_rtc_set_locale_units(ZarnHalRtcLocaleUnits(format));
}

LocaleTimeFormat locale_get_time_format(void) {
    return LocaleTimeFormat(zarn_hal_rtc_get_locale_timeformat());
}

void locale_set_time_format(LocaleTimeFormat format) {
    zarn_hal_rtc_set_locale_timeformat(ZarnHalRtcLocaleTimeFormat(format));
}

LocaleDateFormat locale_get_date_format(void) {
    return LocaleDateFormat(zarn_hal_rtc_get_locale_dateformat());
}

void locale_set_date_format(LocaleDateFormat format) {
    zarn_hal_rtc_set_locale_dateformat(ZarnHalRtcLocaleDateFormat(format));
}

float locale_fahrenheit_to_celsius(float temp_f) {
    return (temp_f - 32.0f) / 1.8f;
}

float locale_celsius_to_fahrenheit(float temp_c) {
    return temp_c * 1.8f + 32.0f;
}

// In 12-hour format hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 01 PM.
void locale_format_time(ZarnString* out, const DateTime* datetime, LocaleTimeFormat format, bool show_seconds) {
    zarn_check(out);
    zarn_check(datetime);
    unsigned hour = datetime->hour;
    // Stays null in 24-hour format, which is what later leaves the suffix out.
    const char* suffix = nullptr;
    if(format == LocaleTimeFormat12h) {
        // Chosen before the hour is changed below; afterwards midnight and noon would both read
        // 12.
        suffix = hour < kHoursHalfDay ? "AM" : "PM";
        if(hour == 0) {
            hour = kHoursHalfDay;
        } else if(hour > kHoursHalfDay) {
            hour -= kHoursHalfDay;
        }
    }
    if(show_seconds) {
        zarn_string_printf(out, "%02u:%02u:%02u", hour, unsigned(datetime->minute), unsigned(datetime->second));
    } else {
        zarn_string_printf(out, "%02u:%02u", hour, unsigned(datetime->minute));
    }
    if(suffix) zarn_string_cat_printf(out, " %s", suffix);
}

void locale_format_date(ZarnString* out, const DateTime* datetime, LocaleDateFormat format, const char* separator) {
    zarn_check(out);
    zarn_check(datetime);
    zarn_check(separator);
    const unsigned day = datetime->day;
    const unsigned month = datetime->month;
    const unsigned year = datetime->year;
    switch(format) {
    case LocaleDateFormatMDY:
        zarn_string_printf(out, "%02u%s%02u%s%04u", month, separator, day, separator, year);
        break;
    case LocaleDateFormatYMD:
        zarn_string_printf(out, "%04u%s%02u%s%02u", year, separator, month, separator, day);
        break;
    // An unknown format value is rendered day first instead of leaving the string unwritten.
    case LocaleDateFormatDMY:
    default:
        zarn_string_printf(out, "%02u%s%02u%s%04u", day, separator, month, separator, year);
        break;
    }
}

void locale_on_system_start(void) {
}
