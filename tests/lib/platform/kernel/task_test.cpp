// Tasks: start gating, deletion with join, states, delays against the tick, stacks, statistics, context.
#include "kernel_harness.h"

#include <event_groups.h>
#include <port_sim.h>
#include <queue.h>
#include <semphr.h>
#include <timers.h>

#include <atomic>
#include <cstring>
#include <string>
#include <algorithm>

namespace {

using TaskTest = KernelTest;

TEST_F(TaskTest, TaskCreatedBeforeStartRunsOnlyOnceTheSchedulerRuns) {
    // The fixture's own start-up task was created before the start; check what a task sees then.
    std::atomic<BaseType_t> seen{-1};
    // The state is read inside the task and checked outside, after `run` is done with it.
    run([&] { seen = xTaskGetSchedulerState(); });
    EXPECT_EQ(seen.load(), taskSCHEDULER_RUNNING);
}

// Ways a task can be blocked when another task deletes it.
struct BlockedWay {
    const char* name;
    // The meaning of `object` depends on the row: a queue for the receive, an event group for the
    // bit wait, and unused by the others. Lambdas without captures convert to this pointer type,
    // so the object has to come in as an argument.
    void (*block)(void* object);
};

// These blocks are reused for each row, so the objects made in them must be deleted before the
// next round creates new ones.
StaticQueue_t queue_block;
uint8_t queue_storage[4];
StaticEventGroup_t group_block;

// No row has a timeout that would end its wait, so a call that comes back can only be due to the
// deletion under test.
const BlockedWay kBlockedWays[] = {
    {"delay", [](void*) { vTaskDelay(portMAX_DELAY); }},
    {"suspended", [](void*) { vTaskSuspend(nullptr); }},
    {"notify wait", [](void*) { xTaskNotifyWaitIndexed(1, 0, 0, nullptr, portMAX_DELAY); }},
    {"queue receive",
     [](void* object) {
         uint8_t item;
         xQueueReceive(static_cast<QueueHandle_t>(object), &item, portMAX_DELAY);
     }},
    {"event group wait",
     [](void* object) {
         xEventGroupWaitBits(static_cast<EventGroupHandle_t>(object), 1, pdFALSE, pdFALSE, portMAX_DELAY);
     }},
};

TEST_F(TaskTest, DeletingABlockedTaskEndsItBeforeReturningAndFreesItsBlock) {
    for(const BlockedWay& way : kBlockedWays) {
        SCOPED_TRACE(way.name);
        QueueHandle_t queue = xQueueCreateStatic(4, 1, queue_storage, &queue_block);
        EventGroupHandle_t group = xEventGroupCreateStatic(&group_block);
        // Only the queue row gets the queue. The others get the event group, which the delay,
        // suspend and notify rows ignore.
        void* object = std::string(way.name) == "queue receive" ? static_cast<void*>(queue) : group;
        std::atomic<bool> returned{false};
        TaskHandle_t victim = spawn([&] {
            way.block(object);
            returned = true;
        });
        // A task that suspends itself reports eSuspended, while the other ways report eBlocked.
        // Waiting for the right state ensures the victim is inside the call before it is deleted.
        ASSERT_TRUE(wait_state(victim, std::string(way.name) == "suspended" ? eSuspended : eBlocked));
        UBaseType_t before = uxTaskGetNumberOfTasks();
        vTaskDelete(victim);
        EXPECT_EQ(eTaskGetState(victim), eDeleted);
        // The count is lower as soon as the delete returns, so removal does not depend on the idle
        // task cleaning up later.
        EXPECT_EQ(uxTaskGetNumberOfTasks(), before - 1);
        // The flag is set only if the blocking call returns, so this shows that the victim was
        // ended inside its wait and not woken first.
        EXPECT_FALSE(returned.load());
        // Nothing waits on the objects any more, so they can go.
        vQueueDelete(queue);
        vEventGroupDelete(group);
    }
}

// Three rounds use the same control block and stack with no pause between delete and create. That
// works only if the old task has left both by the time vTaskDelete returns.
TEST_F(TaskTest, TaskBlockCanBeReusedAtOnceAfterDelete) {
    static StaticTask_t tcb;
    static StackType_t stack[256];
    static std::atomic<int> runs{0};
    // The task function is a plain function pointer, so the lambda can capture nothing and the
    // counter it raises has to be static.
    auto body = [](void*) {
        runs++;
        vTaskSuspend(nullptr);
    };
    for(int round = 0; round < 3; round++) {
        TaskHandle_t task = xTaskCreateStatic(body, "again", 256, nullptr, 1, stack, &tcb);
        // Suspension comes after the counter is raised, so reaching this state means that this
        // round's body has run.
        ASSERT_TRUE(wait_state(task, eSuspended));
        vTaskDelete(task);
    }
    EXPECT_EQ(runs.load(), 3);
}

TEST_F(TaskTest, SelfDeleteStopsTheCallerThere) {
    std::atomic<bool> after{false};
    static StaticTask_t tcb;
    static StackType_t stack[256];
    // The task's lambda cannot capture, so the address of the local flag reaches it through this
    // static pointer. It must be set before the task is created.
    static std::atomic<bool>* after_flag;
    after_flag = &after;
    TaskHandle_t task = xTaskCreateStatic(
        [](void*) {
            // A null handle means the calling task. The store after it runs only if the call
            // returns.
            vTaskDelete(nullptr);
            *after_flag = true;
        },
        "self",
        256,
        nullptr,
        1,
        stack,
        &tcb);
    ASSERT_TRUE(wait_state(task, eDeleted));
    EXPECT_FALSE(after.load());
}

// One task ends the scheduler while another waits without a timeout. The caller must not get past
// its call, the sleeper must be deleted although nothing woke it, and the tick count must read 0
// afterwards.
TEST_F(TaskTest, EndingTheSchedulerFromATaskEndsEveryTask) {
    std::atomic<bool> after{false};
    TaskHandle_t sleeper = spawn([] { vTaskDelay(portMAX_DELAY); });
    // The sleeper must be blocked first, so that the end of the scheduler is tested against a
    // waiting task.
    ASSERT_TRUE(wait_state(sleeper, eBlocked));
    spawn([&] {
        vTaskEndScheduler();
        after = true;
    });
    ASSERT_TRUE(wait_scheduler_ended());
    EXPECT_FALSE(after.load());
    EXPECT_EQ(uxTaskGetNumberOfTasks(), 0u);
    EXPECT_EQ(eTaskGetState(sleeper), eDeleted);
    EXPECT_EQ(xTaskGetTickCount(), 0u);
}

// A spinning task reads eRunning when it asks about itself, but the test thread sees it as eReady.
// Suspending a blocked task from outside changes its state to eSuspended.
TEST_F(TaskTest, StatesSeenFromOutsideAndInside) {
    std::atomic<bool> spin{true};
    std::atomic<eTaskState> inside{eInvalid};
    TaskHandle_t spinner = spawn([&] {
        inside = eTaskGetState(xTaskGetCurrentTaskHandle());
        // The loop makes no kernel call, so the task stays runnable until the test clears the
        // flag.
        while(spin) {
        }
    });
    TaskHandle_t sleeper = spawn([] { vTaskDelay(portMAX_DELAY); });
    ASSERT_TRUE(wait_state(sleeper, eBlocked));
    ASSERT_TRUE(wait_state(spinner, eReady));
    vTaskSuspend(sleeper);
    EXPECT_EQ(eTaskGetState(sleeper), eSuspended);
    spin = false;
    ASSERT_TRUE(done(spinner).wait());
    EXPECT_EQ(inside.load(), eRunning);
    StaticTask_t never_created;
    // The block is a local with undefined contents, so it is zeroed to give the state query a
    // defined input that no create call has touched.
    memset(&never_created, 0, sizeof(never_created));
    EXPECT_EQ(eTaskGetState(reinterpret_cast<TaskHandle_t>(&never_created)), eInvalid);
}

TEST_F(TaskTest, SuspendedTaskGivesUpItsWaitAndResumes) {
    static StaticSemaphore_t block;
    SemaphoreHandle_t semaphore = xSemaphoreCreateBinaryStatic(&block);
    std::atomic<BaseType_t> taken{-1};
    TaskHandle_t waiter = spawn([&] { taken = xSemaphoreTake(semaphore, 100000); });
    ASSERT_TRUE(wait_state(waiter, eBlocked));
    vTaskSuspend(waiter);
    // Given while the waiter is suspended, the semaphore keeps its count because nobody takes it.
    // The take finishes only after the resume, which is why `taken` still reads -1 below.
    xSemaphoreGive(semaphore);
    EXPECT_EQ(eTaskGetState(waiter), eSuspended);
    EXPECT_EQ(taken.load(), -1);
    vTaskResume(waiter);
    ASSERT_TRUE(done(waiter).wait());
    EXPECT_EQ(taken.load(), pdPASS);
}

TEST_F(TaskTest, ResumeFromIsrReportsWhetherToYield) {
    Latch finish;
    TaskHandle_t task = spawn(
        [&] {
            vTaskSuspend(nullptr);
            // Keeps the task alive after the first resume, so that the second resume acts on an
            // existing task that is not suspended.
            ASSERT_TRUE(finish.wait());
        },
        5);
    ASSERT_TRUE(wait_state(task, eSuspended));
    BaseType_t first = pdFALSE;
    // Starts at the opposite of the expected value, so a pass cannot come from the initial value.
    BaseType_t second = pdTRUE;
    in_isr([&] {
        first = xTaskResumeFromISR(task);
        second = xTaskResumeFromISR(task);
    });
    EXPECT_EQ(first, pdTRUE);
    EXPECT_EQ(second, pdFALSE) << "not suspended any more";
    finish.open();
    EXPECT_TRUE(done(task).wait());
}

TEST_F(TaskTest, KernelTasksNamesPrioritiesAndHandles) {
    TaskHandle_t idle = xTaskGetIdleTaskHandle();
    TaskHandle_t daemon = xTimerGetTimerDaemonTaskHandle();
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(daemon, nullptr);
    EXPECT_STREQ(pcTaskGetName(idle), "(-_-)");
    EXPECT_STREQ(pcTaskGetName(daemon), "TimersSrv");
    EXPECT_EQ(uxTaskPriorityGet(idle), tskIDLE_PRIORITY);
    EXPECT_EQ(uxTaskPriorityGet(daemon), 2u);
    vTaskPrioritySet(daemon, 31);
    EXPECT_EQ(uxTaskPriorityGet(daemon), 31u);
    // The test thread is not a task, so there is no current handle. A null handle in the name
    // query means the current task, so that gives null as well.
    EXPECT_EQ(xTaskGetCurrentTaskHandle(), nullptr);
    EXPECT_EQ(pcTaskGetName(nullptr), nullptr);
}

TEST_F(TaskTest, LongNamesKeepThirtyTwoCharacters) {
    // The name has 36 characters: 26 letters and 10 digits. The first 32 end at the digit 5.
    const char* name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    TaskHandle_t task = spawn([] { vTaskSuspend(nullptr); }, 1, name);
    EXPECT_EQ(std::string(pcTaskGetName(task)), std::string(name, 32));
    vTaskDelete(task);
}

// The address of `marker` serves as a recognisable value. The task stores it and the test reads it
// through the handle, then the test clears it and the task reads null, so both directions are
// covered.
TEST_F(TaskTest, LocalStoragePointerIsPerTaskAndReadableFromOthers) {
    int marker = 0;
    std::atomic<void*> own{nullptr};
    Latch stored;
    Latch cleared;
    TaskHandle_t task = spawn([&] {
        vTaskSetThreadLocalStoragePointer(nullptr, 0, &marker);
        stored.open();
        // Holds the task until the test has cleared the slot, so its own read below comes after
        // that write.
        ASSERT_TRUE(cleared.wait());
        own = pvTaskGetThreadLocalStoragePointer(nullptr, 0);
    });
    ASSERT_TRUE(stored.wait());
    EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(task, 0), &marker);
    vTaskSetThreadLocalStoragePointer(task, 0, nullptr);
    cleared.open();
    ASSERT_TRUE(done(task).wait());
    EXPECT_EQ(own.load(), nullptr);
}

TEST_F(TaskTest, DelayEndsWhenTheTickHasAdvancedThatFar) {
    std::atomic<TickType_t> start{0};
    std::atomic<TickType_t> end{0};
    TaskHandle_t task = spawn([&] {
        start = xTaskGetTickCount();
        vTaskDelay(500000);
        end = xTaskGetTickCount();
    });
    ASSERT_TRUE(wait_state(task, eBlocked));
    // At 499000 of 500000 ticks the task must still be blocked, and the next 1000 complete the
    // delay.
    vPortSimTickWarp(499000);
    EXPECT_EQ(eTaskGetState(task), eBlocked);
    vPortSimTickWarp(1000);
    ASSERT_TRUE(done(task).wait());
    // At least, not exactly, because the tick may move on before the task reads it.
    EXPECT_GE(end - start, 500000u);
}

TEST_F(TaskTest, DelayCrossesTheTickWrap) {
    // Moves the tick to 1000 below its maximum, whatever it is now. A delay of 5000 then ends past
    // the wrap, at about 3999.
    vPortSimTickWarp(0xFFFFFFFFu - 1000u - xTaskGetTickCount());
    std::atomic<TickType_t> start{0};
    std::atomic<TickType_t> end{0};
    TaskHandle_t task = spawn([&] {
        start = xTaskGetTickCount();
        vTaskDelay(5000);
        end = xTaskGetTickCount();
    });
    ASSERT_TRUE(wait_state(task, eBlocked));
    vPortSimTickWarp(5000);
    ASSERT_TRUE(done(task).wait());
    EXPECT_LT(end.load(), start.load()) << "the counter wrapped";
    // Unsigned subtraction wraps as the counter does: 3999 - 0xFFFFFC17 gives 5000, although the
    // end value is the smaller one.
    EXPECT_GE(TickType_t(end - start), 5000u);
}

// The wake time is the previous wake plus the increment. `previous_from_now` places the previous
// wake relative to the current tick, with negative values in the past.
struct DelayUntilCase {
    const char* name;
    int32_t previous_from_now;
    TickType_t increment;
    BaseType_t delayed;
};

// Relative to now, the four wake times are 3000, -200000 + 10 = -199990, -10 + 10 = 0 and -1000 +
// 100000 = 99000. Only the first and last lie ahead, and a wake time equal to now does not delay.
TEST_F(TaskTest, DelayUntilDelaysOnlyWhenTheWakeTimeIsAhead) {
    const DelayUntilCase cases[] = {
        {"ahead", 0, 3000, pdTRUE},
        {"already passed", -200000, 10, pdFALSE},
        {"reached exactly now", -10, 10, pdFALSE},
        {"partly passed", -1000, 100000, pdTRUE},
    };
    for(const DelayUntilCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<TickType_t> previous{0};
        std::atomic<TickType_t> woke{0};
        std::atomic<BaseType_t> result{-1};
        std::atomic<TickType_t> wake_time{0};
        TaskHandle_t task = spawn([&] {
            // Converting a negative offset to the unsigned tick type wraps, so adding it moves
            // back by that amount even when the tick is smaller than the offset.
            TickType_t prev = xTaskGetTickCount() + TickType_t(c.previous_from_now);
            // Saves the starting value, because xTaskDelayUntil writes the new wake time into
            // `prev`.
            previous = prev;
            result = xTaskDelayUntil(&prev, c.increment);
            wake_time = prev;
            woke = xTaskGetTickCount();
        });
        if(c.delayed == pdTRUE) {
            ASSERT_TRUE(wait_state(task, eBlocked));
            // The full increment is enough for both delayed rows. The partly passed one needs only
            // 99000 of its 100000 ticks.
            vPortSimTickWarp(c.increment);
        }
        ASSERT_TRUE(done(task).wait());
        EXPECT_EQ(result.load(), c.delayed);
        // The wake time moves on by one increment even when no delay took place, which keeps a
        // periodic caller on its schedule.
        EXPECT_EQ(wake_time.load(), previous + c.increment);
        if(c.delayed == pdTRUE) {
            // The signed difference stays correct if the tick wraps between the two values.
            EXPECT_GE(int32_t(woke - wake_time), 0);
        }
    }
}

// Uses 64 KiB of host stack below the caller's frame.
__attribute__((noinline)) void use_host_stack() {
    // Volatile, because the array is never read and the writes could otherwise be removed.
    volatile uint8_t deep[65536];
    for(size_t i = 0; i < sizeof(deep); i += 64) deep[i] = uint8_t(i);
}

// The mark is in words of the declared stack, while the task runs on a host stack 64 times larger.
// 65536 host bytes / 64 = 1024 bytes, or 256 words of 4 bytes.
TEST_F(TaskTest, HighWaterMarkIsScaledToTheDeclaredStack) {
    constexpr uint32_t kDepth = 2048; // 8 KiB declared, 512 KiB of host stack
    std::atomic<UBaseType_t> fresh{0};
    std::atomic<UBaseType_t> used{0};
    TaskHandle_t task = spawn(
        [&] {
            fresh = uxTaskGetStackHighWaterMark(nullptr);
            use_host_stack();
            // The mark records the least free space the task has ever had, so it still shows the
            // deep use after the function has returned.
            used = uxTaskGetStackHighWaterMark(nullptr);
        },
        1,
        "stack",
        kDepth);
    ASSERT_TRUE(done(task).wait());
    EXPECT_LE(fresh.load(), kDepth);
    EXPECT_GT(fresh.load(), kDepth / 2);
    // 64 KiB of host stack stands for 1 KiB, 256 words, of the declared stack.
    EXPECT_NEAR(double(fresh - used), 256.0, 24.0);
}

TEST_F(TaskTest, SystemStateDescribesEveryTask) {
    std::atomic<bool> spin{true};
    TaskHandle_t busy = spawn(
        [&] {
            while(spin) {
            }
        },
        3,
        "busy",
        1024);
    TaskHandle_t sleeper = spawn([] { vTaskDelay(portMAX_DELAY); }, 4, "sleeper", 512);
    ASSERT_TRUE(wait_state(sleeper, eBlocked));
    // Let the busy task use some processor time that its counter must show.
    UBaseType_t count = uxTaskGetNumberOfTasks();
    // Sized after both tasks exist. No task is created or ended before the full snapshot, so the
    // count still fits there.
    std::vector<TaskStatus_t> status(count);
    // An array one entry too short gives 0 rather than a partial list.
    EXPECT_EQ(uxTaskGetSystemState(status.data(), count - 1, nullptr), 0u);
    // Yields the processor many times, so the spinning task gathers run time while the sleeper
    // stays blocked.
    for(int i = 0; i < 20000; i++) sched_yield();
    uint32_t total = 0;
    ASSERT_EQ(uxTaskGetSystemState(status.data(), count, &total), count);
    spin = false;
    TaskHandle_t idle = xTaskGetIdleTaskHandle();

    const TaskStatus_t* busy_status = nullptr;
    const TaskStatus_t* sleeper_status = nullptr;
    uint64_t sum = 0;
    std::vector<UBaseType_t> numbers;
    for(const TaskStatus_t& s : status) {
        // The saved pointers stay valid because the vector is not resized after this.
        if(s.xHandle == busy) busy_status = &s;
        if(s.xHandle == sleeper) sleeper_status = &s;
        sum += s.ulRunTimeCounter;
        numbers.push_back(s.xTaskNumber);
        if(s.xHandle == idle) {
            EXPECT_STREQ(s.pcTaskName, "(-_-)");
        }
    }
    ASSERT_NE(busy_status, nullptr);
    ASSERT_NE(sleeper_status, nullptr);
    EXPECT_STREQ(busy_status->pcTaskName, "busy");
    EXPECT_STREQ(sleeper_status->pcTaskName, "sleeper");
    EXPECT_EQ(sleeper_status->eCurrentState, eBlocked);
    EXPECT_EQ(sleeper_status->uxCurrentPriority, 4u);
    EXPECT_EQ(sleeper_status->uxBasePriority, 4u);
    // The end pointer addresses the last word, not the one after it, so 1 is added. The difference
    // is in stack words, matching the depth of 512 given at creation.
    EXPECT_EQ(sleeper_status->pxEndOfStack - sleeper_status->pxStackBase + 1, 512);
    EXPECT_LE(sleeper_status->usStackHighWaterMark, 512u);
    EXPECT_GT(busy_status->ulRunTimeCounter, sleeper_status->ulRunTimeCounter);
    EXPECT_GE(total, busy_status->ulRunTimeCounter);
    EXPECT_GE(sum, total) << "the idle task holds the time no other task used";
    // std::unique compares only neighbours, so equal task numbers must be brought together by
    // sorting. Getting the end back means that no number occurs twice.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_TRUE(done(busy).wait());
}

TEST_F(TaskTest, InterruptTimeAccumulates) {
    uint32_t before = ulPortSimIsrTimeTotal();
    in_isr([] {
        uint32_t start = ulPortSimRunTimeCounter();
        // Spins inside the interrupt for at least 2000 counts. The unsigned difference also holds
        // if the counter wraps during the loop, and the total must grow by at least this much.
        while(ulPortSimRunTimeCounter() - start < 2000) {
        }
    });
    EXPECT_GE(ulPortSimIsrTimeTotal() - before, 2000u);
}

// Two suspends need two resumes. The recorded states are running, then suspended at depth two,
// still suspended after one resume, and running again after the second.
TEST_F(TaskTest, SchedulerSuspensionNestsAndIsSeenByTheCaller) {
    std::vector<BaseType_t> states;
    run([&] {
        states.push_back(xTaskGetSchedulerState());
        vTaskSuspendAll();
        vTaskSuspendAll();
        states.push_back(xTaskGetSchedulerState());
        xTaskResumeAll();
        states.push_back(xTaskGetSchedulerState());
        xTaskResumeAll();
        states.push_back(xTaskGetSchedulerState());
    });
    EXPECT_EQ(states, (std::vector<BaseType_t>{
                          taskSCHEDULER_RUNNING,
                          taskSCHEDULER_SUSPENDED,
                          taskSCHEDULER_SUSPENDED,
                          taskSCHEDULER_RUNNING}));
}

// The expected values in the test are written by position, so the order of these fields must match
// both them and the braces in `flags_here`.
struct ContextFlags {
    BaseType_t in_isr;
    BaseType_t masked;
    BaseType_t task;
    BaseType_t firmware;
    // Compares field by field, which lets EXPECT_EQ check a whole set of flags at once.
    bool operator==(const ContextFlags&) const = default;
};

// All four flags describe the thread that makes the call, so this has to run in the very context
// under test and its result is passed out for checking.
ContextFlags flags_here() {
    return {xPortIsInsideInterrupt(), xPortSimInterruptsMasked(), xPortSimIsTaskThread(), xPortSimIsFirmwareContext()};
}

TEST_F(TaskTest, ContextFlagsFollowTheCallingThread) {
    ContextFlags in_task{};
    ContextFlags task_masked{};
    ContextFlags task_in_host{};
    ContextFlags after_second_disable{};
    ContextFlags after_one_enable{};
    run([&] {
        in_task = flags_here();
        portDISABLE_INTERRUPTS();
        task_masked = flags_here();
        // A second disable followed by one enable tells a simple on-off mask from a counted one.
        // If it counted, interrupts would still be masked after the enable.
        portDISABLE_INTERRUPTS();
        after_second_disable = flags_here();
        portENABLE_INTERRUPTS();
        after_one_enable = flags_here();
        // Between enter and exit the thread still counts as a task but not as firmware. The pair
        // has to be balanced so the task ends in its normal context.
        vPortSimHostEnter();
        task_in_host = flags_here();
        vPortSimHostExit();
    });
    ContextFlags host = flags_here();
    // Marks the test thread as firmware without making it a task or an interrupt. It is undone
    // right after the reading, so later code on this thread is not affected.
    vPortSimSetFirmwareThread(pdTRUE);
    ContextFlags marked = flags_here();
    vPortSimSetFirmwareThread(pdFALSE);
    ContextFlags isr{};
    uint32_t irq = 0;
    const char* isr_name = nullptr;
    in_isr(
        [&] {
            isr = flags_here();
            isr_name = pcPortSimCurrentIsrName(&irq);
        },
        21,
        "USB");

    EXPECT_EQ(in_task, (ContextFlags{pdFALSE, pdFALSE, pdTRUE, pdTRUE}));
    EXPECT_EQ(task_masked, (ContextFlags{pdFALSE, pdTRUE, pdTRUE, pdTRUE}));
    EXPECT_EQ(after_second_disable, task_masked);
    EXPECT_EQ(after_one_enable, in_task) << "the full mask does not nest";
    EXPECT_EQ(task_in_host, (ContextFlags{pdFALSE, pdFALSE, pdTRUE, pdFALSE}));
    EXPECT_EQ(host, (ContextFlags{pdFALSE, pdFALSE, pdFALSE, pdFALSE}));
    EXPECT_EQ(marked, (ContextFlags{pdFALSE, pdFALSE, pdFALSE, pdTRUE}));
    EXPECT_EQ(isr, (ContextFlags{pdTRUE, pdFALSE, pdFALSE, pdTRUE}));
    EXPECT_STREQ(isr_name, "USB");
    EXPECT_EQ(irq, 21u);
    // Outside an interrupt there is no name to return, and the number argument may be null.
    EXPECT_EQ(pcPortSimCurrentIsrName(nullptr), nullptr);
}

// The task nests two critical sections and sets its flag between the two exits. An interrupt let
// in before the inner exit would read false, so reading true shows that it had to wait.
TEST_F(TaskTest, InterruptWaitsForACriticalSectionToEnd) {
    Latch entered;
    Latch release;
    std::atomic<bool> left_critical{false};
    TaskHandle_t task = spawn([&] {
        taskENTER_CRITICAL();
        taskENTER_CRITICAL();
        entered.open();
        ASSERT_TRUE(release.wait());
        taskEXIT_CRITICAL();
        left_critical = true;
        taskEXIT_CRITICAL();
    });
    ASSERT_TRUE(entered.wait());
    std::atomic<bool> trying{false};
    std::atomic<bool> seen_outside{false};
    // A pthread entry takes a single pointer, so the three flag addresses are bundled. They point
    // to locals, which is fine because the thread is joined before the test returns.
    struct Args {
        std::atomic<bool>* trying;
        std::atomic<bool>* left;
        std::atomic<bool>* seen;
    } args{&trying, &left_critical, &seen_outside};
    pthread_t irq_thread;
    // The interrupt comes from a thread of its own because entering it has to wait, while the test
    // thread must stay free to open `release`.
    ASSERT_EQ(pthread_create(
                  &irq_thread,
                  nullptr,
                  [](void* p) -> void* {
                      auto* a = static_cast<Args*>(p);
                      *a->trying = true;
                      vPortSimIsrEnter(3, "EXTI");
                      *a->seen = a->left->load();
                      vPortSimIsrExit();
                      return nullptr;
                  },
                  &args),
              0);
    while(!trying) sched_yield();
    // `trying` is set just before the entry, so it cannot show that the thread is already waiting
    // there. These yields give it time to get there while the section is still held.
    for(int i = 0; i < 1000; i++) sched_yield();
    release.open();
    // The join guarantees that the interrupt has finished and its result is stored before the
    // check.
    pthread_join(irq_thread, nullptr);
    EXPECT_TRUE(seen_outside.load()) << "the interrupt ran inside the critical section";
    EXPECT_TRUE(done(task).wait());
}

using TaskDeathTest = KernelTest;

TEST_F(TaskDeathTest, BlockingInsideACriticalSectionAsserts) {
    // The fixture's kernel has several threads, and a plain fork copies only the calling one. The
    // threadsafe style runs the test binary again in the child, so the kernel there starts
    // complete.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            run([] {
                // There is no matching exit because the delay must stop the process. The death
                // test passes only if the error output also contains the assert text.
                taskENTER_CRITICAL();
                vTaskDelay(10);
            });
        },
        "kernel assert");
}

} // namespace
