// Locale: the user's measurement units and time and date formats, kept in the persistent registers,
// and times and dates rendered in those formats. Open to external applications.
#pragma once

#include <stdbool.h>

#include "lib/datetime/datetime.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LocaleMeasurementUnitsMetric = 0,
    LocaleMeasurementUnitsImperial = 1,
} LocaleMeasurementUnits;

typedef enum {
    LocaleTimeFormat24h = 0,
    LocaleTimeFormat12h = 1,
} LocaleTimeFormat;

typedef enum {
    LocaleDateFormatDMY = 0,
    LocaleDateFormatMDY = 1,
    LocaleDateFormatYMD = 2,
} LocaleDateFormat;

LocaleMeasurementUnits locale_get_measurement_unit(void);
void locale_set_measurement_unit(LocaleMeasurementUnits format);

LocaleTimeFormat locale_get_time_format(void);
void locale_set_time_format(LocaleTimeFormat format);

LocaleDateFormat locale_get_date_format(void);
void locale_set_date_format(LocaleDateFormat format);

float locale_fahrenheit_to_celsius(float temp_f);
float locale_celsius_to_fahrenheit(float temp_c);

// "HH:MM" or "HH:MM:SS", in 12-hour format followed by " AM" or " PM".
void locale_format_time(ZarnString* out, const DateTime* datetime, LocaleTimeFormat format, bool show_seconds);

// Day, month and four-digit year in the order of `format`, joined by `separator`.
void locale_format_date(ZarnString* out, const DateTime* datetime, LocaleDateFormat format, const char* separator);

// On-start hook; the formats live in the registers, so there is nothing to set up.
void locale_on_system_start(void);

#ifdef __cplusplus
}
#endif
