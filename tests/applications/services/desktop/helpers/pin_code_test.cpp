// PIN register packing, comparison and the waiting times after wrong entries.
#include <gtest/gtest.h>

#include <initializer_list>

#include "applications/services/desktop/helpers/pin_code.h"
#include "applications/services/input/input.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"

namespace {

// Keys fill the array from index 0 and the rest stays zero. The longest list used here has ten
// keys, the longest PIN that counts as set.
DesktopPinCode pin(std::initializer_list<InputKey> keys) {
    DesktopPinCode code{};
    for(InputKey key : keys) code.data[code.length++] = uint8_t(key);
    return code;
}

TEST(DesktopPinCode, PacksTwoBitsPerKeyFirstKeyLowestAndTheLengthOnTop) {
    // The key at index i is shifted left by 2 * i, and the length goes into the top four bits. Up,
    // Down, Right, Left are 0, 1, 2, 3, so the first case gives 0 + 4 + 32 + 192 = 0xE4 below a
    // length of 4. Four times Up leaves the key bits zero, and the length alone tells it from an
    // empty code.
    struct Case {
        DesktopPinCode code;
        uint32_t packed;
    } cases[] = {
        {pin({InputKeyUp, InputKeyDown, InputKeyRight, InputKeyLeft}), 0x400000E4},
        {pin({InputKeyUp, InputKeyUp, InputKeyUp, InputKeyUp}), 0x40000000},
        {pin({InputKeyLeft, InputKeyUp, InputKeyUp, InputKeyUp}), 0x40000003},
        {pin({InputKeyLeft, InputKeyLeft, InputKeyLeft, InputKeyLeft, InputKeyLeft, InputKeyLeft, InputKeyLeft,
             InputKeyLeft, InputKeyLeft, InputKeyLeft}),
            0xA00FFFFF},
        {pin({}), 0},
    };
    for(const auto& c : cases) EXPECT_EQ(desktop_pin_code_pack(&c.code), c.packed) << c.code.length;
}

TEST(DesktopPinCode, OnlyLengthsFourToTenCountAsSet) {
    fw_test_run([] {
        // The top digit is the length: 3 is too short, 4 and 10 are the limits, 11 and 15 are too
        // long.
        const struct {
            uint32_t value;
            bool set;
        } cases[] = {
            {0, false}, {0x30000000, false}, {0x400000E4, true}, {0xA0000000, true}, {0xB0000000, false},
            {0xF0000000, false},
        };
        for(const auto& c : cases) {
            zarn_hal_rtc_set_pin_value(c.value);
            EXPECT_EQ(desktop_pin_code_is_set(), c.set) << std::hex << c.value;
        }
        desktop_pin_code_reset();
        EXPECT_EQ(zarn_hal_rtc_get_pin_value(), 0u);
    });
}

TEST(DesktopPinCode, CheckMatchesOnlyTheStoredSequence) {
    fw_test_run([] {
        const DesktopPinCode stored = pin({InputKeyUp, InputKeyDown, InputKeyRight, InputKeyLeft});
        desktop_pin_code_set(&stored);
        EXPECT_EQ(zarn_hal_rtc_get_pin_value(), 0x400000E4u);
        EXPECT_TRUE(desktop_pin_code_check(&stored));
        // One key less, one key more, and two keys swapped. The added Up packs as zero bits, so
        // 0x500000E4 differs from the stored value in its length alone.
        const DesktopPinCode wrong[] = {
            pin({InputKeyUp, InputKeyDown, InputKeyRight}),
            pin({InputKeyUp, InputKeyDown, InputKeyRight, InputKeyLeft, InputKeyUp}),
            pin({InputKeyDown, InputKeyUp, InputKeyRight, InputKeyLeft}),
        };
        for(const auto& code : wrong) EXPECT_FALSE(desktop_pin_code_check(&code)) << int(code.length);
        desktop_pin_code_reset();
    });
}

TEST(DesktopPinCode, EqualityLooksAtTheLengthAndTheKeysWithinIt) {
    DesktopPinCode a = pin({InputKeyUp, InputKeyDown, InputKeyRight, InputKeyLeft});
    DesktopPinCode b = a;
    // What lies beyond the length does not matter.
    b.data[7] = InputKeyLeft;
    EXPECT_TRUE(desktop_pin_code_is_equal(&a, &b));
    // The key at index 4 is zero in both codes, so the length is the one thing within reach of the
    // comparison that differs.
    b.length = 5;
    EXPECT_FALSE(desktop_pin_code_is_equal(&a, &b));
    b = a;
    // Index 3 is the last key inside the length of 4, which catches a comparison that stops one
    // key early.
    b.data[3] = InputKeyUp;
    EXPECT_FALSE(desktop_pin_code_is_equal(&a, &b));
}

TEST(DesktopPinLock, WaitingTimeGrowsFromTheFourthFailure) {
    // From 9 failures on, each listed value is 60 * (fails - 6): 10 gives 240 and 100 gives 5640.
    // For the largest count that product would not fit in 32 bits, and the result stays at the
    // maximum instead of wrapping to a short wait.
    const struct {
        uint32_t fails;
        uint32_t seconds;
    } cases[] = {
        {0, 0}, {3, 0}, {4, 30}, {5, 60}, {9, 180}, {10, 240}, {11, 300}, {100, 5640}, {0xFFFFFFFF, 0xFFFFFFFF},
    };
    for(const auto& c : cases) EXPECT_EQ(desktop_pin_lock_fail_timeout(c.fails), c.seconds) << c.fails;
}

TEST(DesktopPinLock, WaitingTimeFollowsTheStoredFailureCount) {
    fw_test_run([] {
        zarn_hal_rtc_set_pin_fails(10);
        EXPECT_EQ(desktop_pin_lock_get_fail_timeout(), 240u);
        // Setting zero last also leaves no failures stored for the tests that follow.
        zarn_hal_rtc_set_pin_fails(0);
        EXPECT_EQ(desktop_pin_lock_get_fail_timeout(), 0u);
    });
}

TEST(DesktopPinCodeDeathTest, KeysOutsideTheArrowsAreRefused) {
    // The length of 4 is valid, so the refusal can come only from Ok: the four arrows already use
    // up the values two bits can hold.
    const DesktopPinCode code = pin({InputKeyUp, InputKeyOk, InputKeyUp, InputKeyUp});
    // The whole run is inside the death statement, so the failed check ends the child process and
    // not the test program.
    EXPECT_DEATH(fw_test_run([&] { desktop_pin_code_set(&code); }), "zarn_check failed");
}

} // namespace
