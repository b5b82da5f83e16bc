// Date and time input: field limits, the day kept within its month, moves that skip fields that are
// not editable, editing on and off, and Back.
#include <gtest/gtest.h>

#include "applications/services/gui/modules/date_time_input.h"
#include "tests/applications/services/gui/modules/modules_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Drives the date and time input with key events and checks the DateTime it edits in place. Each
// rig lends the module its own datetime and passes itself as callback context, so a test presses
// keys and then reads the result and the callback counts from the rig. The selection starts on the
// year unless that field is locked, and OK turns editing on and off. While editing, Up and Down
// change the value and Left and Right move to a neighbouring field.
struct DateRig {
    DateTimeInput* input = date_time_input_alloc();
    DateTime datetime;
    int changes = 0;
    int done = 0;

    // The module works on the address of the datetime member, so a rig must stay where it was
    // built. With with_done false no done callback is registered, which changes who handles Back.
    explicit DateRig(DateTime initial, bool with_done = true) : datetime(initial) {
        date_time_input_set_result_callback(input, on_change, with_done ? on_done : nullptr, this, &datetime);
    }
    ~DateRig() {
        date_time_input_free(input);
    }
    bool press(InputKey key, InputType type = InputTypeShort) {
        return module_input(date_time_input_get_view(input), key, type);
    }
    void press_all(std::initializer_list<InputKey> keys) {
        for(InputKey key : keys) EXPECT_TRUE(press(key)) << input_get_key_name(key);
    }
    static void on_change(void* context) {
        static_cast<DateRig*>(context)->changes++;
    }
    static void on_done(void* context, DateTime* datetime) {
        auto* rig = static_cast<DateRig*>(context);
        EXPECT_EQ(datetime, &rig->datetime);
        rig->done++;
    }
};

// The defaults give 12:30:00, so date cases can ignore the time.
DateTime at(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 12, uint8_t minute = 30, uint8_t second = 0) {
    DateTime datetime{};
    datetime.year = year;
    datetime.month = month;
    datetime.day = day;
    datetime.hour = hour;
    datetime.minute = minute;
    datetime.second = second;
    return datetime;
}

TEST(DateTimeInput, MonthChangeKeepsTheDayWithinTheMonth) {
    struct Case {
        uint16_t year;
        uint8_t expected_day;
    };
    fw_test_run([] {
        // 31 March stepped back to February must become the 29th in 2024 and the 28th in 2023 and
        // 2099, the last being the highest year the input allows.
        for(const Case c : {Case{2024, 29}, Case{2023, 28}, Case{2100 - 1, 28}}) {
            DateRig rig(at(c.year, 3, 31));
            rig.press_all({InputKeyRight, InputKeyOk, InputKeyDown});
            EXPECT_EQ(rig.datetime.month, 2);
            EXPECT_EQ(rig.datetime.day, c.expected_day) << c.year;
            // Month and day both changed, yet one key press must give one callback.
            EXPECT_EQ(rig.changes, 1);
        }
    });
}

TEST(DateTimeInput, FieldsClampOrWrapAtTheirLimits) {
    struct Case {
        const char* what;
        DateTime start;
        std::initializer_list<InputKey> keys;
        DateTime expected;
    };
    // Year, month and day stop at their limits; hour, minute and second wrap. Down from the year
    // lands on the hour and Right steps along the row, so Down, Right, Right reaches the second.
    const Case cases[] = {
        {"year stops at 2099", at(2099, 1, 1), {InputKeyOk, InputKeyUp}, at(2099, 1, 1)},
        {"year stops at 1980", at(1980, 1, 1), {InputKeyOk, InputKeyDown}, at(1980, 1, 1)},
        {"month stops at 12", at(2024, 12, 1), {InputKeyRight, InputKeyOk, InputKeyUp}, at(2024, 12, 1)},
        {"month stops at 1", at(2024, 1, 1), {InputKeyRight, InputKeyOk, InputKeyDown}, at(2024, 1, 1)},
        {"day stops at the month's end", at(2024, 4, 30), {InputKeyRight, InputKeyRight, InputKeyOk, InputKeyUp},
            at(2024, 4, 30)},
        {"day stops at 1", at(2024, 4, 1), {InputKeyRight, InputKeyRight, InputKeyOk, InputKeyDown}, at(2024, 4, 1)},
        {"leap day left by a year", at(2024, 2, 29), {InputKeyOk, InputKeyUp}, at(2025, 2, 28)},
        {"hour wraps down", at(2024, 1, 1, 0), {InputKeyDown, InputKeyOk, InputKeyDown}, at(2024, 1, 1, 23)},
        {"hour wraps up", at(2024, 1, 1, 23), {InputKeyDown, InputKeyOk, InputKeyUp}, at(2024, 1, 1, 0)},
        {"minute wraps", at(2024, 1, 1, 5, 59), {InputKeyDown, InputKeyRight, InputKeyOk, InputKeyUp},
            at(2024, 1, 1, 5, 0)},
        {"second wraps", at(2024, 1, 1, 5, 0, 0),
            {InputKeyDown, InputKeyRight, InputKeyRight, InputKeyOk, InputKeyDown}, at(2024, 1, 1, 5, 0, 59)},
        {"editing moves on to the next field", at(2024, 1, 1, 5, 10, 20),
            {InputKeyDown, InputKeyOk, InputKeyRight, InputKeyUp, InputKeyRight, InputKeyUp}, at(2024, 1, 1, 5, 11, 21)},
        {"OK ends editing", at(2024, 6, 1), {InputKeyOk, InputKeyUp, InputKeyOk, InputKeyRight, InputKeyUp},
            at(2025, 6, 1)},
    };
    fw_test_run([&] {
        for(const Case& c : cases) {
            DateRig rig(c.start);
            // A key that runs into a limit must still be taken, or Up at 2099 would fail here.
            for(InputKey key : c.keys) EXPECT_TRUE(rig.press(key)) << c.what;
            const DateTime& d = rig.datetime;
            const DateTime& e = c.expected;
            EXPECT_EQ(std::make_tuple(d.year, d.month, d.day, d.hour, d.minute, d.second),
                std::make_tuple(e.year, e.month, e.day, e.hour, e.minute, e.second))
                << c.what;
        }
    });
}

TEST(DateTimeInput, FieldsThatCannotBeEditedAreSkipped) {
    fw_test_run([] {
        DateRig rig(at(2024, 5, 10, 8, 20, 30));
        // The flags run from year to second, so only month, minute and second can be edited.
        date_time_input_set_editable_fields(rig.input, false, true, false, false, true, true);
        // The selection starts on the month; no editable field beside it in its row, and Up/Down
        // change the row only onto an editable field.
        rig.press_all({InputKeyLeft, InputKeyRight, InputKeyOk, InputKeyUp, InputKeyOk});
        EXPECT_EQ(rig.datetime.month, 6);
        // Down goes from month to minute: 20 becomes 21, the second becomes 31, and the first Left
        // returns to the minute. The second Left finds the hour locked and stays, so the last Up
        // makes 22.
        rig.press_all({InputKeyDown, InputKeyOk, InputKeyUp, InputKeyRight, InputKeyUp, InputKeyLeft, InputKeyLeft,
            InputKeyUp, InputKeyOk});
        EXPECT_EQ(rig.datetime.minute, 22) << "minute, second, then back to the minute";
        EXPECT_EQ(rig.datetime.second, 31);
        EXPECT_EQ(rig.datetime.hour, 8);
        // The Up before OK tries to leave the time row for the locked day and stays on the second;
        // after OK, Up edits it from 31 to 32.
        rig.press_all({InputKeyRight, InputKeyUp, InputKeyOk, InputKeyUp});
        EXPECT_EQ(rig.datetime.year, 2024) << "no Up from the second onto the day";
        EXPECT_EQ(rig.datetime.day, 10);
        EXPECT_EQ(rig.datetime.second, 32);
    });
}

TEST(DateTimeInput, BackEndsEditingThenReportsDone) {
    fw_test_run([] {
        DateRig rig(at(2024, 1, 1));
        // OK starts editing, so this first Back is used up by ending it and the next one reaches
        // the done callback.
        rig.press_all({InputKeyOk, InputKeyBack});
        EXPECT_EQ(rig.done, 0) << "Back while editing only ends editing";
        EXPECT_TRUE(rig.press(InputKeyBack));
        EXPECT_EQ(rig.done, 1);
        EXPECT_FALSE(rig.press(InputKeyBack, InputTypeLong));
        EXPECT_FALSE(rig.press(InputKeyUp, InputTypePress));

        DateRig without(at(2024, 1, 1), false);
        EXPECT_FALSE(without.press(InputKeyBack)) << "without a done callback the owner gets Back";
    });
}

} // namespace
