// Timers: one-shot and periodic expiry, stop/free guarantees, free from the timer task, flush,
// pended calls and the timer task's priority.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/sync/sync_helpers.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Drives timers by warping the tick count forward instead of waiting in real time, and watches
// callbacks through event flags and counters. Callbacks run in the timer task, so tests wait on a
// flag to learn that one ran, and call the flush before they check state that the timer task
// changes. Objects handed to a callback live on the test's stack, so their timer must be freed
// before they go. Further tests cover freeing and flushing from inside the timer task, the order
// of pended calls, and the task's priority.
constexpr uint32_t kFired = 0x1;
// Limits each wait for a callback, so that one which never runs fails the test instead of hanging
// it.
constexpr uint32_t kBoundedWait = 5000;

// Shared between the test thread and the timer task, hence the atomic count. It must outlive any
// timer that has it as context, because its destructor frees the flag the callback sets.
struct Counter {
    std::atomic<int> calls{0};
    ZarnEventFlag* fired = zarn_event_flag_alloc();
    ~Counter() { zarn_event_flag_free(fired); }

    // A successful wait also clears the flag, so the next call needs a new expiry. Expiries
    // between two waits merge into one signal, which is why the exact number is kept in calls. A
    // timeout returns an error code and so gives false.
    bool wait_fired() { return zarn_event_flag_wait(fired, kFired, ZarnFlagWaitAny, kBoundedWait) == kFired; }
};

void count_and_signal(void* context) {
    auto* counter = static_cast<Counter*>(context);
    // Counts before signalling, so a thread woken by the flag already sees this call in the count.
    counter->calls++;
    zarn_event_flag_set(counter->fired, kFired);
}

TEST(Timer, OnceFiresOnceAndPeriodicKeepsFiring) {
    fw_test_run([] {
        Counter once;
        ZarnTimer* timer = zarn_timer_alloc(count_and_signal, ZarnTimerTypeOnce, &once);
        EXPECT_FALSE(zarn_timer_is_running(timer));
        ASSERT_EQ(zarn_timer_start(timer, 1000), ZarnStatusOk);
        // Lets the timer task handle the start before the running state is checked.
        zarn_timer_flush();
        EXPECT_TRUE(zarn_timer_is_running(timer));
        fw_test_warp(1000);
        ASSERT_TRUE(once.wait_fired());
        // Goes five more periods ahead: a timer that wrongly repeated would push the count above
        // 1.
        fw_test_warp(5000);
        zarn_timer_flush();
        EXPECT_EQ(once.calls, 1);
        EXPECT_FALSE(zarn_timer_is_running(timer));
        zarn_timer_free(timer);

        Counter periodic;
        timer = zarn_timer_alloc(count_and_signal, ZarnTimerTypePeriodic, &periodic);
        ASSERT_EQ(zarn_timer_start(timer, 1000), ZarnStatusOk);
        for(int period = 1; period <= 3; period++) {
            fw_test_warp(1000);
            ASSERT_TRUE(periodic.wait_fired());
        }
        // Three waits prove at least three expiries. More may have happened, as a single signal
        // can stand for several.
        EXPECT_GE(periodic.calls, 3);
        EXPECT_TRUE(zarn_timer_is_running(timer));
        EXPECT_EQ(zarn_timer_stop(timer), ZarnStatusOk);
        zarn_timer_flush();
        EXPECT_FALSE(zarn_timer_is_running(timer));
        zarn_timer_free(timer);
    });
}

TEST(Timer, RestartCountsFromNow) {
    fw_test_run([] {
        Counter counter;
        ZarnTimer* timer = zarn_timer_alloc(count_and_signal, ZarnTimerTypeOnce, &counter);
        ASSERT_EQ(zarn_timer_start(timer, 1000), ZarnStatusOk);
        zarn_timer_flush();
        fw_test_warp(600);
        const uint32_t restarted_at = zarn_get_tick();
        ASSERT_EQ(zarn_timer_restart(timer, 1000), ZarnStatusOk);
        zarn_timer_flush();
        // The restart came about 600 ticks into a period of 1000, so the old expiry was some 400
        // ticks away. The new one must be a full 1000 ticks after the restart.
        EXPECT_GE(zarn_timer_get_expire_time(timer) - restarted_at, 1000u);
        // Now about 1200 ticks after the first start but only 600 after the restart, so the old
        // expiry has passed and the callback must still not have run.
        fw_test_warp(600);
        zarn_timer_flush();
        EXPECT_EQ(counter.calls, 0);
        zarn_timer_free(timer);
    });
}

// A periodic timer of one tick fires all the time; once free returns, it never fires again.
TEST(Timer, FreeRightAfterStopNeverRunsTheCallbackAgain) {
    fw_test_run([] {
        // The timer is due again on every tick, so stop and free race with its next expiry.
        // Repeating the round gives that race more chances to show up.
        for(int round = 0; round < 10; round++) {
            Counter counter;
            ZarnTimer* timer = zarn_timer_alloc(count_and_signal, ZarnTimerTypePeriodic, &counter);
            ASSERT_EQ(zarn_timer_start(timer, 1), ZarnStatusOk);
            ASSERT_TRUE(counter.wait_fired());
            EXPECT_EQ(zarn_timer_stop(timer), ZarnStatusOk);
            zarn_timer_free(timer);
            // Read only after free has returned. A callback that was already under way may still
            // count before that, but none may follow.
            const int calls = counter.calls;
            fw_test_warp(10);
            zarn_timer_flush();
            EXPECT_EQ(counter.calls, calls);
        }
    });
}

// Context for a timer that frees itself. The timer is filled in after allocation, because
// allocating it already needs the address of this object.
struct SelfFreeing {
    ZarnTimer* timer;
    ZarnEventFlag* done;
};

void free_own_timer(void* context) {
    auto* self = static_cast<SelfFreeing*>(context);
    // Freed before signalling, so the flag is set only if free returned. If it waited for the
    // timer task, which is running this callback, the test's wait would time out.
    zarn_timer_free(self->timer);
    zarn_event_flag_set(self->done, kFired);
}

// In the timer task, free must not wait for the task itself.
TEST(Timer, FreeFromItsOwnCallbackDoesNotDeadlock) {
    fw_test_run([] {
        for(ZarnTimerType type : {ZarnTimerTypeOnce, ZarnTimerTypePeriodic}) {
            SCOPED_TRACE(type);
            SelfFreeing self = {nullptr, zarn_event_flag_alloc()};
            self.timer = zarn_timer_alloc(free_own_timer, type, &self);
            ASSERT_EQ(zarn_timer_start(self.timer, 1), ZarnStatusOk);
            ASSERT_EQ(zarn_event_flag_wait(self.done, kFired, ZarnFlagWaitAny, kBoundedWait), kFired);
            fw_test_warp(10);
            zarn_timer_flush();
            // The wait above cleared the flag, so a second callback during the warp would have set
            // it again. Zero shows that even the periodic type ran just once.
            EXPECT_EQ(zarn_event_flag_get(self.done), 0u);
            zarn_event_flag_free(self.done);
        }
    });
}

struct FlushFromTask {
    ZarnEventFlag* done;
};

void flush_in_timer_task(void* context, uint32_t arg) {
    // Runs in the very task a flush normally waits for. If it blocked here, the flag would never
    // be set and the bounded wait would report a timeout.
    zarn_timer_flush();
    zarn_event_flag_set(static_cast<FlushFromTask*>(context)->done, kFired);
}

TEST(Timer, FlushFromTheTimerTaskReturnsAtOnce) {
    fw_test_run([] {
        FlushFromTask task = {zarn_event_flag_alloc()};
        zarn_timer_pending_callback(flush_in_timer_task, &task, 0);
        EXPECT_EQ(zarn_event_flag_wait(task.done, kFired, ZarnFlagWaitAny, kBoundedWait), kFired);
        zarn_event_flag_free(task.done);
    });
}

struct PendedCall {
    void* context;
    uint32_t arg;
    bool in_timer_task;
};

struct PendedLog {
    std::vector<PendedCall> calls;
};

void record_pended(void* context, uint32_t arg) {
    auto* log = static_cast<PendedLog*>(context);
    // Notes whether the call runs in the kernel's timer task by comparing task handles, and
    // appends it, so the vector keeps the order in which calls ran.
    log->calls.push_back({context, arg, xTaskGetCurrentTaskHandle() == xTimerGetTimerDaemonTaskHandle()});
}

// Flush waits for everything queued before it, in order, whether queued by a thread or an interrupt.
TEST(Timer, FlushWaitsForEveryPendedCallBeforeIt) {
    fw_test_run([] {
        PendedLog log;
        // Room for 8 entries means that the three recorded calls never make the vector grow inside
        // the timer task.
        log.calls.reserve(8);
        zarn_timer_pending_callback(record_pended, &log, 1);
        run_in_isr([&log] { zarn_timer_pending_callback(record_pended, &log, 2); });
        zarn_timer_pending_callback(record_pended, &log, 3);
        // Also makes the log readable without a lock, since every recorded call has finished when
        // this returns.
        zarn_timer_flush();
        ASSERT_EQ(log.calls.size(), 3u);
        for(uint32_t index = 0; index < 3; index++) {
            // Args were pended as 1, 2, 3, so index 0 must hold 1. The middle one came from an
            // interrupt and must not overtake or fall behind the others.
            EXPECT_EQ(log.calls[index].arg, index + 1);
            EXPECT_EQ(log.calls[index].context, &log);
            EXPECT_TRUE(log.calls[index].in_timer_task);
        }
    });
}

struct PriorityCase {
    ZarnTimerThreadPriority priority;
    UBaseType_t kernel_priority;
};

// The elevated row comes first, so the loop ends with the timer task back at its normal priority
// of 2.
constexpr PriorityCase kPriorityCases[] = {
    {ZarnTimerThreadPriorityElevated, 31},
    {ZarnTimerThreadPriorityNormal, 2},
};

TEST(Timer, TimerTaskPriority) {
    fw_test_run([] {
        for(const PriorityCase& c : kPriorityCases) {
            zarn_timer_set_thread_priority(c.priority);
            EXPECT_EQ(uxTaskPriorityGet(xTimerGetTimerDaemonTaskHandle()), c.kernel_priority);
        }
    });
}

void never_called(void* context) {
    ADD_FAILURE() << "timer callback ran";
}

TEST(TimerDeath, ContractViolationsStopTheSystem) {
    // In turn: no callback, an endless wait given as the period, a null pended call, a priority
    // value outside the two used above, and a start from an interrupt. The timers here use
    // never_called, because none of them may get as far as expiring.
    const std::function<void()> bodies[] = {
        [] { zarn_timer_alloc(nullptr, ZarnTimerTypeOnce, nullptr); },
        [] { (void)zarn_timer_start(zarn_timer_alloc(never_called, ZarnTimerTypeOnce, nullptr), ZarnWaitForever); },
        [] { zarn_timer_pending_callback(nullptr, nullptr, 0); },
        [] { zarn_timer_set_thread_priority(static_cast<ZarnTimerThreadPriority>(2)); },
        [] {
            ZarnTimer* timer = zarn_timer_alloc(never_called, ZarnTimerTypeOnce, nullptr);
            run_in_isr([timer] { (void)zarn_timer_start(timer, 10); });
        },
    };
    for(const auto& body : bodies) {
        EXPECT_DEATH(fw_test_run(body), "zarn_check failed");
    }
}

} // namespace
