// Event groups and stream buffers: who wakes, with which value, and at which trigger level.
#include "kernel_harness.h"

#include <event_groups.h>
#include <port_sim.h>
#include <stream_buffer.h>
#include <timers.h>

#include <atomic>
#include <numeric>
#include <vector>

namespace {

using EventGroupTest = KernelTest;

// Exercises event groups and stream buffers from three sides: tasks that block, the test thread
// that sets bits or moves bytes, and a simulated interrupt. The tests first wait until a task is
// really blocked, then act, and then read the result once the task's latch is open. Long timeouts
// are passed by moving the tick count instead of waiting in host time.
struct Waiter {
    const char* name;
    EventBits_t wanted;
    BaseType_t clear_on_exit;
    BaseType_t wait_all;
};

TEST_F(EventGroupTest, OneSetWakesEveryWaiterItSatisfies) {
    static StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);
    const Waiter waiters[] = {
        {"all of 0x3, clearing", 0x3, pdTRUE, pdTRUE},
        {"any of 0x2", 0x2, pdFALSE, pdFALSE},
        {"all of 0x7", 0x7, pdFALSE, pdTRUE},
        {"any of 0x10", 0x10, pdFALSE, pdFALSE},
    };
    std::atomic<EventBits_t> results[4];
    std::vector<TaskHandle_t> tasks;
    for(size_t i = 0; i < 4; i++) {
        // A value no wait here is expected to return, so a task that never wrote its result can't
        // be mistaken for one released with 0.
        results[i] = 0xDEAD;
        const Waiter& w = waiters[i];
        // The index is copied because the loop moves on before the task may run; the table entry
        // can be used by reference because it lives until the end of the test.
        tasks.push_back(spawn([&, i] {
            results[i] = xEventGroupWaitBits(group, w.wanted, w.clear_on_exit, w.wait_all, portMAX_DELAY);
        }));
    }
    for(TaskHandle_t task : tasks) ASSERT_TRUE(wait_state(task, eBlocked));
    // Bit 0x1 alone satisfies nobody: the first waiter also needs 0x2, and the others want bits
    // that are not set.
    EXPECT_EQ(xEventGroupSetBits(group, 0x1), 0x1u);
    for(TaskHandle_t task : tasks) EXPECT_EQ(eTaskGetState(task), eBlocked);

    // The group now holds 0x3, which releases the first two waiters. Both are judged against the
    // same value, and only then does the first one's clear apply, so the call returns 0.
    EXPECT_EQ(xEventGroupSetBits(group, 0x2), 0x0u) << "the clearing waiter took 0x3";
    ASSERT_TRUE(done(tasks[0]).wait());
    ASSERT_TRUE(done(tasks[1]).wait());
    EXPECT_EQ(results[0].load(), 0x3u) << "a released waiter sees the bits before the clear";
    EXPECT_EQ(results[1].load(), 0x3u);
    // This waiter still lacks 0x4, and the 0x3 it could have used has been cleared, so the next
    // step has to set all three bits.
    EXPECT_EQ(eTaskGetState(tasks[2]), eBlocked);

    EXPECT_EQ(xEventGroupSetBits(group, 0x7), 0x7u);
    ASSERT_TRUE(done(tasks[2]).wait());
    EXPECT_EQ(results[2].load(), 0x7u);
    // Returns the bits from before the clear, 0x7; what remains is 0x7 without 0x5, which is 0x2.
    EXPECT_EQ(xEventGroupClearBits(group, 0x5), 0x7u);
    EXPECT_EQ(xEventGroupGetBits(group), 0x2u);

    vEventGroupDelete(group);
    ASSERT_TRUE(done(tasks[3]).wait());
    EXPECT_EQ(results[3].load(), 0u) << "deleting the group releases its waiters with 0";
}

TEST_F(EventGroupTest, WaitWithoutBlockingOrWithTimeout) {
    static StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);
    xEventGroupSetBits(group, 0x9);
    EventBits_t polled = 0;
    EventBits_t satisfied = 0;
    std::atomic<EventBits_t> timed{0};
    run([&] {
        // None of 0x6 is set in 0x9, so with no wait time the call returns at once, and the
        // requested clear does not happen.
        polled = xEventGroupWaitBits(group, 0x6, pdTRUE, pdFALSE, 0);
        satisfied = xEventGroupWaitBits(group, 0x9, pdTRUE, pdTRUE, 0);
    });
    EXPECT_EQ(polled, 0x9u) << "not satisfied: the current bits, nothing cleared";
    EXPECT_EQ(satisfied, 0x9u);
    EXPECT_EQ(xEventGroupGetBits(group), 0u);
    TaskHandle_t task = spawn([&] { timed = xEventGroupWaitBits(group, 0x1, pdFALSE, pdFALSE, 100000); });
    ASSERT_TRUE(wait_state(task, eBlocked));
    // Bit 0x4 does not end the wait for 0x1, but it shows up in the value returned when the wait
    // times out.
    xEventGroupSetBits(group, 0x4);
    // Moves the tick count by the full timeout, so the wait expires without the test sleeping.
    vPortSimTickWarp(100000);
    ASSERT_TRUE(done(task).wait());
    EXPECT_EQ(timed.load(), 0x4u);
    vEventGroupDelete(group);
}

TEST_F(EventGroupTest, FromIsrChangesAreDeferredToTheTimerTask) {
    static StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);
    std::atomic<EventBits_t> result{0};
    std::atomic<TaskHandle_t> setter{nullptr};
    TaskHandle_t task = spawn([&] { result = xEventGroupWaitBits(group, 0x300, pdFALSE, pdTRUE, portMAX_DELAY); });
    ASSERT_TRUE(wait_state(task, eBlocked));
    in_isr([&] {
        BaseType_t woken = pdFALSE;
        // pdPASS means only that the request was queued; the timer task changes the group later.
        // That is why the test waits on the task and does not read the bits here.
        EXPECT_EQ(xEventGroupSetBitsFromISR(group, 0x301, &woken), pdPASS);
        EXPECT_EQ(xEventGroupClearBitsFromISR(group, 0x1), pdPASS);
    });
    ASSERT_TRUE(done(task).wait());
    // Only the awaited bits are compared, as 0x1 is the subject of the separate clear request.
    EXPECT_EQ(result.load() & 0x300u, 0x300u);
    // Both deferred operations run in order in the timer task; once a later call has run, so has the clear.
    Latch flushed;
    xTimerPendFunctionCall([](void* latch, uint32_t) { static_cast<Latch*>(latch)->open(); }, &flushed, 0, portMAX_DELAY);
    ASSERT_TRUE(flushed.wait());
    EventBits_t bits = 0;
    // After both requests 0x301 without 0x1 leaves 0x300.
    in_isr([&] { bits = xEventGroupGetBitsFromISR(group); });
    EXPECT_EQ(bits, 0x300u);
    vEventGroupDelete(group);
}

using StreamBufferTest = KernelTest;

TEST_F(StreamBufferTest, BlockedReceiverWakesAtTheTriggerLevel) {
    static StaticStreamBuffer_t block;
    // The arrays in these tests are one byte longer than the size passed to create, and that whole
    // size is usable: the buffer of 4 further down takes 4 bytes.
    static uint8_t storage[17];
    StreamBufferHandle_t stream = xStreamBufferCreateStatic(16, 4, storage, &block);
    std::vector<uint8_t> received(16);
    std::atomic<size_t> count{0};
    TaskHandle_t reader = spawn([&] { count = xStreamBufferReceive(stream, received.data(), received.size(), portMAX_DELAY); });
    ASSERT_TRUE(wait_state(reader, eBlocked));
    const uint8_t data[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(xStreamBufferSend(stream, data, 3, 0), 3u);
    EXPECT_EQ(eTaskGetState(reader), eBlocked) << "3 bytes are below the trigger level";
    EXPECT_EQ(xStreamBufferReset(stream), pdFAIL) << "a task is blocked on it";
    BaseType_t woken = pdFALSE;
    // The fourth byte reaches the trigger level of 4 and wakes the reader, which reports through
    // the flag that a switch is due.
    in_isr([&] { EXPECT_EQ(xStreamBufferSendFromISR(stream, data + 3, 1, &woken), 1u); });
    ASSERT_TRUE(done(reader).wait());
    EXPECT_EQ(woken, pdTRUE);
    // The reader asked for 16 bytes but gets the 4 that are there; the trigger level decides when
    // it wakes, not how much it must receive.
    ASSERT_EQ(count.load(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(StreamBufferTest, ReceiveTakesWhatIsThereOrTimesOutWithIt) {
    static StaticStreamBuffer_t block;
    static uint8_t storage[9];
    StreamBufferHandle_t stream = xStreamBufferCreateStatic(8, 6, storage, &block);
    const uint8_t data[] = {7, 8};
    xStreamBufferSend(stream, data, 2, 0);
    std::atomic<size_t> at_once{0};
    run([&] {
        uint8_t out[8];
        // The trigger level of 6 matters only to a reader that had to block. Two bytes are already
        // waiting, so even an unlimited wait returns immediately.
        at_once = xStreamBufferReceive(stream, out, sizeof(out), portMAX_DELAY);
    });
    EXPECT_EQ(at_once.load(), 2u) << "not empty: returns at once below the trigger level";
    std::atomic<size_t> after_timeout{0};
    TaskHandle_t reader = spawn([&] {
        uint8_t out[8];
        after_timeout = xStreamBufferReceive(stream, out, sizeof(out), 100000);
    });
    ASSERT_TRUE(wait_state(reader, eBlocked));
    // Two bytes are below the level of 6, so the reader stays blocked until the timeout and then
    // still returns with both of them.
    xStreamBufferSend(stream, data, 2, 0);
    vPortSimTickWarp(100000);
    ASSERT_TRUE(done(reader).wait());
    EXPECT_EQ(after_timeout.load(), 2u);
}

TEST_F(StreamBufferTest, CountsLevelsAndWrapsAroundIntact) {
    static StaticStreamBuffer_t block;
    static uint8_t storage[11];
    StreamBufferHandle_t stream = xStreamBufferCreateStatic(10, 1, storage, &block);
    // A level above the capacity of 10 could never be reached and is refused; a level equal to it
    // is accepted.
    EXPECT_EQ(xStreamBufferSetTriggerLevel(stream, 11), pdFALSE);
    EXPECT_EQ(xStreamBufferSetTriggerLevel(stream, 10), pdTRUE);
    EXPECT_EQ(xStreamBufferIsEmpty(stream), pdTRUE);
    std::vector<uint8_t> in(25);
    std::iota(in.begin(), in.end(), 100);
    std::vector<uint8_t> out;
    size_t sent = 0;
    while(sent < in.size()) {
        // With no wait time the send may be partial, so progress follows its return value. The
        // rounds send 7, 7, 4, 4 and 3 bytes while 4 are read each time, which carries the
        // positions past the end of the storage and leaves 5 bytes for the final loop.
        size_t n = xStreamBufferSend(stream, in.data() + sent, std::min<size_t>(7, in.size() - sent), 0);
        sent += n;
        // Used and free bytes must add up to the capacity after every send, wherever the data lies
        // in the storage.
        EXPECT_EQ(xStreamBufferBytesAvailable(stream) + xStreamBufferSpacesAvailable(stream), 10u);
        uint8_t chunk[4];
        size_t got = xStreamBufferReceive(stream, chunk, sizeof(chunk), 0);
        out.insert(out.end(), chunk, chunk + got);
    }
    uint8_t rest[16];
    for(;;) {
        size_t got = xStreamBufferReceive(stream, rest, sizeof(rest), 0);
        if(got == 0) break;
        out.insert(out.end(), rest, rest + got);
    }
    EXPECT_EQ(out, in);
}

TEST_F(StreamBufferTest, FullBufferMakesTheWriterWaitForRoom) {
    static StaticStreamBuffer_t block;
    static uint8_t storage[5];
    StreamBufferHandle_t stream = xStreamBufferCreateStatic(4, 1, storage, &block);
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(xStreamBufferSend(stream, data, 6, 0), 4u) << "writes what fits";
    EXPECT_EQ(xStreamBufferIsFull(stream), pdTRUE);
    std::atomic<size_t> sent{0};
    // Sends the two bytes that did not fit above, this time waiting for room.
    TaskHandle_t writer = spawn([&] { sent = xStreamBufferSend(stream, data + 4, 2, portMAX_DELAY); });
    ASSERT_TRUE(wait_state(writer, eBlocked));
    uint8_t out[1];
    EXPECT_EQ(xStreamBufferReceive(stream, out, 1, 0), 1u);
    // The first read may wake the writer briefly before it blocks again, so the state is polled
    // instead of checked once.
    ASSERT_TRUE(wait_state(writer, eBlocked)) << "one byte of room is not enough for two";
    EXPECT_EQ(xStreamBufferReceive(stream, out, 1, 0), 1u);
    ASSERT_TRUE(done(writer).wait());
    EXPECT_EQ(sent.load(), 2u);
    // No task is blocked any more, so the reset is allowed; it discards the four bytes still in
    // the buffer.
    EXPECT_EQ(xStreamBufferReset(stream), pdPASS);
    EXPECT_EQ(xStreamBufferIsEmpty(stream), pdTRUE);
    vStreamBufferDelete(stream);
}

} // namespace
