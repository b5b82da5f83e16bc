// Message queues: order and copies, failure results with and without waiting, interrupt rules.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/sync/sync_helpers.h"
#include "zarn/core/kernel.h"
#include "zarn/core/message_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Sends fixed-size messages through small queues and checks the order, the contents, the status
// codes and the count left behind. Most tests get a queue from alloc_filled, act on it from a
// thread or through run_in_isr, then compare the status and the remaining count. Two tables hold
// the failure and interrupt cases, and each row works on a queue of its own. Values captured in a
// handler or a second thread are checked after that code has finished, since run_in_isr waits for
// its handler and FwThread joins when it goes out of scope.
struct Message {
    uint32_t id;
    char text[12];
};

constexpr uint32_t kCapacity = 3;

// Returns a queue holding ids 1 to count, which the caller must free. The count may not exceed
// kCapacity: the puts do not wait, so a further one would fail its expectation.
ZarnMessageQueue* alloc_filled(uint32_t count) {
    ZarnMessageQueue* queue = zarn_message_queue_alloc(kCapacity, sizeof(Message));
    for(uint32_t id = 1; id <= count; id++) {
        const Message message = {id, "queued"};
        EXPECT_EQ(zarn_message_queue_put(queue, &message, 0), ZarnStatusOk);
    }
    return queue;
}

TEST(MessageQueue, DeliversCopiesInOrder) {
    fw_test_run([] {
        ZarnMessageQueue* queue = zarn_message_queue_alloc(kCapacity, sizeof(Message));
        EXPECT_EQ(zarn_message_queue_get_capacity(queue), kCapacity);
        EXPECT_EQ(zarn_message_queue_get_message_size(queue), sizeof(Message));

        Message message = {};
        for(uint32_t id = 1; id <= kCapacity; id++) {
            message.id = id;
            std::snprintf(message.text, sizeof(message.text), "m%u", static_cast<unsigned>(id));
            ASSERT_EQ(zarn_message_queue_put(queue, &message, 0), ZarnStatusOk);
        }
        // Overwrites the source after the puts. If the queue kept pointers instead of copies, the
        // reads below would find 0xAA bytes rather than ids 1 to 3 and the texts m1 to m3.
        std::memset(&message, 0xAA, sizeof(message));
        EXPECT_EQ(zarn_message_queue_get_count(queue), kCapacity);
        EXPECT_EQ(zarn_message_queue_get_space(queue), 0u);

        for(uint32_t id = 1; id <= kCapacity; id++) {
            Message received = {};
            ASSERT_EQ(zarn_message_queue_get(queue, &received, 0), ZarnStatusOk);
            EXPECT_EQ(received.id, id);
            EXPECT_EQ(std::string(received.text), "m" + std::to_string(id));
        }
        EXPECT_EQ(zarn_message_queue_get_count(queue), 0u);
        EXPECT_EQ(zarn_message_queue_get_space(queue), kCapacity);
        zarn_message_queue_free(queue);
    });
}

TEST(MessageQueue, ResetDropsEveryMessage) {
    fw_test_run([] {
        ZarnMessageQueue* queue = alloc_filled(2);
        EXPECT_EQ(zarn_message_queue_reset(queue), ZarnStatusOk);
        EXPECT_EQ(zarn_message_queue_get_count(queue), 0u);
        Message message = {};
        // With a zero timeout an empty queue answers at once, so this proves the message is gone
        // without blocking the test.
        EXPECT_EQ(zarn_message_queue_get(queue, &message, 0), ZarnStatusErrorResource);
        zarn_message_queue_free(queue);
    });
}

struct FailureCase {
    const char* name;
    bool put;
    // Messages queued before the call, and also the count expected after it, since a failed call
    // must change nothing.
    uint32_t prefill;
    bool null_message;
    uint32_t timeout;
    ZarnStatus expected;
};

// The same full or empty queue gives a resource error with timeout 0 and a timeout error with
// timeout 10. The null rows use a queue with room for the put and a message for the get, so only
// the null pointer can make them fail.
constexpr FailureCase kFailureCases[] = {
    {"put on a full queue, no wait", true, kCapacity, false, 0, ZarnStatusErrorResource},
    {"put on a full queue, wait 10", true, kCapacity, false, 10, ZarnStatusErrorTimeout},
    {"put of a null message", true, 0, true, 0, ZarnStatusErrorParameter},
    {"get on an empty queue, no wait", false, 0, false, 0, ZarnStatusErrorResource},
    {"get on an empty queue, wait 10", false, 0, false, 10, ZarnStatusErrorTimeout},
    {"get into a null message", false, 1, true, 0, ZarnStatusErrorParameter},
};

TEST(MessageQueue, FailuresLeaveTheQueueUnchanged) {
    fw_test_run([] {
        for(const FailureCase& c : kFailureCases) {
            SCOPED_TRACE(c.name);
            ZarnMessageQueue* queue = alloc_filled(c.prefill);
            Message message = {99, "extra"};
            void* pointer = c.null_message ? nullptr : &message;

            // Taken just before the call, so the difference below covers the whole wait. Unsigned
            // subtraction keeps it right even if the tick counter wraps in between.
            const uint32_t start = zarn_get_tick();
            const ZarnStatus status = c.put ? zarn_message_queue_put(queue, pointer, c.timeout) :
                                              zarn_message_queue_get(queue, pointer, c.timeout);
            EXPECT_EQ(status, c.expected);
            if(c.expected == ZarnStatusErrorTimeout) {
                // Only a lower bound is checked, because the thread may resume later than the tick
                // on which its wait ended.
                EXPECT_GE(zarn_get_tick() - start, c.timeout);
            }
            EXPECT_EQ(zarn_message_queue_get_count(queue), c.prefill);
            zarn_message_queue_free(queue);
        }
    });
}

struct IsrCase {
    const char* name;
    bool put;
    uint32_t prefill;
    uint32_t timeout;
    ZarnStatus expected;
    // Expected both inside the handler and after it, as queue changes made in an interrupt take
    // effect at once.
    uint32_t count_after;
};

// Any timeout other than 0 is a parameter error here, even where the call could finish without
// waiting: a put with timeout 5 on an empty queue leaves the count at 0, and a get with timeout 5
// leaves both messages in place.
constexpr IsrCase kIsrCases[] = {
    {"put without waiting", true, 0, 0, ZarnStatusOk, 1},
    {"put with a timeout", true, 0, 5, ZarnStatusErrorParameter, 0},
    {"put on a full queue", true, kCapacity, 0, ZarnStatusErrorResource, kCapacity},
    {"get without waiting", false, 2, 0, ZarnStatusOk, 1},
    {"get with a timeout", false, 2, 5, ZarnStatusErrorParameter, 2},
    {"get on an empty queue", false, 0, 0, ZarnStatusErrorResource, 0},
};

TEST(MessageQueue, InterruptsNeverWait) {
    fw_test_run([] {
        for(const IsrCase& c : kIsrCases) {
            SCOPED_TRACE(c.name);
            ZarnMessageQueue* queue = alloc_filled(c.prefill);
            // No row expects this value, so a handler that failed to store its status would be
            // noticed.
            ZarnStatus status = ZarnStatusReserved;
            uint32_t count_in_isr = 0;
            run_in_isr([&] {
                Message message = {7, "isr"};
                status = c.put ? zarn_message_queue_put(queue, &message, c.timeout) :
                                 zarn_message_queue_get(queue, &message, c.timeout);
                // Read while still in the interrupt, to show that the change does not wait for a
                // task to carry it out.
                count_in_isr = zarn_message_queue_get_count(queue);
            });
            EXPECT_EQ(status, c.expected);
            EXPECT_EQ(count_in_isr, c.count_after);
            EXPECT_EQ(zarn_message_queue_get_count(queue), c.count_after);
            zarn_message_queue_free(queue);
        }
    });
}

TEST(MessageQueue, ResetFromAnInterruptIsRefused) {
    fw_test_run([] {
        ZarnMessageQueue* queue = alloc_filled(1);
        ZarnStatus status = ZarnStatusReserved;
        // Refused because of the calling context alone: the queue is valid and no thread is
        // blocked on it. The message must still be there afterwards.
        run_in_isr([&] { status = zarn_message_queue_reset(queue); });
        EXPECT_EQ(status, ZarnStatusErrorISR);
        EXPECT_EQ(zarn_message_queue_get_count(queue), 1u);
        zarn_message_queue_free(queue);
    });
}

TEST(MessageQueue, PutFromAnInterruptWakesABlockedReader) {
    fw_test_run([] {
        ZarnMessageQueue* queue = zarn_message_queue_alloc(kCapacity, sizeof(Message));
        Message received = {};
        ZarnStatus status = ZarnStatusReserved;
        {
            FwThread reader([&] { status = zarn_message_queue_get(queue, &received, ZarnWaitForever); });
            // Makes sure the reader is already waiting on the empty queue, so the put has to wake
            // it rather than just leave a message to be found.
            ASSERT_TRUE(reader.wait_blocked());
            run_in_isr([&] {
                const Message message = {5, "key"};
                EXPECT_EQ(zarn_message_queue_put(queue, &message, 0), ZarnStatusOk);
            });
        }
        // The reader was joined at the end of the block above, so its status and message are
        // complete and can be read without a lock.
        EXPECT_EQ(status, ZarnStatusOk);
        EXPECT_EQ(received.id, 5u);
        zarn_message_queue_free(queue);
    });
}

TEST(MessageQueueDeath, ContractViolationsStopTheSystem) {
    // Zero capacity, zero message size and allocation in an interrupt. The last uses valid sizes,
    // so only the context can stop it.
    const std::function<void()> bodies[] = {
        [] { zarn_message_queue_alloc(0, 4); },
        [] { zarn_message_queue_alloc(4, 0); },
        [] { run_in_isr([] { zarn_message_queue_alloc(1, 4); }); },
    };
    for(const auto& body : bodies) {
        // The body runs in a child process, so a stopped system ends only that process and the
        // loop goes on to the next case.
        EXPECT_DEATH(fw_test_run(body), "zarn_check failed");
    }
}

} // namespace
