// Event-loop tick: a periodic callback that catches up one interval at a time.
#include "zarn/core/event_loop_i.h"

#include "zarn/core/check.h"
#include "zarn/core/kernel.h"

void zarn_event_loop_tick_set(
    ZarnEventLoop* loop,
    uint32_t interval,
    ZarnEventLoopTickCallback callback,
    void* context) {
    zarn_check(loop);
    zarn_event_loop_check_owner(loop);
    zarn_check(!callback || interval);

    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = zarn_get_tick();
}

void zarn_event_loop_process_tick(ZarnEventLoop* loop) {
    ZarnEventLoopTick& tick = loop->tick;
    if(!tick.callback || zarn_get_tick() - tick.prev_time < tick.interval) return;
    // Exactly one interval, so a late tick is followed at once by further ticks until caught up.
    tick.prev_time += tick.interval;
    tick.callback(tick.callback_context);
}

uint32_t zarn_event_loop_get_tick_wait(const ZarnEventLoop* loop) {
    const ZarnEventLoopTick& tick = loop->tick;
    if(!tick.callback) return ZarnWaitForever;
    const uint32_t elapsed = zarn_get_tick() - tick.prev_time;
    return elapsed < tick.interval ? tick.interval - elapsed : 0;
}
