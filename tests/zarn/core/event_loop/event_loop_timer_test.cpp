// Event-loop timers and tick: ordering, skipped periods, coalesced requests, catch-up, checks.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/event_loop/loop_helpers.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/event_loop_timer.h"
#include "zarn/core/kernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks an event loop's timers and tick by letting callbacks record what they see in probe
// structs owned by the test. The tests arm timers or the tick, run the loop until a callback stops
// it, and read the probes once the run has returned. Where lateness matters, a pended callback
// jumps the clock forward before the loop first handles the timer or tick. Timers are freed before
// their loop, because freeing a loop that still has a started timer stops the system. The last
// test runs such misuse in death-test children.
struct OrderProbe {
    ZarnEventLoop* loop;
    std::vector<int>* fired;
    int index;
    size_t stop_after;
};

// Stops the loop once the shared list holds stop_after entries, which the test sets to the number
// of timers. If one timer failed to fire, the loop would keep waiting rather than end with a short
// list.
void record_order(void* context) {
    auto* probe = static_cast<OrderProbe*>(context);
    probe->fired->push_back(probe->index);
    if(probe->fired->size() == probe->stop_after) {
        zarn_event_loop_stop(probe->loop);
    }
}

// The order field holds indices into intervals, in firing sequence. For {20, 10, 20, 10}, timers 1
// and 3 are due at 10 and fire first, then 0 and 2 at 20.
struct OrderCase {
    std::vector<uint32_t> intervals;
    std::vector<int> order;
};

const OrderCase kOrderCases[] = {
    {{10, 10, 10}, {0, 1, 2}},
    {{30, 10, 20}, {1, 2, 0}},
    {{20, 10, 20, 10}, {1, 3, 0, 2}},
};

// Timers started in one pass fire by interval, and in start order among equal intervals.
TEST(EventLoopTimer, FireByRemainingTimeThenStartOrder) {
    fw_test_run([] {
        for(const OrderCase& c : kOrderCases) {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            std::vector<int> fired;
            std::vector<OrderProbe> probes;
            std::vector<ZarnEventLoopTimer*> timers;
            // Each timer keeps a pointer to its probe as context, so the vector must not
            // reallocate while probes are being added.
            probes.reserve(c.intervals.size());
            for(size_t index = 0; index < c.intervals.size(); index++) {
                probes.push_back({loop, &fired, static_cast<int>(index), c.intervals.size()});
                timers.push_back(zarn_event_loop_timer_alloc(loop, record_order, ZarnTimerTypeOnce, &probes.back()));
                zarn_event_loop_timer_start(timers.back(), c.intervals[index]);
            }
            zarn_event_loop_run(loop);
            EXPECT_EQ(fired, c.order);
            for(ZarnEventLoopTimer* timer : timers) {
                EXPECT_FALSE(zarn_event_loop_timer_is_running(timer));
                zarn_event_loop_timer_free(timer);
            }
            zarn_event_loop_free(loop);
        }
    });
}

// The tick fields hold absolute ticks. The test compares their difference, so the tick at which it
// happened to begin does not matter.
struct PeriodicProbe {
    ZarnEventLoop* loop;
    ZarnEventLoopTimer* timer;
    uint32_t started_at;
    uint32_t fired;
    uint32_t next_due;
};

// Reads "now" and the remaining time within one tick, so they describe the same moment.
uint32_t due_tick(const ZarnEventLoopTimer* timer) {
    for(;;) {
        // If the tick moves between the two reads, the sum is off by one: a timer due at 110, with
        // before read at 100 and the remaining 9 read at 101, would give 109. Such a pass is
        // repeated.
        const uint32_t before = zarn_get_tick();
        const uint32_t remaining = zarn_event_loop_timer_get_remaining_time(timer);
        if(zarn_get_tick() == before) return before + remaining;
    }
}

void jump_35_ticks(void* context) {
    auto* probe = static_cast<PeriodicProbe*>(context);
    // The start tick is worked out as due time minus interval, and this has to happen before the
    // jump, while the first period is still running.
    probe->started_at = due_tick(probe->timer) - zarn_event_loop_timer_get_interval(probe->timer);
    fw_test_warp(35);
}

void record_periodic(void* context) {
    auto* probe = static_cast<PeriodicProbe*>(context);
    probe->fired++;
    probe->next_due = due_tick(probe->timer);
    zarn_event_loop_stop(probe->loop);
}

// Started at tick 0 with interval 10 and first processed at tick 35: one call, next due at 40.
TEST(EventLoopTimer, PeriodicTimerSkipsMissedPeriods) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        PeriodicProbe probe = {loop, nullptr, 0, 0, 0};
        probe.timer = zarn_event_loop_timer_alloc(loop, record_periodic, ZarnTimerTypePeriodic, &probe);
        zarn_event_loop_timer_start(probe.timer, 10);
        zarn_event_loop_pend_callback(loop, jump_35_ticks, &probe);
        zarn_event_loop_run(loop);
        EXPECT_EQ(probe.fired, 1u);
        // Counting a full interval from the late call at 35 would give 45. The expected 40 shows
        // that the schedule stays on multiples of 10 from the start.
        EXPECT_EQ(probe.next_due - probe.started_at, 40u);
        EXPECT_TRUE(zarn_event_loop_timer_is_running(probe.timer));
        zarn_event_loop_timer_free(probe.timer);
        zarn_event_loop_free(loop);
    });
}

struct CoalesceProbe {
    ZarnEventLoopTimer* timer;
    int fired;
};

void count_fire(void* context) {
    static_cast<CoalesceProbe*>(context)->fired++;
}

// Makes both requests inside one callback, so the loop cannot process the start before the stop
// replaces it.
void start_then_stop(void* context) {
    auto* probe = static_cast<CoalesceProbe*>(context);
    zarn_event_loop_timer_start(probe->timer, 1);
    zarn_event_loop_timer_stop(probe->timer);
}

TEST(EventLoopTimer, LastRequestBeforeProcessingWins) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        CoalesceProbe probe = {nullptr, 0};
        probe.timer = zarn_event_loop_timer_alloc(loop, count_fire, ZarnTimerTypePeriodic, &probe);
        zarn_event_loop_pend_callback(loop, start_then_stop, &probe);
        // The guard ends the run after 30 ticks. With an interval of 1, a start that had survived
        // would have fired well before that.
        const GuardedRun run(loop, 30);
        EXPECT_TRUE(run.expired());
        EXPECT_EQ(probe.fired, 0);
        EXPECT_FALSE(zarn_event_loop_timer_is_running(probe.timer));

        // The opposite order, requested outside a run: the later start must win, and run_pending
        // gives the loop the pass it needs to handle it.
        zarn_event_loop_timer_stop(probe.timer);
        zarn_event_loop_timer_start(probe.timer, 25);
        run_pending(loop);
        EXPECT_TRUE(zarn_event_loop_timer_is_running(probe.timer));
        EXPECT_EQ(zarn_event_loop_timer_get_interval(probe.timer), 25u);
        zarn_event_loop_timer_free(probe.timer);
        zarn_event_loop_free(loop);
    });
}

struct TickProbe {
    ZarnEventLoop* loop;
    uint32_t started_at;
    std::vector<uint32_t> ticks;
};

void jump_9500_ticks(void* context) {
    static_cast<TickProbe*>(context)->started_at = zarn_get_tick();
    fw_test_warp(9500);
}

void record_tick(void* context) {
    auto* probe = static_cast<TickProbe*>(context);
    probe->ticks.push_back(zarn_get_tick());
    // A jump of 9500 ticks at an interval of 1000 leaves nine whole intervals overdue, so the loop
    // stops at the ninth call.
    if(probe->ticks.size() == 9) zarn_event_loop_stop(probe->loop);
}

// Late ticks follow each other at once until caught up, one interval at a time.
TEST(EventLoopTimer, TickCatchesUpOneIntervalAtATime) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        TickProbe probe = {loop, 0, {}};
        probe.ticks.reserve(16);
        zarn_event_loop_tick_set(loop, 1000, record_tick, &probe);
        zarn_event_loop_pend_callback(loop, jump_9500_ticks, &probe);
        zarn_event_loop_run(loop);
        ASSERT_EQ(probe.ticks.size(), 9u);
        // The ninth tick falls due at 9000, already past after the jump, so no waiting is needed.
        // Had the interval been restarted from the late call, the second tick alone would come
        // near 10500.
        EXPECT_LT(probe.ticks.back() - probe.started_at, 10000u);
        zarn_event_loop_tick_set(loop, 0, nullptr, nullptr);
        zarn_event_loop_free(loop);
    });
}

void ignore(void* context) {}

TEST(EventLoopTimerDeath, ContractViolationsStopTheSystem) {
    // Each body breaks one rule: starting a freed timer, freeing a timer twice, freeing a loop
    // whose timer was started but not yet processed, passing no callback, and passing a timer type
    // cast from 2.
    const std::function<void()> bodies[] = {
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnEventLoopTimer* timer = zarn_event_loop_timer_alloc(loop, ignore, ZarnTimerTypeOnce, nullptr);
            zarn_event_loop_timer_free(timer);
            zarn_event_loop_timer_start(timer, 1);
        },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnEventLoopTimer* timer = zarn_event_loop_timer_alloc(loop, ignore, ZarnTimerTypeOnce, nullptr);
            zarn_event_loop_timer_free(timer);
            zarn_event_loop_timer_free(timer);
        },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnEventLoopTimer* timer = zarn_event_loop_timer_alloc(loop, ignore, ZarnTimerTypeOnce, nullptr);
            zarn_event_loop_timer_start(timer, 10);
            zarn_event_loop_free(loop);
        },
        [] { zarn_event_loop_timer_alloc(zarn_event_loop_alloc(), nullptr, ZarnTimerTypeOnce, nullptr); },
        [] {
            zarn_event_loop_timer_alloc(
                zarn_event_loop_alloc(), ignore, static_cast<ZarnTimerType>(2), nullptr);
        },
    };
    for(const auto& body : bodies) {
        EXPECT_DEATH(fw_test_run(body), "zarn_check failed");
    }
}

} // namespace
