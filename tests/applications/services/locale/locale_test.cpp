// Locale: times in both hour formats, dates in the three orders, the temperature conversions, and
// the formats kept in their register fields.
#include <gtest/gtest.h>

#include <string>

#include "applications/services/locale/locale.h"
#include "tests/support/fw_test.h"

namespace {

// Compares formatted times, dates and converted temperatures with fixed expectations, and the
// stored formats with what was set. The formatting functions take the format as an argument, so
// those tests do not depend on the stored settings; only the last test writes them, and it ends on
// metric, 24-hour and day-first. This helper fixes the date to Monday 1 January 2024, so that the
// time cases differ in nothing but the time.
DateTime at(uint8_t hour, uint8_t minute, uint8_t second) {
    DateTime datetime{};
    datetime.hour = hour;
    datetime.minute = minute;
    datetime.second = second;
    datetime.day = 1;
    datetime.month = 1;
    datetime.year = 2024;
    datetime.weekday = 1;
    return datetime;
}

struct TimeCase {
    DateTime datetime;
    LocaleTimeFormat format;
    bool show_seconds;
    const char* expected;
};

TEST(Locale, TimesInBothHourFormats) {
    // The 12-hour rows cover both ends of the clock: hour 0 shows as 12 AM, hour 12 stays 12 PM,
    // and 23 becomes 23 - 12 = 11 PM.
    const TimeCase cases[] = {
        {at(12, 5, 0), LocaleTimeFormat12h, false, "12:05 PM"},
        {at(0, 5, 0), LocaleTimeFormat12h, false, "12:05 AM"},
        {at(23, 59, 7), LocaleTimeFormat12h, true, "11:59:07 PM"},
        {at(11, 0, 59), LocaleTimeFormat12h, true, "11:00:59 AM"},
        {at(1, 2, 3), LocaleTimeFormat12h, false, "01:02 AM"},
        {at(0, 5, 9), LocaleTimeFormat24h, true, "00:05:09"},
        {at(23, 59, 7), LocaleTimeFormat24h, false, "23:59"},
    };
    fw_test_run([&cases] {
        // One string serves every case, so a formatter that appended instead of replacing would
        // fail from the second case on.
        ZarnString* out = zarn_string_alloc();
        for(const TimeCase& c : cases) {
            locale_format_time(out, &c.datetime, c.format, c.show_seconds);
            EXPECT_STREQ(zarn_string_get_cstr(out), c.expected);
        }
        zarn_string_free(out);
    });
}

TEST(Locale, DatesInTheThreeOrders) {
    fw_test_run([] {
        DateTime datetime{};
        // Day and month differ and are both below 10, so a swapped order or a lost leading zero
        // shows up.
        datetime.day = 5;
        datetime.month = 3;
        datetime.year = 2024;
        const std::pair<LocaleDateFormat, const char*> cases[] = {
            {LocaleDateFormatDMY, "05.03.2024"}, {LocaleDateFormatMDY, "03.05.2024"}, {LocaleDateFormatYMD, "2024.03.05"}};
        ZarnString* out = zarn_string_alloc();
        for(const auto& [format, expected] : cases) {
            locale_format_date(out, &datetime, format, ".");
            EXPECT_STREQ(zarn_string_get_cstr(out), expected);
        }
        locale_format_date(out, &datetime, LocaleDateFormatYMD, "-");
        EXPECT_STREQ(zarn_string_get_cstr(out), "2024-03-05");
        zarn_string_free(out);
    });
}

TEST(Locale, TemperatureConversionsInvertEachOther) {
    EXPECT_FLOAT_EQ(locale_fahrenheit_to_celsius(212.0f), 100.0f);
    // The two scales meet at -40: -40 * 9 / 5 + 32 = -72 + 32 = -40.
    EXPECT_FLOAT_EQ(locale_celsius_to_fahrenheit(-40.0f), -40.0f);
    EXPECT_FLOAT_EQ(locale_fahrenheit_to_celsius(locale_celsius_to_fahrenheit(21.5f)), 21.5f);
}

TEST(Locale, FormatsLiveInTheirOwnRegisterFields) {
    fw_test_run([] {
        // All three are set before any is read, so a field overlapping another would spoil an
        // earlier value.
        locale_set_measurement_unit(LocaleMeasurementUnitsImperial);
        locale_set_time_format(LocaleTimeFormat12h);
        locale_set_date_format(LocaleDateFormatYMD);
        EXPECT_EQ(locale_get_measurement_unit(), LocaleMeasurementUnitsImperial);
        EXPECT_EQ(locale_get_time_format(), LocaleTimeFormat12h);
        EXPECT_EQ(locale_get_date_format(), LocaleDateFormatYMD);
        // Changing one field alone must leave the other two as they were.
        locale_set_date_format(LocaleDateFormatMDY);
        EXPECT_EQ(locale_get_time_format(), LocaleTimeFormat12h);
        EXPECT_EQ(locale_get_measurement_unit(), LocaleMeasurementUnitsImperial);
        locale_set_measurement_unit(LocaleMeasurementUnitsMetric);
        locale_set_time_format(LocaleTimeFormat24h);
        locale_set_date_format(LocaleDateFormatDMY);
        EXPECT_EQ(locale_get_date_format(), LocaleDateFormatDMY);
    });
}

} // namespace
