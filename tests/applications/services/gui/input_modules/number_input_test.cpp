// Number input: digits kept only within the range, the sign key and its absence, enter refused out
// of range, and entries that would leave the 32-bit range.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "applications/services/gui/modules/number_input.h"
#include "tests/applications/services/gui/modules/modules_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// A number input and the keypad position it should be at, which the key helpers follow.
struct NumberRig {
    NumberInput* input = number_input_alloc();
    std::vector<int32_t> results;
    bool sign_shown;
    int row = 0;
    int column = 0;

    NumberRig(int32_t current, int32_t min, int32_t max) : sign_shown(min < 0 && max >= 0) {
        number_input_set_result_callback(input, on_result, this, current, min, max);
    }
    ~NumberRig() {
        number_input_free(input);
    }
    View* view() {
        return number_input_get_view(input);
    }
    void press(InputKey key) {
        EXPECT_TRUE(module_input(view(), key, InputTypeShort)) << input_get_key_name(key);
    }
    // Goes to a key with Up, Down and Right only.
    void go(int to_row, int to_column) {
        if(to_row == 1 && row == 0) {
            press(InputKeyDown);
            row = 1;
            if(column > 4) column = 6;
        } else if(to_row == 0 && row == 1) {
            press(InputKeyUp);
            row = 0;
            column = std::min(column, 5);
        }
        while(column != to_column) {
            press(InputKeyRight);
            column = (column + 1) % (row ? 7 : 6);
            if(row == 1 && column == 5 && !sign_shown) column = 6;
        }
    }
    // Presses the keys with these faces: '0'-'9', '-' sign, '<' backspace, '=' enter.
    void keys(const char* faces) {
        for(const char* face = faces; *face; face++) {
            const char f = *face;
            if(f >= '0' && f <= '4') go(0, f - '0');
            if(f >= '5' && f <= '9') go(1, f - '5');
            if(f == '<') go(0, 5);
            if(f == '-') go(1, 5);
            if(f == '=') go(1, 6);
            press(InputKeyOk);
        }
    }
    static void on_result(void* context, int32_t number) {
        static_cast<NumberRig*>(context)->results.push_back(number);
    }
};

TEST(NumberInput, DigitsOutOfRangeAreDropped) {
    fw_test_run([] {
        NumberRig rig(0, 0, 100);
        rig.keys("123=");
        EXPECT_EQ(rig.results, std::vector<int32_t>{12});
    });
}

TEST(NumberInput, SignKeyOnlyWhenTheRangeSpansZero) {
    fw_test_run([] {
        {
            NumberRig rig(0, 0, 100);
            // Right from "9" skips the hidden sign and lands on enter.
            rig.keys("9");
            rig.press(InputKeyRight);
            rig.press(InputKeyOk);
            EXPECT_EQ(rig.results, std::vector<int32_t>{9});
        }
        {
            NumberRig rig(0, 0, 100);
            // Left from enter skips it the other way: onto "9"; Down from backspace lands on enter.
            rig.keys("<");
            rig.press(InputKeyDown);
            rig.press(InputKeyLeft);
            rig.press(InputKeyOk);
            rig.press(InputKeyUp);
            rig.press(InputKeyRight);
            rig.press(InputKeyDown);
            rig.press(InputKeyOk);
            EXPECT_EQ(rig.results, std::vector<int32_t>{9});
        }
        {
            NumberRig rig(0, -50, 50);
            rig.keys("-7=");
            rig.keys("-=");
            EXPECT_EQ(rig.results, (std::vector<int32_t>{-7, 7}));
        }
        {
            NumberRig rig(10, -5, 50);
            rig.keys("-=");
            EXPECT_EQ(rig.results, std::vector<int32_t>{10}) << "-10 is out of range";
        }
        {
            NumberRig rig(0, -50, 50);
            rig.keys("--5=");
            EXPECT_EQ(rig.results, std::vector<int32_t>{5}) << "a second sign clears the lone \"-\"";
        }
    });
}

TEST(NumberInput, EnterRefusedOutsideTheRangeOrWithoutANumber) {
    fw_test_run([] {
        {
            NumberRig rig(0, 10, 100);
            rig.keys("5=");
            EXPECT_TRUE(rig.results.empty()) << "5 is below the minimum";
            rig.keys("0=");
            EXPECT_EQ(rig.results, std::vector<int32_t>{50});
        }
        {
            NumberRig rig(7, 0, 100);
            rig.keys("<=");
            EXPECT_TRUE(rig.results.empty()) << "an empty entry";
            rig.keys("4=");
            EXPECT_EQ(rig.results, std::vector<int32_t>{4});
        }
        {
            NumberRig rig(0, -50, 50);
            rig.keys("-=");
            EXPECT_TRUE(rig.results.empty()) << "a lone sign";
        }
    });
}

TEST(NumberInput, EntriesBeyondThirtyTwoBitsAreDropped) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // Above the range, so only the minimum is checked while typing: the entry itself stays within
        // 32 bits, and the digit that would leave them is dropped like an out-of-range one.
        NumberRig rig(0, -100, -1);
        rig.keys("5999999999999");
        NumberRig expected(599999999, -100, -1);
        expected.go(1, 4);
        EXPECT_TRUE(gui_frames_equal(module_frame(canvas, expected.view()), module_frame(canvas, rig.view())));
        rig.keys("=");
        EXPECT_TRUE(rig.results.empty());

        NumberRig negative(-1, INT32_MIN, -1);
        negative.keys("99999999999=");
        EXPECT_EQ(negative.results, std::vector<int32_t>{-1999999999});
    });
}

TEST(NumberInput, BackIsLeftToTheOwnerAndPressesAreNotTaken) {
    fw_test_run([] {
        NumberRig rig(0, 0, 10);
        EXPECT_FALSE(module_input(rig.view(), InputKeyBack, InputTypeShort));
        EXPECT_FALSE(module_input(rig.view(), InputKeyOk, InputTypePress));
        EXPECT_FALSE(module_input(rig.view(), InputKeyOk, InputTypeRelease));
        EXPECT_TRUE(module_input(rig.view(), InputKeyRight, InputTypeLong));
        EXPECT_TRUE(module_input(rig.view(), InputKeyOk, InputTypeRepeat));
    });
}

} // namespace
