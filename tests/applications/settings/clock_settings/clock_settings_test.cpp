// Clock & Alarm: one editing step per field against the expected date-time, and the selected box
// drawn plain, selected and being edited.
#include <gtest/gtest.h>

#include <string>

#include "applications/settings/clock_settings/clock_settings_edit.h"
#include "applications/settings/clock_settings/clock_settings_module.h"
#include "tests/applications/services/gui/elements/gui_picture.h"

namespace {

DateTime at(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 12, uint8_t minute = 0, uint8_t second = 0) {
    DateTime datetime{};
    datetime.year = year;
    datetime.month = month;
    datetime.day = day;
    datetime.hour = hour;
    datetime.minute = minute;
    datetime.second = second;
    return datetime;
}

bool same(const DateTime& a, const DateTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

TEST(ClockSettingsEdit, StepsWrapTimeAndClampTheDateToTheMonth) {
    struct Case {
        const char* name;
        DateTime before;
        uint8_t row, column;
        bool up;
        DateTime after;
    };
    const Case cases[] = {
        {"hour wraps up", at(2024, 5, 5, 23), ClockSettingsRowTime, 0, true, at(2024, 5, 5, 0)},
        {"hour wraps down", at(2024, 5, 5, 0), ClockSettingsRowTime, 0, false, at(2024, 5, 5, 23)},
        {"minute wraps", at(2024, 5, 5, 12, 59), ClockSettingsRowTime, 1, true, at(2024, 5, 5, 12, 0)},
        {"second wraps down", at(2024, 5, 5, 12, 0, 0), ClockSettingsRowTime, 2, false, at(2024, 5, 5, 12, 0, 59)},
        {"31 March to April", at(2024, 3, 31), ClockSettingsRowDate, 1, true, at(2024, 4, 30)},
        {"29 February to 2025", at(2024, 2, 29), ClockSettingsRowDate, 2, true, at(2025, 2, 28)},
        {"28 February stays in a leap year", at(2027, 2, 28), ClockSettingsRowDate, 2, true, at(2028, 2, 28)},
        {"day stops at the month's end", at(2024, 4, 30), ClockSettingsRowDate, 0, true, at(2024, 4, 30)},
        {"day stops at 1", at(2024, 4, 1), ClockSettingsRowDate, 0, false, at(2024, 4, 1)},
        {"month stops at 12", at(2024, 12, 1), ClockSettingsRowDate, 1, true, at(2024, 12, 1)},
        {"month stops at 1", at(2024, 1, 1), ClockSettingsRowDate, 1, false, at(2024, 1, 1)},
        {"year stops at 2099", at(2099, 1, 1), ClockSettingsRowDate, 2, true, at(2099, 1, 1)},
        {"year stops at 2000", at(2000, 1, 1), ClockSettingsRowDate, 2, false, at(2000, 1, 1)},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DateTime current = c.before;
        DateTime alarm{};
        bool enabled = false;
        clock_settings_edit_step(&current, &alarm, &enabled, c.row, c.column, c.up);
        EXPECT_TRUE(same(current, c.after)) << int(current.day) << "." << int(current.month) << "." << current.year
                                            << " " << int(current.hour) << ":" << int(current.minute) << ":"
                                            << int(current.second);
        EXPECT_FALSE(enabled);
    }
}

TEST(ClockSettingsEdit, AlarmRowEditsOnlyTheAlarm) {
    DateTime current = at(2024, 5, 5, 10, 10, 10);
    DateTime alarm = at(0, 0, 0, 23, 59);
    bool enabled = false;
    clock_settings_edit_step(&current, &alarm, &enabled, ClockSettingsRowAlarm, 0, true);
    clock_settings_edit_step(&current, &alarm, &enabled, ClockSettingsRowAlarm, 1, true);
    EXPECT_EQ(alarm.hour, 0);
    EXPECT_EQ(alarm.minute, 0);
    clock_settings_edit_step(&current, &alarm, &enabled, ClockSettingsRowAlarm, 2, false);
    EXPECT_TRUE(enabled);
    clock_settings_edit_step(&current, &alarm, &enabled, ClockSettingsRowAlarm, 2, true);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(same(current, at(2024, 5, 5, 10, 10, 10)));
}

// The alarm's hour box (58, 48, 17x12) with three rows above and below it, left half only (the
// digits are the font's business).
std::string alarm_hour_picture(bool selected, bool editing) {
    std::string picture;
    gui_picture_with_canvas([&](Canvas* canvas) {
        ClockSettingsModuleViewModel model{};
        model.current = at(2024, 5, 5);
        model.row = selected ? ClockSettingsRowAlarm : ClockSettingsRowTime;
        model.editing = editing;
        clock_settings_module_draw(canvas, &model);
        std::string rows = gui_picture(canvas, 62, 45, 9, 3);
        rows += gui_picture(canvas, 58, 48, 3, 2);
        rows += gui_picture(canvas, 62, 60, 9, 3);
        picture = rows;
    });
    return picture;
}

TEST(ClockSettingsScreen, SelectedBoxIsFilledAndGetsArrowsWhileEdited) {
    const std::string above_arrow = "....#....\n"
                                    "...###...\n"
                                    "..#####..\n";
    const std::string below_arrow = "..#####..\n"
                                    "...###...\n"
                                    "....#....\n";
    const std::string empty = ".........\n.........\n.........\n";
    EXPECT_EQ(alarm_hour_picture(false, false), empty + "###\n#..\n" + empty);
    EXPECT_EQ(alarm_hour_picture(true, false), empty + "###\n###\n" + empty);
    EXPECT_EQ(alarm_hour_picture(true, true), above_arrow + "###\n###\n" + below_arrow);
}

} // namespace
