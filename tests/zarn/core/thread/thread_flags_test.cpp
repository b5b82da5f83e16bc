// Thread flags: set/clear/get results, invalid bits, wait-all across arrivals, nothing lost on failure.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <port_sim.h>

#include <pthread.h>

#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/thread.h"

namespace {

// Checks the per-thread flag word through its results: what set, clear and wait return, and what
// is left in the word afterwards. The tests mostly act on their own thread, which both sets and
// waits; two of them bring in a second sender, one a thread and one a simulated interrupt. Because
// bits stay in the word until a clear or a successful wait takes them, each step must account for
// what the earlier steps left behind.
constexpr uint32_t kBit31 = 0x80000000U;

TEST(ThreadFlags, SetReturnsTheWordAfterAndClearTheWordBefore) {
    fw_test_run([] {
        ZarnThreadId self = zarn_thread_get_current_id();
        EXPECT_EQ(zarn_thread_flags_set(self, 0x1), 0x1U);
        EXPECT_EQ(zarn_thread_flags_set(self, 0x4), 0x5U);
        EXPECT_EQ(zarn_thread_flags_get(), 0x5U);
        EXPECT_EQ(zarn_thread_flags_clear(0x1), 0x5U);
        EXPECT_EQ(zarn_thread_flags_get(), 0x4U);
        EXPECT_EQ(zarn_thread_flags_clear(0x4), 0x4U);
    });
}

TEST(ThreadFlags, Bit31AndNullIdAreRejectedWithoutChange) {
    fw_test_run([] {
        ZarnThreadId self = zarn_thread_get_current_id();
        zarn_thread_flags_set(self, 0x2);

        EXPECT_EQ(zarn_thread_flags_set(self, kBit31), ZarnFlagErrorParameter);
        // A value that mixes bit 31 with a usable bit is refused whole. Bit 0 is not set here and
        // bit 1 is not cleared below, so the word still reads 0x2 at the end.
        EXPECT_EQ(zarn_thread_flags_set(self, kBit31 | 0x1), ZarnFlagErrorParameter);
        EXPECT_EQ(zarn_thread_flags_set(nullptr, 0x1), ZarnFlagErrorParameter);
        EXPECT_EQ(zarn_thread_flags_clear(kBit31 | 0x2), ZarnFlagErrorParameter);
        EXPECT_EQ(zarn_thread_flags_wait(kBit31, ZarnFlagWaitAny, 0), ZarnFlagErrorParameter);
        EXPECT_EQ(zarn_thread_flags_get(), 0x2U);
    });
}

TEST(ThreadFlags, WaitAnyReturnsEveryReceivedBitAndClearsOnlyTheWaitedOnes) {
    fw_test_run([] {
        zarn_thread_flags_set(zarn_thread_get_current_id(), 0x3);
        // The wait names bit 0 but returns the full word 0x3. Only bit 0 is then taken out, which
        // leaves 0x2.
        EXPECT_EQ(zarn_thread_flags_wait(0x1, ZarnFlagWaitAny, 0), 0x3U);
        EXPECT_EQ(zarn_thread_flags_get(), 0x2U);

        zarn_thread_flags_set(zarn_thread_get_current_id(), 0x1);
        // Bit 0 was added again, so the word is 0x3 once more, and with ZarnFlagNoClear it stays
        // 0x3 after the wait.
        EXPECT_EQ(zarn_thread_flags_wait(0x1, ZarnFlagWaitAny | ZarnFlagNoClear, 0), 0x3U);
        EXPECT_EQ(zarn_thread_flags_get(), 0x3U);
    });
}

struct Sender {
    ZarnThreadId target;
};

// Sends bit 0 (with an unrelated bit 2), waits until the receiver is waiting again, then sends bit 1.
int32_t send_in_two_parts(void* context) {
    auto* sender = static_cast<Sender*>(context);
    zarn_thread_flags_set(sender->target, 0x1 | 0x4);
    // Gives the receiver a tick to take in the first bits and block again before the check below
    // looks at it.
    zarn_delay_tick(1);
    if(!fw_test_wait_blocked(sender->target)) {
        // The test reads this code after the join, so a receiver that never blocked again shows up
        // as a failure there.
        return -1;
    }
    zarn_thread_flags_set(sender->target, 0x2);
    return 0;
}

TEST(ThreadFlags, WaitAllKeepsWaitingAfterAPartialArrival) {
    fw_test_run([] {
        // The sender lives on this stack and the thread holds a pointer to it, so the join below
        // has to come before the body ends.
        Sender sender = {zarn_thread_get_current_id()};
        ZarnThread* thread = zarn_thread_alloc_ex("Sender", 2048, send_in_two_parts, &sender);
        zarn_thread_start(thread);

        // The first send brings 0x5, which lacks bit 1, so the wait goes on. The second brings 0x2
        // and completes 0x7; clearing the waited 0x3 leaves the unrelated bit 2, 0x4.
        EXPECT_EQ(zarn_thread_flags_wait(0x3, ZarnFlagWaitAll, 1000), 0x7U);
        EXPECT_EQ(zarn_thread_flags_get(), 0x4U);

        zarn_thread_join(thread);
        EXPECT_EQ(zarn_thread_get_return_code(thread), 0);
        zarn_thread_free(thread);
    });
}

TEST(ThreadFlags, FailedWaitAllLeavesThePartialBitsInTheWord) {
    fw_test_run([] {
        struct Case {
            uint32_t options;
            uint32_t timeout;
            uint32_t error;
        };
        // A zero timeout fails with ZarnFlagErrorResource, since no waiting took place, while a
        // wait that ran out fails with ZarnFlagErrorTimeout.
        const Case cases[] = {
            {ZarnFlagWaitAll, 0, ZarnFlagErrorResource},
            {ZarnFlagWaitAll, 10, ZarnFlagErrorTimeout},
            {ZarnFlagWaitAll | ZarnFlagNoClear, 10, ZarnFlagErrorTimeout},
        };
        for(const Case& test_case : cases) {
            // Bit 0 alone can never satisfy the wait for 0x3. The last wait of a round empties the
            // word, so the next row starts from zero.
            zarn_thread_flags_set(zarn_thread_get_current_id(), 0x1);
            EXPECT_EQ(zarn_thread_flags_wait(0x3, test_case.options, test_case.timeout), test_case.error)
                << "timeout " << test_case.timeout;
            EXPECT_EQ(zarn_thread_flags_get(), 0x1U) << "timeout " << test_case.timeout;
            // The bit put back is a fresh arrival: the next wait sees it at once.
            EXPECT_EQ(zarn_thread_flags_wait(0x1, ZarnFlagWaitAny, 0), 0x1U);
            EXPECT_EQ(zarn_thread_flags_get(), 0U);
        }
    });
}

TEST(ThreadFlags, WaitWithoutArrivalFails) {
    fw_test_run([] {
        EXPECT_EQ(zarn_thread_flags_wait(0x1, ZarnFlagWaitAny, 0), ZarnFlagErrorResource);
        EXPECT_EQ(zarn_thread_flags_wait(0x1, ZarnFlagWaitAny, 5), ZarnFlagErrorTimeout);
    });
}

// Carries the target into the interrupt and the answers back out. The test compares them after
// joining the host thread, so no expectation runs in interrupt context.
struct IsrSend {
    ZarnThreadId target;
    uint32_t result;
    const char* name;
    const char* appid;
    uint32_t stack_space;
};

void* set_from_interrupt(void* context) {
    auto* send = static_cast<IsrSend*>(context);
    // The calls up to vPortSimIsrExit are made in interrupt context, which is what changes the
    // answers of the thread queries.
    vPortSimIsrEnter(0, "TestIrq");
    send->name = zarn_thread_get_name(send->target);
    send->appid = zarn_thread_get_appid(send->target);
    send->stack_space = zarn_thread_get_stack_space(send->target);
    send->result = zarn_thread_flags_set(send->target, 0x8);
    vPortSimIsrExit();
    return nullptr;
}

TEST(ThreadFlags, SetFromAnInterruptWakesTheWaiter) {
    fw_test_run([] {
        // The starting values differ from the expected answers ("unset" against null, null against
        // "system", 1 against 0), so a query that stored nothing would fail the test.
        IsrSend send = {zarn_thread_get_current_id(), 0, "unset", nullptr, 1};
        vPortSimHostEnter();
        pthread_t interrupt;
        ASSERT_EQ(pthread_create(&interrupt, nullptr, set_from_interrupt, &send), 0);
        vPortSimHostExit();

        // It does not matter whether the interrupt comes before or during this wait, because a bit
        // set early stays in the word.
        EXPECT_EQ(zarn_thread_flags_wait(0x8, ZarnFlagWaitAny, 1000), 0x8U);

        vPortSimHostEnter();
        // The results in send may be read only after this join, which makes sure that the
        // interrupt has finished writing them.
        pthread_join(interrupt, nullptr);
        vPortSimHostExit();
        EXPECT_EQ(send.result, 0x8U);
        EXPECT_EQ(send.name, nullptr) << "thread queries answer blind in an interrupt";
        EXPECT_STREQ(send.appid, "system");
        EXPECT_EQ(send.stack_space, 0U);
    });
}

} // namespace
