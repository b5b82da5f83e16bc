// Event flags: set/clear results, wait options and failures, the 24-bit limit, interrupt set/clear.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/sync/sync_helpers.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/timer.h"

#include <gtest/gtest.h>

namespace {

// Checks event flags by the values their calls return: set gives the flags after the change, clear
// the flags before it, and wait either the flags it saw before clearing or an error code. A table
// drives the wait options, with a fresh flag for each row, so no bits carry over. Later tests
// cover waking a blocked thread, and changes from an interrupt, which can be read back only after
// a timer flush. The death test closes with calls that must stop the system.
TEST(EventFlag, SetReturnsTheFlagsAfterAndClearTheFlagsBefore) {
    fw_test_run([] {
        ZarnEventFlag* flag = zarn_event_flag_alloc();
        EXPECT_EQ(zarn_event_flag_set(flag, 0x5), 0x5u);
        EXPECT_EQ(zarn_event_flag_set(flag, 0x800000), 0x800005u);
        EXPECT_EQ(zarn_event_flag_clear(flag, 0x1), 0x800005u);
        EXPECT_EQ(zarn_event_flag_get(flag), 0x800004u);
        EXPECT_EQ(zarn_event_flag_set(flag, 0xFFFFFF), 0xFFFFFFu);
        zarn_event_flag_free(flag);
    });
}

struct WaitCase {
    const char* name;
    uint32_t initial;
    uint32_t flags;
    uint32_t options;
    uint32_t timeout;
    // Holds either the flags seen before the wait cleared its bits or an error code, so one
    // comparison covers success and failure.
    uint32_t result;
    uint32_t after;
};

// In the first row 0x6 and 0x3 share only bit 0x2: the wait returns the full 0x6 and leaves 0x4.
// Failed waits clear nothing, even when one wanted bit was present.
constexpr WaitCase kWaitCases[] = {
    {"any, one of two present", 0x6, 0x3, ZarnFlagWaitAny, 0, 0x6, 0x4},
    {"all present", 0x7, 0x3, ZarnFlagWaitAll, 0, 0x7, 0x4},
    {"all present, no clear", 0x3, 0x3, ZarnFlagWaitAll | ZarnFlagNoClear, 0, 0x3, 0x3},
    {"all, one missing, no wait", 0x1, 0x3, ZarnFlagWaitAll, 0, ZarnFlagErrorResource, 0x1},
    {"all, one missing, wait 5", 0x1, 0x3, ZarnFlagWaitAll, 5, ZarnFlagErrorTimeout, 0x1},
    {"any, none present, no wait", 0x8, 0x3, ZarnFlagWaitAny, 0, ZarnFlagErrorResource, 0x8},
    {"any, none present, wait 5", 0x0, 0x3, ZarnFlagWaitAny, 5, ZarnFlagErrorTimeout, 0x0},
};

TEST(EventFlag, WaitHonoursItsOptions) {
    fw_test_run([] {
        for(const WaitCase& c : kWaitCases) {
            SCOPED_TRACE(c.name);
            ZarnEventFlag* flag = zarn_event_flag_alloc();
            // A new flag starts with no bits set, so the 0x0 row needs no set call.
            if(c.initial) zarn_event_flag_set(flag, c.initial);
            EXPECT_EQ(zarn_event_flag_wait(flag, c.flags, c.options, c.timeout), c.result);
            EXPECT_EQ(zarn_event_flag_get(flag), c.after);
            zarn_event_flag_free(flag);
        }
    });
}

// The completion-signal pattern: the waiter frees the flag as soon as it wakes.
TEST(EventFlag, WaiterMayFreeTheFlagAsSoonAsItWakes) {
    fw_test_run([] {
        for(int round = 0; round < 50; round++) {
            ZarnEventFlag* flag = zarn_event_flag_alloc();
            uint32_t result = 0;
            {
                FwThread waiter([&] {
                    result = zarn_event_flag_wait(flag, 0x1, ZarnFlagWaitAny, ZarnWaitForever);
                    zarn_event_flag_free(flag);
                });
                // Without this the set could come first, and the wait would return without ever
                // blocking.
                ASSERT_TRUE(waiter.wait_blocked());
                // The waiter may free the flag at once, so this thread must not touch it after
                // this call.
                zarn_event_flag_set(flag, 0x1);
            }
            ASSERT_EQ(result, 0x1u);
        }
    });
}

TEST(EventFlag, InterruptChangesAreMadeByTheTimerTask) {
    fw_test_run([] {
        ZarnEventFlag* flag = zarn_event_flag_alloc();
        zarn_event_flag_set(flag, 0x10);
        uint32_t set_result = 0;
        uint32_t clear_result = 0;
        run_in_isr([&] {
            set_result = zarn_event_flag_set(flag, 0x3);
            clear_result = zarn_event_flag_clear(flag, 0x10);
        });
        // The result lacks the 0x10 already in the flag, because the change has not been made yet.
        EXPECT_EQ(set_result, 0x3u);
        EXPECT_EQ(clear_result & 0x10u, 0x10u);
        // After the flush both changes are in, in order: 0x10 becomes 0x13, then clearing 0x10
        // leaves 0x3.
        zarn_timer_flush();
        EXPECT_EQ(zarn_event_flag_get(flag), 0x3u);
        zarn_event_flag_free(flag);
    });
}

TEST(EventFlagDeath, FlagsAbove24BitsStopTheSystem) {
    // The first three use 0x1000000, one above the largest accepted value 0xFFFFFF. The last has a
    // valid flag and no timeout, yet waiting in an interrupt stops the system too.
    const std::function<void()> bodies[] = {
        [] { zarn_event_flag_set(zarn_event_flag_alloc(), 0x1000000); },
        [] { zarn_event_flag_clear(zarn_event_flag_alloc(), 0x1000000); },
        [] { zarn_event_flag_wait(zarn_event_flag_alloc(), 0x1000000, ZarnFlagWaitAny, 0); },
        [] {
            ZarnEventFlag* flag = zarn_event_flag_alloc();
            run_in_isr([flag] { zarn_event_flag_wait(flag, 0x1, ZarnFlagWaitAny, 0); });
        },
    };
    for(const auto& body : bodies) {
        EXPECT_DEATH(fw_test_run(body), "zarn_check failed");
    }
}

} // namespace
