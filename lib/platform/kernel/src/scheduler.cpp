// Scheduler: start and end, the tick and its warp, blocking and waking, scheduler suspension.
#include "kernel_i.h"
#include "port_sim.h"

#include <time.h>

namespace kernel {

namespace {

// Runs kernel tasks as host threads that sleep on condition variables under one state mutex. A
// blocked task waits in block_current until wake() gives it a reason, be it an event, a timeout or
// its deletion. Timeouts come from a tick thread that sleeps until the earliest timed wait ends,
// or from a warp that adds ticks at once. vTaskStartScheduler creates the idle and timer tasks,
// opens the start gate, then waits for an end request and tears everything down. The static
// helpers that touch tasks or the tick thread expect the state lock to be held already.
struct Scheduler {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // The tick counts host milliseconds since the start plus every warp; 0 start means not counting.
    std::atomic<uint64_t> start_us{0};
    std::atomic<uint64_t> warped{0};
    // Atomic because some readers, such as xTaskGetSchedulerState, do not take the state lock.
    std::atomic<SchedulerState> state{SchedulerState::NotStarted};
    bool end_requested = false;
    pthread_cond_t end_cond = PTHREAD_COND_INITIALIZER;
    pthread_cond_t start_cond = PTHREAD_COND_INITIALIZER;
    pthread_cond_t warp_cond = PTHREAD_COND_INITIALIZER;
    pthread_cond_t tick_cond;
    // The tick the tick thread sleeps until (kNoTarget: until told).
    uint64_t tick_target = 0;
    Task* tasks = nullptr;
    Task* idle = nullptr;
    Task* daemon = nullptr;
    pthread_t tick_thread{};
    bool tick_running = false;
};

constexpr uint64_t kNoTarget = UINT64_MAX;

Scheduler& make_scheduler() {
    static Scheduler scheduler;
    // tick_cond is the one condition waited on with an absolute deadline, and that deadline is
    // computed from monotonic_us, so it gets its own initialisation. The static in sched() makes
    // this run exactly once, even when several threads arrive first together.
    init_host_cond(&scheduler.tick_cond);
    return scheduler;
}

Scheduler& sched() {
    static Scheduler& scheduler = make_scheduler();
    return scheduler;
}

uint64_t tick64() {
    const uint64_t start = sched().start_us.load(std::memory_order_relaxed);
    // Whole milliseconds only: with a start at 5,000,000 us, a clock of 5,012,900 us and 100
    // warped ticks the result is 12 + 100 = 112. Before the start only warps count.
    const uint64_t elapsed = start == 0 ? 0 : (monotonic_us() - start) / 1000;
    return sched().warped.load(std::memory_order_relaxed) + elapsed;
}

// Tasks whose timed wait has run out are woken; called with the state lock held.
void wake_due_tasks(TickType_t now) {
    for(Task* task = sched().tasks; task != nullptr; task = task->next) {
        // A task that has a wake reason but whose thread has not yet run is still marked blocked;
        // skipping it keeps a timeout from overwriting an earlier event.
        if(!task->blocked || task->wake != Wake::None || !task->timed) continue;
        // Unsigned subtraction stays right across a tick wrap: with 32-bit ticks, a wait begun at
        // 0xFFFFFFF0 has lasted 0x20 ticks at 0x10. wake() leaves the task list alone, so the walk
        // can go on.
        if(TickType_t(now - task->wait_start) >= task->wait_ticks) wake(task, Wake::Timeout);
    }
}

// Ticks until the earliest timed wait ends (0 when one has ended); false when no task waits timed.
bool next_timed_wake(TickType_t now, TickType_t* ticks) {
    bool any = false;
    for(const Task* task = sched().tasks; task != nullptr; task = task->next) {
        if(!task->blocked || task->wake != Wake::None || !task->timed) continue;
        const TickType_t elapsed = now - task->wait_start;
        const TickType_t left = elapsed >= task->wait_ticks ? 0 : task->wait_ticks - elapsed;
        if(!any || left < *ticks) *ticks = left;
        any = true;
    }
    return any;
}

// Tells the tick thread about a timed wait that may end before the tick it sleeps until.
void tick_wait_changed(TickType_t ticks) {
    // With a target of 1000 and a tick of 900, a wait of 50 ends at 950 and needs a signal; one of
    // 200 does not, since the thread recomputes at 1000 anyway. kNoTarget lies above real ticks,
    // so a thread sleeping without a target is signalled.
    if(!sched().tick_running || tick64() + ticks >= sched().tick_target) return;
    pthread_cond_signal(&sched().tick_cond);
}

void advance_tick(TickType_t ticks) {
    sched().warped.fetch_add(ticks, std::memory_order_relaxed);
    wake_due_tasks(tick_now());
    // The tick thread's deadline was computed from the old warp total, so it has to work it out
    // again.
    if(sched().tick_running) pthread_cond_signal(&sched().tick_cond);
}

// The tick thread sleeps until the next timed wait ends (a timer's end is the timer task's timed
// wait): with nothing due it does not wake at all.
void* tick_thread_main(void*) {
    // Held for the whole loop; the condition waits release it while the thread sleeps.
    StateLock lock;
    while(sched().tick_running) {
        const uint64_t now = tick64();
        wake_due_tasks(TickType_t(now));
        TickType_t left = 0;
        if(!next_timed_wake(TickType_t(now), &left)) {
            sched().tick_target = kNoTarget;
            pthread_cond_wait(&sched().tick_cond, &state_mutex());
            continue;
        }
        if(left == 0) continue;
        sched().tick_target = now + left;
        // Turns the target tick back into host time by taking the warps out: start 2,000,000 us,
        // target 1500 and 1000 warped give 2,000,000 + 500 * 1000 = 2,500,000 us.
        const uint64_t due_us = sched().start_us.load(std::memory_order_relaxed) +
                                (sched().tick_target - sched().warped.load(std::memory_order_relaxed)) * 1000;
        const timespec until = {time_t(due_us / 1000000), long(due_us % 1000000) * 1000};
        // The result is ignored: after a timeout, a signal or a spurious wake-up, the loop works
        // everything out afresh.
        pthread_cond_timedwait(&sched().tick_cond, &state_mutex(), &until);
    }
    return nullptr;
}

// The idle task runs the firmware's idle hook and joins the threads of tasks that deleted
// themselves; between rounds it sleeps until another such thread is left to join.
void idle_main(void*) {
    for(;;) {
        vApplicationIdleHook();
        reap_exited_tasks();
        StateLock lock;
        // Checked again under the lock, so a thread that became ready to join after the reaping
        // above is not slept through.
        while(!reap_pending() && !current_task()->doomed) {
            pthread_cond_wait(&current_task()->host->cond, &state_mutex());
        }
        leave_if_doomed(lock);
    }
}

// The daemon counts as settled when it waits in a kernel call (or is suspended or gone), so a warp
// never waits on a callback that itself waits for something.
bool daemon_settled() {
    const Task* daemon = sched().daemon;
    if(daemon == nullptr || sched().state.load() != SchedulerState::Running) return true;
    // blocked alone is not enough: a daemon that was just woken keeps that flag until its thread
    // runs, and it still has work to do.
    return daemon->suspended || (daemon->blocked && daemon->wake == Wake::None);
}

void wait_daemon_settled() {
    while(!daemon_settled()) pthread_cond_wait(&sched().warp_cond, &state_mutex());
}

void request_end() {
    sched().end_requested = true;
    pthread_cond_broadcast(&sched().end_cond);
}

// Ends every task, stops the tick and returns the kernel to its state before the first start.
void tear_down() {
    {
        StateLock lock;
        sched().state.store(SchedulerState::Ending);
        // Once the state is no longer Running, daemon_settled is true, so a warp waiting for the
        // daemon is let go.
        pthread_cond_broadcast(&sched().warp_cond);
    }
    for(;;) {
        Task* task;
        HostBlock* host;
        {
            StateLock lock;
            task = sched().tasks;
            if(task == nullptr) break;
            // A claimed task leaves the list, so each round takes the new head until the list is
            // empty.
            host = claim_task(task);
        }
        // Runs without the state lock, because the ending thread needs that lock on its way out.
        finish_task(task, host);
    }
    reap_exited_tasks();
    {
        StateLock lock;
        sched().tick_running = false;
        pthread_cond_signal(&sched().tick_cond);
    }
    // The lock must be free here: the tick thread has to take it again to return from its wait and
    // see tick_running cleared.
    pthread_join(sched().tick_thread, nullptr);
    StateLock lock;
    timers_reset();
    sched().idle = nullptr;
    sched().daemon = nullptr;
    sched().start_us.store(0);
    sched().warped.store(0);
    sched().end_requested = false;
    sched().state.store(SchedulerState::NotStarted);
}

} // namespace

pthread_mutex_t& state_mutex() {
    return sched().mutex;
}

SchedulerState scheduler_state() {
    return sched().state.load();
}

TickType_t tick_now() {
    return TickType_t(tick64());
}

Task* current_task() {
    return context().task;
}

Task* idle_task() {
    return sched().idle;
}

Task* daemon_task() {
    return sched().daemon;
}

Task* first_task() {
    return sched().tasks;
}

void link_task(Task* task) {
    Task* last = sched().tasks;
    while(last != nullptr && last->next != nullptr) last = last->next;
    task->prev = last;
    task->next = nullptr;
    if(last != nullptr) last->next = task;
    else sched().tasks = task;
}

void forget_task(Task* task) {
    if(sched().idle == task) sched().idle = nullptr;
    if(sched().daemon == task) {
        sched().daemon = nullptr;
        // With no daemon left, a warp has nothing to wait for and must check again.
        notify_warp_waiters();
    }
}

void unlink_task(Task* task) {
    // The comparison with the head protects the list when the task is not linked: its null prev
    // then does not replace the head.
    if(task->prev != nullptr) task->prev->next = task->next;
    else if(sched().tasks == task) sched().tasks = task->next;
    if(task->next != nullptr) task->next->prev = task->prev;
    task->prev = task->next = nullptr;
}

void wait_for_start(StateLock& lock) {
    Task* self = current_task();
    while(scheduler_state() != SchedulerState::Running && !self->doomed) {
        pthread_cond_wait(&sched().start_cond, &state_mutex());
    }
    leave_if_doomed(lock);
}

void release_gate() {
    // Also reaches tasks marked doomed before the start, which wake in wait_for_start and leave
    // instead of running.
    pthread_cond_broadcast(&sched().start_cond);
}

void notify_warp_waiters() {
    pthread_cond_broadcast(&sched().warp_cond);
}

void WaitList::insert(Task* task) {
    // Searches from the tail and passes only strictly lower priorities, so equals keep their
    // arrival order. In a list of 5, 3, 3 a new 3 goes last and a new 4 goes right after the 5.
    Task* after = tail;
    while(after != nullptr && after->priority < task->priority) after = after->wait_prev;
    task->wait_prev = after;
    task->wait_next = after != nullptr ? after->wait_next : head;
    if(task->wait_next != nullptr) task->wait_next->wait_prev = task;
    else tail = task;
    if(after != nullptr) after->wait_next = task;
    else head = task;
    task->wait_list = this;
}

void WaitList::remove(Task* task) {
    if(task->wait_prev != nullptr) task->wait_prev->wait_next = task->wait_next;
    else head = task->wait_next;
    if(task->wait_next != nullptr) task->wait_next->wait_prev = task->wait_prev;
    else tail = task->wait_prev;
    task->wait_prev = task->wait_next = nullptr;
    // wake() uses this null to tell that the task is on no list, so it is not removed twice.
    task->wait_list = nullptr;
}

TickType_t Deadline::remaining(TickType_t now) const {
    // An endless wait never counts down. Otherwise start 100 and ticks 50 leave 20 at tick 130 and
    // 0 from tick 150 on.
    if(ticks == portMAX_DELAY) return portMAX_DELAY;
    TickType_t elapsed = now - start;
    return elapsed >= ticks ? 0 : ticks - elapsed;
}

Deadline deadline_from_now(TickType_t ticks) {
    return Deadline{tick_now(), ticks};
}

void assert_may_wait(TickType_t ticks) {
    if(ticks == 0) return;
    // A suspended scheduler means this thread holds the global lock, which it must not keep while
    // it sleeps. Zero ticks never sleep and pass.
    configASSERT(context().suspend_depth == 0);
}

void note_woken(const Task* task, BaseType_t* woken) {
    if(woken == nullptr) return;
    const Task* self = current_task();
    // Only ever sets pdTRUE, so the caller must start from pdFALSE and may collect the result over
    // several calls. Outside a task there is no priority to compare, and every wake is reported.
    if(self == nullptr || task->priority > self->priority) *woken = pdTRUE;
}

void wake(Task* task, Wake reason) {
    // Unlinking happens here and not in the woken thread, so the next waker already finds the next
    // waiter at the head. The blocked flag is left for the woken thread to clear.
    if(task->wait_list != nullptr) task->wait_list->remove(task);
    task->wake = reason;
    task->timed = false;
    pthread_cond_signal(&task->host->cond);
}

void wake_first(WaitList& list, BaseType_t* woken) {
    if(list.empty()) return;
    Task* task = list.head;
    wake(task, Wake::Event);
    note_woken(task, woken);
}

void leave_thread(StateLock& lock, HostBlock* host) {
    configASSERT(context().global_depth == 0);
    // longjmp jumps past the guard's destructor, so the mutex must be unlocked first or every
    // other kernel thread would stall.
    lock.release();
    longjmp(host->exit_point, 1);
}

void exit_current(StateLock& lock) {
    leave_thread(lock, current_task()->host);
}

void leave_if_doomed(StateLock& lock) {
    Task* self = current_task();
    if(self != nullptr && self->doomed) exit_current(lock);
}

void park_if_suspended(StateLock& lock) {
    Task* self = current_task();
    if(self == nullptr) return;
    while(self->suspended && !self->doomed) {
        // A suspended daemon counts as settled, which may be what a warp is waiting for.
        if(self == sched().daemon) notify_warp_waiters();
        pthread_cond_wait(&self->host->cond, &state_mutex());
    }
    leave_if_doomed(lock);
}

Wake block_current(StateLock& lock, WaitList* list, TickType_t ticks, Task* holder) {
    Task* self = current_task();
    const ThreadContext& ctx = context();
    configASSERT(self != nullptr);
    configASSERT(ctx.isr_depth == 0 && ctx.global_depth == 0);
    configASSERT(ticks != 0);
    leave_if_doomed(lock);
    park_if_suspended(lock);
    // Cleared before the task joins a list, so a reason left from an earlier wait cannot end this
    // one.
    self->wake = Wake::None;
    self->blocked = true;
    self->timed = ticks != portMAX_DELAY;
    self->wait_start = tick_now();
    self->wait_ticks = ticks;
    if(list != nullptr) list->insert(self);
    // Comes after the insert, because the holder's new priority is computed from the waiters now
    // on the list.
    if(holder != nullptr) update_priority(holder);
    if(self == sched().daemon) notify_warp_waiters();
    if(self->timed) tick_wait_changed(ticks);
    // A task woken while suspended keeps its reason and sleeps on until it is resumed; deletion
    // gets through even then.
    while(self->wake != Wake::Deleted && (self->wake == Wake::None || self->suspended)) {
        pthread_cond_wait(&self->host->cond, &state_mutex());
    }
    self->blocked = false;
    if(self->wake == Wake::Deleted) exit_current(lock);
    return self->wake;
}

} // namespace kernel

using namespace kernel;

extern "C" {

void vTaskStartScheduler(void) {
    configASSERT(current_task() == nullptr);
    configASSERT(scheduler_state() == SchedulerState::NotStarted);

    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetIdleTaskMemory(&tcb, &stack, &depth);
    TaskHandle_t idle = xTaskCreateStatic(idle_main, "(-_-)", depth, nullptr, tskIDLE_PRIORITY, stack, tcb);
    configASSERT(idle != nullptr);
    TaskHandle_t daemon = create_timer_task();

    StateLock lock;
    sched().idle = task_from_handle(idle);
    sched().daemon = task_from_handle(daemon);
    // Warps made before the start are dropped, so the tick begins at 0.
    sched().warped.store(0);
    sched().start_us.store(monotonic_us());
    sched().tick_running = true;
    sched().tick_target = kNoTarget;
    vPortSimHostEnter();
    // The new thread first needs the state lock, so it does no work until the wait below releases
    // it. By then the state is Running.
    int created = pthread_create(&sched().tick_thread, nullptr, tick_thread_main, nullptr);
    vPortSimHostExit();
    configASSERT(created == 0);
    sched().state.store(SchedulerState::Running);
    pthread_cond_broadcast(&sched().start_cond);
    while(!sched().end_requested) pthread_cond_wait(&sched().end_cond, &state_mutex());
    // tear_down takes the lock itself, and the mutex is not recursive.
    lock.release();
    tear_down();
}

void vTaskEndScheduler(void) {
    StateLock lock;
    if(scheduler_state() != SchedulerState::Running) return;
    request_end();
    Task* self = current_task();
    // A caller that is not a task simply returns, while the thread inside vTaskStartScheduler does
    // the teardown.
    if(self != nullptr) {
        self->doomed = true;
        exit_current(lock);
    }
}

void vTaskSuspendAll(void) {
    // Keeps the global lock until the matching xTaskResumeAll; calls nest through suspend_depth.
    global_lock();
    context().suspend_depth++;
}

BaseType_t xTaskResumeAll(void) {
    configASSERT(context().suspend_depth > 0);
    context().suspend_depth--;
    global_unlock();
    return pdFALSE;
}

// Only the thread that suspended the scheduler can observe it suspended: on one core nothing else
// would be running.
BaseType_t xTaskGetSchedulerState(void) {
    if(scheduler_state() == SchedulerState::NotStarted) return taskSCHEDULER_NOT_STARTED;
    return context().suspend_depth > 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

TickType_t xTaskGetTickCount(void) {
    return tick_now();
}

TickType_t xTaskGetTickCountFromISR(void) {
    return tick_now();
}

uint32_t ulPortSimRunTimeCounter(void) {
    if(scheduler_state() == SchedulerState::NotStarted) return 0;
    // Real microseconds, which warps do not move; the 32-bit value wraps after about 71 minutes.
    return uint32_t(monotonic_us() - sched().start_us.load());
}

void vTaskDelay(TickType_t xTicksToDelay) {
    if(xTicksToDelay == 0) {
        taskYIELD();
        return;
    }
    assert_may_wait(xTicksToDelay);
    StateLock lock;
    block_current(lock, nullptr, xTicksToDelay);
}

BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement) {
    configASSERT(pxPreviousWakeTime != nullptr);
    configASSERT(xTimeIncrement > 0);
    assert_may_wait(xTimeIncrement);
    StateLock lock;
    TickType_t now = tick_now();
    TickType_t previous = *pxPreviousWakeTime;
    TickType_t wake_time = previous + xTimeIncrement;
    bool should_delay;
    // The tick has wrapped since the previous wake, so the wake time lies ahead only if it wrapped
    // too and is still above now. Previous 0xFFFFFFF0 plus 0x20 gives 0x10; at tick 5 that leaves
    // 11 ticks.
    if(now < previous) {
        should_delay = wake_time < previous && wake_time > now;
    } else {
        // Without a wrap of now, a wrapped wake time is always ahead. Previous 100 plus 50 gives
        // 150: at 120 the task waits 30 ticks, at 160 it returns pdFALSE, though the stored time
        // still moves to 150.
        should_delay = wake_time < previous || wake_time > now;
    }
    *pxPreviousWakeTime = wake_time;
    if(!should_delay) return pdFALSE;
    block_current(lock, nullptr, wake_time - now);
    return pdTRUE;
}

void vPortSimTickWarp(uint32_t ticks) {
    StateLock lock;
    const ThreadContext& ctx = context();
    // Stepping from one timer expiry to the next needs the timer task to run meanwhile, which it
    // cannot while the caller is the timer task or holds the global lock.
    bool stepping = scheduler_state() == SchedulerState::Running && ctx.global_depth == 0 &&
                    ctx.isr_depth == 0 && (current_task() == nullptr || current_task() != sched().daemon);
    TickType_t left = ticks;
    for(;;) {
        if(stepping) {
            // Also runs after the last step, before the exit check, so callbacks released by that
            // step finish before the call returns. The wait gives up the lock, hence the fresh
            // look at the state.
            wait_daemon_settled();
            stepping = scheduler_state() == SchedulerState::Running;
        }
        if(left == 0) break;
        TickType_t step = left;
        TickType_t due;
        if(stepping && daemon_idle() && timers_next_due(tick_now(), &due)) {
            if(due == 0) {
                // Due but not yet seen by the timer task: let it run, unless it cannot be woken.
                wake_due_tasks(tick_now());
                // Still settled after the wake means the daemon cannot react, for example because
                // it is suspended. The rest is then advanced in one step instead of looping
                // forever.
                if(daemon_settled()) stepping = false;
                continue;
            }
            // Stops at each expiry: a warp of 100 with one timer reloading every 30 goes 30, 30,
            // 30, 10.
            if(due < step) step = due;
        }
        advance_tick(step);
        left -= step;
    }
}

BaseType_t xPortSimTasksQuiet(TickType_t horizon) {
    StateLock lock;
    if(scheduler_state() != SchedulerState::Running) return pdFALSE;
    const TickType_t now = tick_now();
    for(const Task* task = sched().tasks; task != nullptr; task = task->next) {
        if(task == sched().idle || task->suspended) continue;
        // Neither blocked nor still without a wake reason means the task can run now.
        if(!task->blocked || task->wake != Wake::None) return pdFALSE;
        // A wait of 50 ticks that began 40 ago is not quiet for a horizon of 10, since 40 + 10
        // reaches 50.
        if(task->timed && TickType_t(now - task->wait_start) + horizon >= task->wait_ticks) return pdFALSE;
    }
    TickType_t due;
    return timers_next_due(now, &due) && due <= horizon ? pdFALSE : pdTRUE;
}

} // extern "C"
