// Notifications, queues, mutexes and semaphores: values, pending states, blocking and timeouts in ticks.
#include "kernel_harness.h"

#include <port_sim.h>
#include <queue.h>
#include <semphr.h>

#include <atomic>

namespace {

using SyncTest = KernelTest;

// Each row drives one fresh task. `result` is what the sender gets back and `word_after` is what
// the waiter then reads, so a refused send is checked from both ends. From 0x0F, set bits gives
// 0x0F | 0x30 = 0x3F and increment gives 0x10.
struct NotifyCase {
    const char* name;
    bool pending_before;
    eNotifyAction action;
    uint32_t value;
    BaseType_t result;
    uint32_t word_after;
};

// The word starts at 0x0F; "pending" means a notification arrived that no wait has consumed.
const NotifyCase kNotifyCases[] = {
    {"no action", false, eNoAction, 0xFF, pdPASS, 0x0F},
    {"set bits", false, eSetBits, 0x30, pdPASS, 0x3F},
    {"increment", false, eIncrement, 0, pdPASS, 0x10},
    {"overwrite", true, eSetValueWithOverwrite, 0x99, pdPASS, 0x99},
    {"without overwrite, not pending", false, eSetValueWithoutOverwrite, 0x99, pdPASS, 0x99},
    {"without overwrite, pending", true, eSetValueWithoutOverwrite, 0x99, pdFAIL, 0x0F},
};

// Two latches fix the order: the task prepares its own word and opens `ready`, the test sends and
// opens `notified`, and only then does the task read. Without them the send could land before the
// starting value and be overwritten.
TEST_F(SyncTest, NotifyActionsAndTheirResults) {
    for(const NotifyCase& c : kNotifyCases) {
        SCOPED_TRACE(c.name);
        Latch ready;
        Latch notified;
        std::atomic<uint32_t> received{0};
        std::atomic<BaseType_t> waited{-1};
        TaskHandle_t task = spawn([&] {
            // The overwrite action cannot be refused, so this both stores 0x0F and leaves the
            // notification pending.
            xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 0, 0x0F, eSetValueWithOverwrite);
            // Clears only the pending state. The word keeps 0x0F, so pending and non-pending rows
            // start from the same value.
            if(!c.pending_before) xTaskNotifyStateClearIndexed(nullptr, 0);
            ready.open();
            ASSERT_TRUE(notified.wait());
            uint32_t value = 0;
            // Zero masks leave the word untouched, and zero ticks turn a missing notification into
            // a failed result instead of a hang.
            waited = xTaskNotifyWaitIndexed(0, 0, 0, &value, 0);
            received = value;
        });
        ASSERT_TRUE(ready.wait());
        uint32_t previous = 0;
        EXPECT_EQ(xTaskNotifyAndQueryIndexed(task, 0, c.value, c.action, &previous), c.result);
        // The previous value is reported even when the send is refused, so this check holds for
        // the pdFAIL row too.
        EXPECT_EQ(previous, 0x0Fu);
        notified.open();
        ASSERT_TRUE(done(task).wait());
        EXPECT_EQ(received.load(), c.word_after);
        EXPECT_EQ(waited.load(), pdPASS) << "every case leaves a notification pending";
    }
}

// Trace of index 1: 0xF0F0 loses the entry mask 0x00F0 and becomes 0xF000. The failed wait leaves
// it there, and setting bit 0 makes 0xF001, which the second wait returns. Had the entry mask
// 0xFFFF been applied to that wait, the value would have been 0.
TEST_F(SyncTest, WaitClearsOnEntryOnlyWithoutPendingAndOnExitOnlyWhenNotified) {
    std::atomic<uint32_t> timed_out_value{0};
    std::atomic<BaseType_t> timed_out{-1};
    std::atomic<uint32_t> notified_value{0};
    std::atomic<uint32_t> after_exit_clear{0};
    std::atomic<uint32_t> pending_value{0};
    run([&] {
        xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 1, 0xF0F0, eSetValueWithOverwrite);
        // The notification to itself left the state pending. It must be cleared here, or the next
        // wait would return at once and skip its entry mask.
        xTaskNotifyStateClearIndexed(nullptr, 1);
        uint32_t value = 0;
        // Not pending: the entry mask clears, and with nothing arriving the exit mask does not.
        timed_out = xTaskNotifyWaitIndexed(1, 0x00F0, 0xFFFF, &value, 0);
        timed_out_value = value;

        xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 1, 0x0001, eSetBits);
        // Pending: the entry mask is ignored, the exit mask applies.
        xTaskNotifyWaitIndexed(1, 0xFFFF, 0x0F00, &value, 0);
        notified_value = value;
        // A mask of 0 clears no bits, so this call serves as a plain read of the word.
        after_exit_clear = ulTaskNotifyValueClearIndexed(nullptr, 1, 0);

        // Index 2 has not been used by this task, so its word goes from 0 to 0x5. The clear below
        // removes bit 0 but must still report 0x5, not 0x4.
        xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 2, 0x5, eSetBits);
        pending_value = ulTaskNotifyValueClearIndexed(nullptr, 2, 0x1);
    });
    EXPECT_EQ(timed_out.load(), pdFALSE);
    EXPECT_EQ(timed_out_value.load(), 0xF000u);
    EXPECT_EQ(notified_value.load(), 0xF001u);
    EXPECT_EQ(after_exit_clear.load(), 0xF001u & ~0x0F00u);
    EXPECT_EQ(pending_value.load(), 0x5u) << "value clear returns the value before";
}

TEST_F(SyncTest, IndexesAreIndependentAndWakeOnlyTheirWaiter) {
    std::atomic<BaseType_t> result{-1};
    std::atomic<uint32_t> value{0};
    TaskHandle_t task = spawn([&] {
        uint32_t v = 0;
        result = xTaskNotifyWaitIndexed(1, 0, 0, &v, portMAX_DELAY);
        value = v;
    });
    // The sends below prove something only once the task is inside its wait. Sent earlier, they
    // would say nothing about which index wakes it.
    ASSERT_TRUE(wait_state(task, eBlocked));
    xTaskNotifyIndexed(task, 2, 0x4, eSetBits);
    xTaskNotifyIndexed(task, 0, 0x4, eSetBits);
    EXPECT_EQ(eTaskGetState(task), eBlocked);
    // The send to index 2 stayed pending because the waiter sits on index 1. The first clear finds
    // and removes it, and the second has nothing left to remove.
    EXPECT_EQ(xTaskNotifyStateClearIndexed(task, 2), pdTRUE);
    EXPECT_EQ(xTaskNotifyStateClearIndexed(task, 2), pdFALSE);
    xTaskNotifyIndexed(task, 1, 0x8, eSetBits);
    ASSERT_TRUE(done(task).wait());
    EXPECT_EQ(result.load(), pdTRUE);
    EXPECT_EQ(value.load(), 0x8u);
}

TEST_F(SyncTest, NotifyFromIsrReportsAWokenTask) {
    std::atomic<uint32_t> taken{0};
    Latch finish;
    TaskHandle_t task = spawn(
        [&] {
            taken = ulTaskNotifyTakeIndexed(0, pdTRUE, portMAX_DELAY);
            // Keeps the task alive but out of the notification wait, so the second give has a
            // valid target that is not waiting.
            ASSERT_TRUE(finish.wait());
        },
        20);
    ASSERT_TRUE(wait_state(task, eBlocked));
    // Starts as pdFALSE because the call raises the flag when it wakes a task and otherwise leaves
    // it alone.
    BaseType_t woke_waiter = pdFALSE;
    in_isr([&] {
        vTaskNotifyGiveIndexedFromISR(task, 0, &woke_waiter);
        portYIELD_FROM_ISR(woke_waiter);
    });
    EXPECT_EQ(woke_waiter, pdTRUE);
    BaseType_t woke_nobody = pdFALSE;
    in_isr([&] { vTaskNotifyGiveIndexedFromISR(task, 0, &woke_nobody); });
    EXPECT_EQ(woke_nobody, pdFALSE) << "the second give finds no waiter";
    finish.open();
    ASSERT_TRUE(done(task).wait());
    // The woken task may read its count before or after the second give, so 1 and 2 are both
    // correct and only the lower bound is checked.
    EXPECT_GE(taken.load(), 1u);
}

// Three gives make the count 3. The take with pdFALSE returns 3 and leaves 2, the take with pdTRUE
// returns 2 and leaves 0, and the last returns 0 because its timeout is zero ticks.
TEST_F(SyncTest, NotifyTakeCountsDownOrClears) {
    std::atomic<uint32_t> first{0};
    std::atomic<uint32_t> second{0};
    std::atomic<uint32_t> third{0};
    run([&] {
        for(int i = 0; i < 3; i++) xTaskNotifyGiveIndexed(xTaskGetCurrentTaskHandle(), 0);
        first = ulTaskNotifyTakeIndexed(0, pdFALSE, 0);
        second = ulTaskNotifyTakeIndexed(0, pdTRUE, 0);
        third = ulTaskNotifyTakeIndexed(0, pdTRUE, 0);
    });
    EXPECT_EQ(first.load(), 3u);
    EXPECT_EQ(second.load(), 2u);
    EXPECT_EQ(third.load(), 0u);
}

TEST_F(SyncTest, QueueKeepsOrderAndCopiesByValue) {
    static StaticQueue_t block;
    static uint32_t storage[4];
    // The queue works inside the caller's memory, which must hold length times item size, here 4 *
    // 4 bytes, and must outlive the queue.
    QueueHandle_t queue = xQueueCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(storage), &block);
    std::vector<uint32_t> out;
    uint32_t peeked = 0;
    run([&] {
        // One variable is reused for every send. If the queue kept its address instead of a copy,
        // all received items would show the latest value.
        uint32_t item = 1;
        xQueueSendToBack(queue, &item, 0);
        item = 2;
        xQueueSendToBack(queue, &item, 0);
        item = 0;
        // Goes ahead of the 1 and 2 already queued, giving 0, 1, 2, and the later plain send
        // appends 3 at the back.
        xQueueSendToFront(queue, &item, 0);
        item = 3;
        xQueueSend(queue, &item, 0);
        item = 4;
        EXPECT_EQ(xQueueSend(queue, &item, 0), errQUEUE_FULL);
        EXPECT_EQ(uxQueueSpacesAvailable(queue), 0u);
        // Peek copies the front item without removing it, so the count checked next is still 4.
        EXPECT_EQ(xQueuePeek(queue, &peeked, 0), pdPASS);
        EXPECT_EQ(uxQueueMessagesWaiting(queue), 4u);
        while(xQueueReceive(queue, &item, 0) == pdPASS) out.push_back(item);
    });
    EXPECT_EQ(peeked, 0u);
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 3}));
    vQueueDelete(queue);
}

TEST_F(SyncTest, QueueTimeoutsCountTicks) {
    static StaticQueue_t block;
    static uint8_t storage[1];
    QueueHandle_t queue = xQueueCreateStatic(1, 1, storage, &block);
    struct Case {
        const char* name;
        bool receive;
    } cases[] = {{"receive from empty", true}, {"send to full", false}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one queue, so each starts by emptying it. The send case then fills the
        // only slot, which forces the task's own send to block.
        xQueueReset(queue);
        uint8_t item = 9;
        if(!c.receive) xQueueSend(queue, &item, 0);
        std::atomic<BaseType_t> result{-1};
        TaskHandle_t task = spawn([&] {
            uint8_t value = 1;
            result = c.receive ? xQueueReceive(queue, &value, 100000) : xQueueSend(queue, &value, 100000);
        });
        ASSERT_TRUE(wait_state(task, eBlocked));
        // Stops 1000 ticks short of the 100000 tick timeout to show the task still waits. The
        // second warp covers the rest.
        vPortSimTickWarp(99000);
        EXPECT_EQ(eTaskGetState(task), eBlocked);
        vPortSimTickWarp(1000);
        ASSERT_TRUE(done(task).wait());
        EXPECT_EQ(result.load(), pdFAIL);
    }
    vQueueDelete(queue);
}

// Covers two ways to end a wait: an item sent from an interrupt wakes the receiver, and a queue
// reset wakes the sender.
TEST_F(SyncTest, BlockedReceiverAndSenderAreWokenByTheOtherSide) {
    static StaticQueue_t block;
    static uint8_t storage[1];
    QueueHandle_t queue = xQueueCreateStatic(1, 1, storage, &block);
    std::atomic<uint8_t> got{0};
    TaskHandle_t receiver = spawn([&] {
        uint8_t value = 0;
        EXPECT_EQ(xQueueReceive(queue, &value, portMAX_DELAY), pdPASS);
        got = value;
    });
    ASSERT_TRUE(wait_state(receiver, eBlocked));
    BaseType_t woken = pdFALSE;
    in_isr([&] {
        uint8_t value = 42;
        EXPECT_EQ(xQueueSendFromISR(queue, &value, &woken), pdPASS);
    });
    ASSERT_TRUE(done(receiver).wait());
    EXPECT_EQ(got.load(), 42);
    EXPECT_EQ(woken, pdTRUE);

    uint8_t fill = 1;
    // The receiver has taken the 42, so the single slot is free and a send with no wait must
    // succeed.
    ASSERT_EQ(xQueueSend(queue, &fill, 0), pdPASS);
    TaskHandle_t sender = spawn([&] {
        uint8_t value = 2;
        EXPECT_EQ(xQueueSend(queue, &value, portMAX_DELAY), pdPASS);
    });
    ASSERT_TRUE(wait_state(sender, eBlocked));
    // The reset drops the filler item, which frees the slot for the blocked sender. The one
    // message counted below is therefore the sender's.
    xQueueReset(queue);
    ASSERT_TRUE(done(sender).wait());
    EXPECT_EQ(uxQueueMessagesWaitingFromISR(queue), 1u);
    vQueueDelete(queue);
}

TEST_F(SyncTest, MutexHasAHolderAndRefusesOthers) {
    static StaticSemaphore_t block;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&block);
    Latch taken;
    Latch release;
    TaskHandle_t owner = spawn([&] {
        EXPECT_EQ(xSemaphoreTake(mutex, 0), pdPASS);
        taken.open();
        // The owner holds the mutex until the test has finished its checks from outside, from an
        // interrupt and from a second task.
        ASSERT_TRUE(release.wait());
        EXPECT_EQ(xSemaphoreGive(mutex), pdPASS);
        EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL) << "already free";
    });
    ASSERT_TRUE(taken.wait());
    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), owner);
    TaskHandle_t holder_in_isr = nullptr;
    in_isr([&] { holder_in_isr = xSemaphoreGetMutexHolderFromISR(mutex); });
    EXPECT_EQ(holder_in_isr, owner);
    run([&] {
        EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL) << "given by a task that does not hold it";
        // Also shows that the refused give just before did not free the mutex.
        EXPECT_EQ(xSemaphoreTake(mutex, 0), pdFAIL);
    });
    release.open();
    ASSERT_TRUE(done(owner).wait());
    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), nullptr);
    vSemaphoreDelete(mutex);
}

// With three takes, the mutex is still held after the first and second give and free after the
// third. A fourth give fails because the caller no longer holds it.
TEST_F(SyncTest, RecursiveMutexIsFreeAfterAsManyGivesAsTakes) {
    static StaticSemaphore_t block;
    SemaphoreHandle_t mutex = xSemaphoreCreateRecursiveMutexStatic(&block);
    std::vector<bool> held_after_give;
    run([&] {
        for(int i = 0; i < 3; i++) EXPECT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS);
        for(int i = 0; i < 3; i++) {
            EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
            held_after_give.push_back(xSemaphoreGetMutexHolder(mutex) != nullptr);
        }
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdFAIL);
    });
    EXPECT_EQ(held_after_give, (std::vector<bool>{true, true, false}));
    vSemaphoreDelete(mutex);
}

// The priorities are 3 for the holder, 12 for the waiter that times out and 20 for the one that
// waits on. The holder runs at the highest of its own priority and those of its waiters.
TEST_F(SyncTest, HolderInheritsTheWaiterPriorityUntilTheWaitEnds) {
    static StaticSemaphore_t block;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&block);
    Latch taken;
    Latch release;
    TaskHandle_t low = spawn(
        [&] {
            xSemaphoreTake(mutex, 0);
            taken.open();
            ASSERT_TRUE(release.wait());
            xSemaphoreGive(mutex);
        },
        3);
    ASSERT_TRUE(taken.wait());
    TaskHandle_t timed = spawn([&] { EXPECT_EQ(xSemaphoreTake(mutex, 100000), pdFAIL); }, 12);
    ASSERT_TRUE(wait_state(timed, eBlocked));
    EXPECT_EQ(uxTaskPriorityGet(low), 12u);
    TaskHandle_t high = spawn(
        [&] {
            EXPECT_EQ(xSemaphoreTake(mutex, portMAX_DELAY), pdPASS);
            xSemaphoreGive(mutex);
        },
        20);
    ASSERT_TRUE(wait_state(high, eBlocked));
    EXPECT_EQ(uxTaskPriorityGet(low), 20u);
    // Raises the base from 3 to 5, still below the inherited 20, so the effective priority must
    // not change.
    vTaskPrioritySet(low, 5);
    EXPECT_EQ(uxTaskPriorityGet(low), 20u) << "the base moves, the inherited priority stays";
    // Ends only the wait with the 100000 tick limit. The waiter with priority 20 has no timeout
    // and still blocks, so the holder keeps 20.
    vPortSimTickWarp(100000);
    ASSERT_TRUE(done(timed).wait());
    EXPECT_EQ(uxTaskPriorityGet(low), 20u);
    release.open();
    ASSERT_TRUE(done(high).wait());
    // Both remaining tasks must have finished with the mutex before it is deleted.
    ASSERT_TRUE(done(low).wait());
    vSemaphoreDelete(mutex);
}

TEST_F(SyncTest, CountingSemaphoreStopsAtItsLimits) {
    static StaticSemaphore_t counting_block;
    static StaticSemaphore_t binary_block;
    SemaphoreHandle_t counting = xSemaphoreCreateCountingStatic(3, 1, &counting_block);
    SemaphoreHandle_t binary = xSemaphoreCreateBinaryStatic(&binary_block);
    EXPECT_EQ(uxSemaphoreGetCount(counting), 1u);
    // A semaphore has no holder, unlike a mutex, so the test thread may give it. Starting at 1
    // with a maximum of 3, two gives fit and the third is refused.
    EXPECT_EQ(xSemaphoreGive(counting), pdPASS);
    EXPECT_EQ(xSemaphoreGive(counting), pdPASS);
    EXPECT_EQ(xSemaphoreGive(counting), pdFAIL) << "at the maximum";
    EXPECT_EQ(uxSemaphoreGetCountFromISR(counting), 3u);
    EXPECT_EQ(uxSemaphoreGetCount(binary), 0u) << "a binary semaphore starts empty";
    run([&] {
        for(int i = 0; i < 3; i++) EXPECT_EQ(xSemaphoreTake(counting, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTake(counting, 0), pdFAIL);
        EXPECT_EQ(xSemaphoreTake(binary, 0), pdFAIL);
    });
    BaseType_t woken = pdFALSE;
    in_isr([&] {
        // A binary semaphore holds at most one: the first give fills it, the second is refused,
        // and the take empties it without waiting.
        EXPECT_EQ(xSemaphoreGiveFromISR(binary, &woken), pdPASS);
        EXPECT_EQ(xSemaphoreGiveFromISR(binary, &woken), pdFAIL);
        EXPECT_EQ(xSemaphoreTakeFromISR(binary, &woken), pdPASS);
    });
    EXPECT_EQ(woken, pdFALSE) << "nobody was waiting";
    vSemaphoreDelete(counting);
    vSemaphoreDelete(binary);
}

} // namespace
