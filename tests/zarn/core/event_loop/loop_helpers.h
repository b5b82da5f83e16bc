// Test helpers for event loops: call recorders and ways to end a run.
#pragma once

#include "zarn/core/event_loop.h"
#include "zarn/core/event_loop_timer.h"

#include <string>
#include <vector>

// Callback that stops the loop passed as context.
inline void stop_loop(void* context) {
    zarn_event_loop_stop(static_cast<ZarnEventLoop*>(context));
}

// Runs the loop until it has handled every wake-up pending now and whatever they lead to, except
// timers and the tick: the pended stop comes after every queued item has had its turn.
inline void run_pending(ZarnEventLoop* loop) {
    zarn_event_loop_pend_callback(loop, stop_loop, loop);
    zarn_event_loop_run(loop);
}

// Runs the loop for at most `ticks`: a guard timer stops it should nothing else.
class GuardedRun {
public:
    GuardedRun(ZarnEventLoop* loop, uint32_t ticks) : loop_(loop) {
        guard_ = zarn_event_loop_timer_alloc(loop, expire, ZarnTimerTypeOnce, this);
        zarn_event_loop_timer_start(guard_, ticks);
        zarn_event_loop_run(loop);
        zarn_event_loop_timer_stop(guard_);
        zarn_event_loop_timer_free(guard_);
    }
    bool expired() const { return expired_; }

private:
    static void expire(void* context) {
        auto* self = static_cast<GuardedRun*>(context);
        self->expired_ = true;
        zarn_event_loop_stop(self->loop_);
    }

    ZarnEventLoop* loop_;
    ZarnEventLoopTimer* guard_ = nullptr;
    bool expired_ = false;
};

// Ordered record of the callbacks that ran.
struct CallLog {
    std::vector<std::string> entries;
    void add(const std::string& entry) { entries.push_back(entry); }
};
