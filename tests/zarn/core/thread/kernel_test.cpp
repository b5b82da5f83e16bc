// Kernel layer: scheduler lock results, tick and delays measured in kernel ticks.
#include <gtest/gtest.h>

#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/thread.h"

namespace {

// Checks what the scheduler lock calls return and how long delays last at least, with each body
// run inside fw_test_run. The lock and delay tests walk tables of captureless lambdas, a row
// pairing a call with its expected outcome. Rows of the lock table depend on their order, because
// a step starts from the state the one before it left. Delay checks are lower bounds on tick
// readings, so a late wake-up still passes.
TEST(Kernel, LockUnlockAndRestoreReportThePreviousState) {
    fw_test_run([] {
        EXPECT_TRUE(zarn_kernel_is_running());
        struct Step {
            const char* what;
            int32_t (*call)();
            int32_t result;
            bool running_after;
        };
        // The lock does not nest: two locks return 0 and then 1, yet a single unlock makes the
        // kernel run again. The value 7 is neither 0 nor 1, so it is refused and the running state
        // stays as it was.
        const Step steps[] = {
            {"lock", [] { return zarn_kernel_lock(); }, 0, false},
            {"lock again", [] { return zarn_kernel_lock(); }, 1, false},
            {"unlock", [] { return zarn_kernel_unlock(); }, 1, true},
            {"unlock again", [] { return zarn_kernel_unlock(); }, 0, true},
            {"restore locked", [] { return zarn_kernel_restore_lock(1); }, 1, false},
            {"restore unlocked", [] { return zarn_kernel_restore_lock(0); }, 0, true},
            {"restore bad value", [] { return zarn_kernel_restore_lock(7); }, ZarnStatusError, true},
        };
        for(const Step& step : steps) {
            EXPECT_EQ(step.call(), step.result) << step.what;
            EXPECT_EQ(zarn_kernel_is_running(), step.running_after) << step.what;
        }
    });
}

TEST(Kernel, DelaysLastAtLeastTheirTicks) {
    fw_test_run([] {
        struct Case {
            const char* what;
            void (*delay)();
            uint32_t minimum_ticks;
        };
        // A millisecond delay is expected to last one tick more than its number, so 5 ms needs at
        // least 6 ticks, while delay_tick(3) needs just 3. The zero rows set no lower bound and
        // show that the call returns.
        const Case cases[] = {
            {"delay_ms(0) yields", [] { zarn_delay_ms(0); }, 0},
            {"delay_tick(0) yields", [] { zarn_delay_tick(0); }, 0},
            {"delay_tick(3)", [] { zarn_delay_tick(3); }, 3},
            {"delay_ms(1) adds a tick", [] { zarn_delay_ms(1); }, 2},
            {"delay_ms(5)", [] { zarn_delay_ms(5); }, 6},
        };
        for(const Case& test_case : cases) {
            const uint32_t start = zarn_get_tick();
            test_case.delay();
            EXPECT_GE(zarn_get_tick() - start, test_case.minimum_ticks) << test_case.what;
        }
    });
}

TEST(Kernel, DelayUntilTickNeedsAFutureTick) {
    fw_test_run([] {
        const uint32_t now = zarn_get_tick();
        EXPECT_EQ(zarn_delay_until_tick(now), ZarnStatusErrorParameter);
        EXPECT_EQ(zarn_delay_until_tick(now - 1), ZarnStatusErrorParameter);

        const uint32_t target = zarn_get_tick() + 4;
        EXPECT_EQ(zarn_delay_until_tick(target), ZarnStatusOk);
        // The signed difference keeps the comparison right when the counter wraps, and an unsigned
        // one could never be below 0.
        EXPECT_GE(static_cast<int32_t>(zarn_get_tick() - target), 0);
    });
}

constexpr uint32_t kTenMinutes = 600000;

int32_t delay_ten_minutes(void* context) {
    zarn_delay_ms(kTenMinutes);
    return 0;
}

TEST(Kernel, DelaysRunOnTheKernelTick) {
    fw_test_run([] {
        ZarnThread* thread = zarn_thread_alloc_ex("Sleeper", 2048, delay_ten_minutes, nullptr);
        const uint32_t start = zarn_get_tick();
        zarn_thread_start(thread);
        // The warp must come after the sleeper has blocked, or its delay would start counting from
        // the later tick.
        ASSERT_TRUE(fw_test_wait_blocked(zarn_thread_get_id(thread)));
        fw_test_warp(kTenMinutes + 1);
        zarn_thread_join(thread);
        EXPECT_GE(zarn_get_tick() - start, kTenMinutes + 1);
        zarn_thread_free(thread);
    });
}

} // namespace
