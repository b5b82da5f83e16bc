// Timer task: expiry order, auto-reload, processed commands, pended calls from interrupts, warp.
#include "kernel_harness.h"

#include <port_sim.h>
#include <timers.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// What timer callbacks saw, in the order they ran.
struct Record {
    // The three vectors grow together under the mutex, so index i in each describes the same
    // callback run. Callbacks add entries from the timer task while the test body reads from
    // another thread.
    std::mutex mutex;
    std::vector<int> ids;
    std::vector<TickType_t> ticks;
    std::vector<TaskHandle_t> tasks;

    void add(int id) {
        std::lock_guard<std::mutex> lock(mutex);
        ids.push_back(id);
        ticks.push_back(xTaskGetTickCount());
        tasks.push_back(xTaskGetCurrentTaskHandle());
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return ids;
    }
};

// A timer callback receives nothing but its handle, so it finds the current test's record through
// this pointer, which SetUp() sets for each test.
Record* record;

void record_timer(TimerHandle_t timer) {
    record->add(int(reinterpret_cast<intptr_t>(pvTimerGetTimerID(timer))));
}

class TimerTest : public KernelTest {
protected:
    void SetUp() override {
        // The pointer is set before the kernel set-up, so callbacks from then on land in this
        // test's record.
        record = &record_;
        KernelTest::SetUp();
    }

    // Creates a dormant timer whose ID is the integer itself stored in the pointer, which
    // record_timer() casts back. Nothing runs until the test starts it.
    TimerHandle_t make(int id, TickType_t period, bool reload = false) {
        // The kernel keeps using the control block after creation, so its address must not change.
        // Appending to a deque leaves existing elements in place, where a growing vector would
        // move them.
        blocks_.emplace_back();
        return xTimerCreateStatic(
            "t", period, reload ? pdTRUE : pdFALSE, reinterpret_cast<void*>(intptr_t(id)), record_timer, &blocks_.back());
    }

    // Returns once the timer task has processed every command queued before.
    static void flush() {
        // The pended call travels through the same queue as the timer commands, so when it opens
        // the latch everything queued earlier has been handled. The latch lives on this stack
        // frame, hence the wait before returning.
        Latch processed;
        ASSERT_EQ(
            xTimerPendFunctionCall(
                [](void* latch, uint32_t) { static_cast<Latch*>(latch)->open(); }, &processed, 0, portMAX_DELAY),
            pdPASS);
        ASSERT_TRUE(processed.wait());
    }

    Record record_;
    std::deque<StaticTimer_t> blocks_;
};

TEST_F(TimerTest, CallbacksRunInExpiryOrderInTheTimerTask) {
    const TickType_t periods[] = {300000, 100000, 200000, 100000};
    std::vector<TimerHandle_t> timers;
    for(int i = 0; i < 4; i++) timers.push_back(make(i, periods[i]));
    for(TimerHandle_t timer : timers) ASSERT_EQ(xTimerStart(timer, portMAX_DELAY), pdPASS);
    // Timer 0 has the latest expiry, 300000 ticks after its start. It was started before the warp
    // began, so the warp's end reaches it.
    vPortSimTickWarp(300000);
    EXPECT_EQ(record_.seen(), (std::vector<int>{1, 3, 2, 0})) << "equal expiries keep their start order";
    for(TaskHandle_t task : record_.tasks) EXPECT_EQ(task, xTimerGetTimerDaemonTaskHandle());
    for(TimerHandle_t timer : timers) EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
}

TEST_F(TimerTest, AutoReloadRearmsFromTheExpiryTime) {
    TimerHandle_t timer = make(7, 100000, true);
    ASSERT_EQ(xTimerStart(timer, portMAX_DELAY), pdPASS);
    // Starting only queues a command. Without the flush the expiry time could be read before the
    // timer task has set it.
    flush();
    TickType_t first_expiry = xTimerGetExpiryTime(timer);
    // Counted from the start, expiries fall at 100000, 200000 and 300000, so three callbacks run.
    // The fourth is due at 400000, which is first_expiry + 300000 and beyond the warp.
    vPortSimTickWarp(350000);
    EXPECT_EQ(record_.seen(), (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(xTimerGetExpiryTime(timer), first_expiry + 300000);
    for(size_t i = 0; i < record_.ticks.size(); i++) {
        EXPECT_GE(record_.ticks[i], first_expiry + 100000 * i) << "each run at or after its expiry";
        EXPECT_LT(record_.ticks[i], first_expiry + 100000 * i + 50000) << "and before the next one";
    }
    EXPECT_EQ(xTimerIsTimerActive(timer), pdTRUE);
    ASSERT_EQ(xTimerStop(timer, portMAX_DELAY), pdPASS);
    flush();
    EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
}

TEST_F(TimerTest, ActiveStateFollowsProcessedCommands) {
    TimerHandle_t timer = make(1, 500000);
    EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
    ASSERT_EQ(xTimerChangePeriod(timer, 400000, portMAX_DELAY), pdPASS);
    flush();
    EXPECT_EQ(xTimerIsTimerActive(timer), pdTRUE) << "a period change starts a dormant timer";
    EXPECT_EQ(xTimerGetPeriod(timer), 400000u);
    // Both commands are queued in order, so the stop has the last word. The warp below then runs
    // past the 400000 tick period to show that nothing was left armed.
    ASSERT_EQ(xTimerReset(timer, portMAX_DELAY), pdPASS);
    ASSERT_EQ(xTimerStop(timer, portMAX_DELAY), pdPASS);
    flush();
    EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
    vPortSimTickWarp(500000);
    ASSERT_EQ(xTimerStart(timer, portMAX_DELAY), pdPASS);
    ASSERT_EQ(xTimerDelete(timer, portMAX_DELAY), pdPASS);
    flush();
    vPortSimTickWarp(500000);
    flush();
    EXPECT_TRUE(record_.seen().empty()) << "stopped and deleted timers never fire";
}

TEST_F(TimerTest, TimerIdCanBeChanged) {
    TimerHandle_t timer = make(3, 10);
    EXPECT_EQ(pvTimerGetTimerID(timer), reinterpret_cast<void*>(intptr_t(3)));
    // The ID is read and written directly on the timer, without the command queue, so no flush is
    // needed before reading it back.
    vTimerSetTimerID(timer, reinterpret_cast<void*>(intptr_t(4)));
    EXPECT_EQ(pvTimerGetTimerID(timer), reinterpret_cast<void*>(intptr_t(4)));
    EXPECT_STREQ(pcTimerGetName(timer), "t");
}

TEST_F(TimerTest, PendedCallsFromAnInterruptRunInOrderWithTimerCommands) {
    TimerHandle_t timer = make(10, 1);
    std::vector<int> order;
    std::mutex order_mutex;
    // The pended function is passed as a plain function pointer and cannot capture, so it reaches
    // the locals through these static pointers.
    static std::vector<int>* calls;
    static std::mutex* calls_mutex;
    calls = &order;
    calls_mutex = &order_mutex;
    auto pended = [](void* task, uint32_t value) {
        std::lock_guard<std::mutex> lock(*calls_mutex);
        // A call running outside the timer task is recorded as -1, which makes the order
        // comparison fail.
        calls->push_back(xTaskGetCurrentTaskHandle() == static_cast<TaskHandle_t>(task) ? int(value) : -1);
    };
    TaskHandle_t daemon = xTimerGetTimerDaemonTaskHandle();
    in_isr([&] {
        BaseType_t woken = pdFALSE;
        EXPECT_EQ(xTimerPendFunctionCallFromISR(pended, daemon, 1, &woken), pdPASS);
        EXPECT_EQ(xTimerStartFromISR(timer, &woken), pdPASS);
        EXPECT_EQ(xTimerPendFunctionCallFromISR(pended, daemon, 2, &woken), pdPASS);
    });
    flush();
    std::lock_guard<std::mutex> lock(order_mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(TimerTest, PendedCallsFromAnInterruptFailWhenTheQueueIsFull) {
    Latch hold;
    Latch holding;
    static Latch* hold_latch;
    static Latch* holding_latch;
    hold_latch = &hold;
    holding_latch = &holding;
    ASSERT_EQ(
        xTimerPendFunctionCall(
            [](void*, uint32_t) {
                holding_latch->open();
                hold_latch->wait();
            },
            nullptr,
            0,
            portMAX_DELAY),
        pdPASS);
    // Waiting here ensures the blocking call has already left the queue and occupies the timer
    // task. The queue is then empty and nobody drains it, so exactly its configured length can be
    // accepted.
    ASSERT_TRUE(holding.wait());
    std::atomic<int> ran{0};
    int accepted = 0;
    in_isr([&] {
        while(xTimerPendFunctionCallFromISR([](void* n, uint32_t) { (*static_cast<std::atomic<int>*>(n))++; }, &ran, 0, nullptr) ==
              pdPASS) {
            accepted++;
        }
    });
    EXPECT_EQ(accepted, int(configTIMER_QUEUE_LENGTH));
    hold.open();
    // The queue may still be full: only a task can wait for room.
    run([] { flush(); });
    // Calls refused by the full queue must not run, and those accepted must run once each.
    EXPECT_EQ(ran.load(), accepted);
}

TEST_F(TimerTest, WarpFiresALongTimerAtOnce) {
    TimerHandle_t timer = make(600, 600000);
    TickType_t start = xTaskGetTickCount();
    ASSERT_EQ(xTimerStart(timer, portMAX_DELAY), pdPASS);
    vPortSimTickWarp(600000);
    ASSERT_EQ(record_.seen(), (std::vector<int>{600})) << "fired before the warp returned";
    // The subtraction is unsigned, so it gives the elapsed ticks even if the counter wraps in
    // between.
    EXPECT_GE(record_.ticks[0] - start, 600000u);
}

TEST_F(TimerTest, WarpStepsThroughTimersRestartedByTheirCallbacks) {
    static StaticTimer_t chained_block;
    static std::atomic<int> runs;
    runs = 0;
    TimerHandle_t chained = xTimerCreateStatic(
        "chain",
        100000,
        pdFALSE,
        nullptr,
        [](TimerHandle_t self) {
            // Runs 1 to 3 restart the timer and run 4 does not, giving four expiries at 100000
            // tick steps. The block time is 0 because this runs in the timer task, which would
            // otherwise wait for room in a queue that it alone empties.
            if(++runs < 4) xTimerStart(self, 0);
        },
        &chained_block);
    ASSERT_EQ(xTimerStart(chained, portMAX_DELAY), pdPASS);
    vPortSimTickWarp(400000);
    EXPECT_EQ(runs.load(), 4) << "each restart counts from the expiry the warp stepped to";
}

using TimerDeathTest = KernelTest;

TEST(TimerContractDeathTest, ZeroPeriodAsserts) {
    // The threadsafe style runs the test program anew for the dying child instead of only forking,
    // which matters in a process with several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static StaticTimer_t block;
    EXPECT_DEATH(xTimerCreateStatic("zero", 0, pdFALSE, nullptr, nullptr, &block), "kernel assert");
}

TEST_F(TimerDeathTest, ZeroPeriodChangeAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static StaticTimer_t block;
    // The period of 5 is valid, so creation passes and only the change to 0 can trigger the
    // assertion.
    TimerHandle_t timer = xTimerCreateStatic("t", 5, pdFALSE, nullptr, nullptr, &block);
    EXPECT_DEATH(xTimerChangePeriod(timer, 0, 0), "kernel assert");
}

} // namespace
