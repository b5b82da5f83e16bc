// Semaphores: counts and limits, failure results, interrupt rules.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/sync/sync_helpers.h"
#include "zarn/core/kernel.h"
#include "zarn/core/semaphore.h"

#include <gtest/gtest.h>

namespace {

// Follows a semaphore's count through releases and acquires and checks that count and space add up
// to the maximum. The first test takes each table row from its initial count up to the limit and
// then down to zero, trying one step too far at both ends. The others hand a count to a blocked
// thread and run a fixed sequence of calls inside an interrupt. The death test covers limits and
// contexts that allocation rejects.
struct CountCase {
    uint32_t max_count;
    uint32_t initial_count;
};

// Covers both ends of the allowed range: an initial count may be 0 or equal to the maximum.
constexpr CountCase kCountCases[] = {{1, 0}, {1, 1}, {3, 0}, {3, 2}, {5, 5}};

// Releases succeed up to the maximum and acquires down to zero; one more of either fails.
TEST(Semaphore, CountsBetweenZeroAndTheMaximum) {
    fw_test_run([] {
        for(const CountCase& c : kCountCases) {
            SCOPED_TRACE(testing::Message() << "max " << c.max_count << " initial " << c.initial_count);
            ZarnSemaphore* semaphore = zarn_semaphore_alloc(c.max_count, c.initial_count);
            EXPECT_EQ(zarn_semaphore_get_count(semaphore), c.initial_count);
            EXPECT_EQ(zarn_semaphore_get_space(semaphore), c.max_count - c.initial_count);

            // For maximum 3 and initial count 2 this releases once, and the next release is
            // refused. The loop below can then acquire exactly 3 times.
            for(uint32_t count = c.initial_count; count < c.max_count; count++) {
                EXPECT_EQ(zarn_semaphore_release(semaphore), ZarnStatusOk);
            }
            EXPECT_EQ(zarn_semaphore_release(semaphore), ZarnStatusErrorResource);
            EXPECT_EQ(zarn_semaphore_get_count(semaphore), c.max_count);
            EXPECT_EQ(zarn_semaphore_get_space(semaphore), 0u);

            for(uint32_t count = 0; count < c.max_count; count++) {
                EXPECT_EQ(zarn_semaphore_acquire(semaphore, 0), ZarnStatusOk);
            }
            EXPECT_EQ(zarn_semaphore_acquire(semaphore, 0), ZarnStatusErrorResource);
            const uint32_t start = zarn_get_tick();
            // The count is zero here and no other thread releases, so the call waits its full
            // time. The same call with timeout 0 failed just above with a different error.
            EXPECT_EQ(zarn_semaphore_acquire(semaphore, 5), ZarnStatusErrorTimeout);
            EXPECT_GE(zarn_get_tick() - start, 5u);
            zarn_semaphore_free(semaphore);
        }
    });
}

TEST(Semaphore, ReleaseWakesAWaitingThread) {
    fw_test_run([] {
        ZarnSemaphore* semaphore = zarn_semaphore_alloc(1, 0);
        ZarnStatus status = ZarnStatusReserved;
        {
            FwThread waiter([&] { status = zarn_semaphore_acquire(semaphore, ZarnWaitForever); });
            // Ensures the release below meets a thread that is already waiting, not one that
            // arrives later and finds the count at 1.
            ASSERT_TRUE(waiter.wait_blocked());
            EXPECT_EQ(zarn_semaphore_release(semaphore), ZarnStatusOk);
        }
        EXPECT_EQ(status, ZarnStatusOk);
        // The waiter consumed the count it was woken for, so nothing is left for another acquire.
        EXPECT_EQ(zarn_semaphore_get_count(semaphore), 0u);
        zarn_semaphore_free(semaphore);
    });
}

TEST(Semaphore, InterruptsNeverWait) {
    fw_test_run([] {
        ZarnSemaphore* semaphore = zarn_semaphore_alloc(2, 1);
        ZarnStatus with_timeout = ZarnStatusReserved;
        ZarnStatus first = ZarnStatusReserved;
        ZarnStatus on_empty = ZarnStatusReserved;
        ZarnStatus released = ZarnStatusReserved;
        uint32_t count = 0;
        uint32_t space = 0;
        run_in_isr([&] {
            // Refused although a count is available, and it must not take that count. The steps
            // then go from 1 to 0, fail on empty, and release back to 1, which leaves a space of 1
            // out of 2.
            with_timeout = zarn_semaphore_acquire(semaphore, 1);
            first = zarn_semaphore_acquire(semaphore, 0);
            on_empty = zarn_semaphore_acquire(semaphore, 0);
            released = zarn_semaphore_release(semaphore);
            count = zarn_semaphore_get_count(semaphore);
            space = zarn_semaphore_get_space(semaphore);
        });
        EXPECT_EQ(with_timeout, ZarnStatusErrorParameter);
        EXPECT_EQ(first, ZarnStatusOk);
        EXPECT_EQ(on_empty, ZarnStatusErrorResource);
        EXPECT_EQ(released, ZarnStatusOk);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(space, 1u);
        zarn_semaphore_free(semaphore);
    });
}

TEST(SemaphoreDeath, ContractViolationsStopTheSystem) {
    // A maximum of zero, an initial count above the maximum, and an otherwise valid allocation
    // made in an interrupt.
    const std::function<void()> bodies[] = {
        [] { zarn_semaphore_alloc(0, 0); },
        [] { zarn_semaphore_alloc(2, 3); },
        [] { run_in_isr([] { zarn_semaphore_alloc(1, 1); }); },
    };
    for(const auto& body : bodies) {
        EXPECT_DEATH(fw_test_run(body), "zarn_check failed");
    }
}

} // namespace
