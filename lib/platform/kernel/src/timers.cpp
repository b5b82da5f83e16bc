// Timer task: one FIFO command queue for timer commands and pended calls; callbacks in expiry order.
#include "kernel_i.h"
#include "queue.h"
#include "timers.h"

namespace kernel {

namespace {

// Runs software timers on one dedicated task. API calls do not start or stop a timer themselves:
// they queue a Command, and daemon_main takes commands one at a time and applies them in process.
// Between commands it runs the callbacks of due timers and sleeps until the next expiry or
// command. Active timers form an unsorted doubly linked list in TimerService, changed under the
// state lock, while callbacks and pended calls run without it. A successful API call therefore
// means that the command was queued, not that it has taken effect.
struct Timer {
    static constexpr uint32_t kLive = 0x71AE71AEu;

    uint32_t magic = kLive;
    const char* name = nullptr;
    TickType_t period = 0;
    bool auto_reload = false;
    void* id = nullptr;
    TimerCallbackFunction_t callback = nullptr;
    // Daemon state, under the state lock.
    bool active = false;
    TickType_t start = 0;
    uint64_t order = 0;
    Timer* prev = nullptr;
    Timer* next = nullptr;
};

// Shares the id field with the timer commands, so it must stay outside the range from
// tmrCOMMAND_START to tmrCOMMAND_DELETE.
constexpr BaseType_t kPendCall = 0;

// Copied by value through the queue. Timer commands fill timer and value; pended calls fill
// function and the two parameters.
struct Command {
    BaseType_t id;
    Timer* timer;
    TickType_t value;
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

struct TimerService {
    StaticQueue_t queue_block;
    uint8_t queue_items[configTIMER_QUEUE_LENGTH * sizeof(Command)];
    QueueHandle_t queue = nullptr;
    Timer* active = nullptr;
    uint64_t next_order = 0;
    bool idle = false;

    TimerService() { reset(); }

    // Rebuilds the queue in the same storage, which drops commands still waiting. Timers stay
    // usable but become inactive; their stale links do no harm, because activate overwrites both.
    void reset() {
        queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command), queue_items, &queue_block);
        for(Timer* timer = active; timer != nullptr; timer = timer->next) timer->active = false;
        active = nullptr;
        next_order = 0;
        idle = false;
    }
};

TimerService& service() {
    // Built on first use, so the queue exists no matter which timer function is called first.
    static TimerService timers;
    return timers;
}

Timer* timer_from(TimerHandle_t handle) {
    auto* timer = reinterpret_cast<Timer*>(handle);
    configASSERT(timer != nullptr && timer->magic == Timer::kLive);
    return timer;
}

// Ticks until the timer falls due; negative when it is overdue.
int64_t distance(const Timer* timer, TickType_t now) {
    // The unsigned subtraction gives the right elapsed time even after the tick counter wraps.
    // With 32-bit ticks, start 0xFFFFFFF0 and now 0x10, 32 ticks have passed, so a period of 100
    // leaves 68. The signed 64-bit result can go negative: 130 ticks elapsed gives -30.
    return int64_t(timer->period) - int64_t(TickType_t(now - timer->start));
}

// The timer must not be in the list already, or its old neighbours would keep links to it. The
// caller holds the state lock.
void activate(Timer* timer) {
    TimerService& timers = service();
    timer->active = true;
    timer->order = timers.next_order++;
    timer->prev = nullptr;
    timer->next = timers.active;
    if(timer->next != nullptr) timer->next->prev = timer;
    timers.active = timer;
}

void deactivate(Timer* timer) {
    // Makes the call harmless for a timer that is not in the list.
    if(!timer->active) return;
    TimerService& timers = service();
    if(timer->prev != nullptr) timer->prev->next = timer->next;
    else timers.active = timer->next;
    if(timer->next != nullptr) timer->next->prev = timer->prev;
    timer->prev = timer->next = nullptr;
    timer->active = false;
}

// The active timer that falls due first; among equal expiries the one started first.
Timer* earliest(TickType_t now) {
    Timer* best = nullptr;
    for(Timer* timer = service().active; timer != nullptr; timer = timer->next) {
        if(best == nullptr) {
            best = timer;
            continue;
        }
        int64_t a = distance(timer, now);
        int64_t b = distance(best, now);
        // New timers go to the front of the list, so list order alone would favour the latest; the
        // order number settles ties for the one activated first.
        if(a < b || (a == b && timer->order < best->order)) best = timer;
    }
    return best;
}

// Handles one timer per round and reads the tick afresh each time, so timers that fall due during
// a callback are run as well.
void run_due_timers() {
    for(;;) {
        Timer* timer;
        {
            StateLock lock;
            timer = earliest(tick_now());
            if(timer == nullptr || distance(timer, tick_now()) > 0) return;
            deactivate(timer);
            if(timer->auto_reload) {
                // Advancing from the planned start instead of the current tick avoids drift and
                // makes up missed periods. With period 10, start 0 and now 35, the callback runs
                // three times, start ends at 30 and the next expiry is 5 ticks away.
                timer->start += timer->period;
                activate(timer);
            }
        }
        // Called without the state lock, so a callback can use functions that take it. By now an
        // auto-reload timer is active again, while a one-shot timer is inactive.
        if(timer->callback != nullptr) timer->callback(reinterpret_cast<TimerHandle_t>(timer));
    }
}

void process(const Command& command) {
    // Pended calls carry no timer, so they are handled before anything touches command.timer, and
    // outside the lock.
    if(command.id == kPendCall) {
        command.function(command.parameter1, command.parameter2);
        return;
    }
    StateLock lock;
    Timer* timer = command.timer;
    // Each timer command begins by unlinking: a restart cannot link the timer twice, and a deleted
    // timer does not remain in the list.
    deactivate(timer);
    switch(command.id) {
    case tmrCOMMAND_START:
    case tmrCOMMAND_RESET:
        // The start tick comes with the command, so time spent in the queue does not postpone the
        // expiry.
        timer->start = command.value;
        activate(timer);
        break;
    case tmrCOMMAND_CHANGE_PERIOD:
        timer->period = command.value;
        // A new period counts from the moment the command is processed, unlike a start or reset.
        timer->start = tick_now();
        activate(timer);
        break;
    case tmrCOMMAND_DELETE:
        timer->magic = 0;
        timer->~Timer();
        break;
    // Stopping ends up here, as the deactivation above is all it needs.
    default:
        break;
    }
}

void daemon_main(void*) {
    TimerService& timers = service();
    for(;;) {
        run_due_timers();
        Deadline deadline;
        {
            StateLock lock;
            TickType_t now = tick_now();
            Timer* next = earliest(now);
            deadline = Deadline{now, next == nullptr ? portMAX_DELAY : TickType_t(distance(next, now))};
            timers.idle = true;
        }
        Command command;
        // Zero ticks means a timer is due right now, so the queue is left alone and the loop
        // returns to run the timer first.
        BaseType_t received = deadline.ticks == 0 ? pdFAIL : queue_receive_until(timers.queue, &command, deadline);
        {
            StateLock lock;
            // Cleared before the command is processed, so daemon_idle reports false while commands
            // and callbacks run.
            timers.idle = false;
        }
        if(received == pdPASS) process(command);
    }
}

BaseType_t queue_command(const Command& command, TickType_t ticks) {
    // Without a running scheduler the timer task cannot drain the queue, so a full queue fails at
    // once instead of waiting.
    if(scheduler_state() != SchedulerState::Running) ticks = 0;
    return xQueueSendToBack(service().queue, &command, ticks);
}

} // namespace

void timers_reset() {
    service().reset();
}

// Takes no lock, so the caller must hold the state lock while the list is walked. An overdue timer
// yields 0 ticks; with no active timer the result is false and *ticks is left unchanged.
bool timers_next_due(TickType_t now, TickType_t* ticks) {
    Timer* next = earliest(now);
    if(next == nullptr) return false;
    int64_t left = distance(next, now);
    *ticks = left > 0 ? TickType_t(left) : 0;
    return true;
}

bool daemon_idle() {
    return service().idle;
}

TaskHandle_t create_timer_task() {
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    // The application provides the memory for the timer task's control block and stack.
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    TaskHandle_t daemon =
        xTaskCreateStatic(daemon_main, "TimersSrv", depth, nullptr, configTIMER_TASK_PRIORITY, stack, tcb);
    configASSERT(daemon != nullptr);
    return daemon;
}

} // namespace kernel

using namespace kernel;

extern "C" {

TimerHandle_t xTimerCreateStatic(
    const char* pcTimerName,
    TickType_t xTimerPeriodInTicks,
    BaseType_t xAutoReload,
    void* pvTimerID,
    TimerCallbackFunction_t pxCallbackFunction,
    StaticTimer_t* pxTimerBuffer) {
    static_assert(sizeof(Timer) <= sizeof(StaticTimer_t), "StaticTimer_t too small");
    configASSERT(xTimerPeriodInTicks > 0);
    configASSERT(pxTimerBuffer != nullptr);
    // Makes sure the command queue exists before a timer can be used.
    service();
    auto* timer = new(pxTimerBuffer) Timer;
    timer->name = pcTimerName;
    timer->period = xTimerPeriodInTicks;
    timer->auto_reload = xAutoReload != pdFALSE;
    timer->id = pvTimerID;
    timer->callback = pxCallbackFunction;
    // The new timer is inactive until a start, reset or period change is processed.
    return reinterpret_cast<TimerHandle_t>(timer);
}

BaseType_t xTimerGenericCommand(
    TimerHandle_t xTimer,
    BaseType_t xCommandID,
    TickType_t xOptionalValue,
    BaseType_t* pxHigherPriorityTaskWoken,
    TickType_t xTicksToWait) {
    // A non-null woken pointer selects the interrupt variant, which does not wait; xTicksToWait is
    // then ignored.
    if(pxHigherPriorityTaskWoken != nullptr) {
        return xTimerGenericCommandFromISR(xTimer, xCommandID, xOptionalValue, pxHigherPriorityTaskWoken);
    }
    Timer* timer = timer_from(xTimer);
    configASSERT(xCommandID >= tmrCOMMAND_START && xCommandID <= tmrCOMMAND_DELETE);
    // With a period of 0, an auto-reload timer would stay due forever and run_due_timers would
    // never return.
    configASSERT(xCommandID != tmrCOMMAND_CHANGE_PERIOD || xOptionalValue > 0);
    return queue_command(Command{xCommandID, timer, xOptionalValue, nullptr, nullptr, 0}, xTicksToWait);
}

BaseType_t xTimerGenericCommandFromISR(
    TimerHandle_t xTimer,
    BaseType_t xCommandID,
    TickType_t xOptionalValue,
    BaseType_t* pxHigherPriorityTaskWoken) {
    Timer* timer = timer_from(xTimer);
    configASSERT(xCommandID >= tmrCOMMAND_START && xCommandID <= tmrCOMMAND_DELETE);
    configASSERT(xCommandID != tmrCOMMAND_CHANGE_PERIOD || xOptionalValue > 0);
    Command command{xCommandID, timer, xOptionalValue, nullptr, nullptr, 0};
    return xQueueSendToBackFromISR(service().queue, &command, pxHigherPriorityTaskWoken);
}

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    Timer* timer = timer_from(xTimer);
    StateLock lock;
    return timer->active ? pdTRUE : pdFALSE;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    Timer* timer = timer_from(xTimer);
    StateLock lock;
    // The sum wraps like the tick counter. It reflects the last processed command, not one still
    // queued.
    return timer->start + timer->period;
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    Timer* timer = timer_from(xTimer);
    StateLock lock;
    return timer->period;
}

const char* pcTimerGetName(TimerHandle_t xTimer) {
    // Needs no lock, because the name is not changed after creation.
    return timer_from(xTimer)->name;
}

void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    Timer* timer = timer_from(xTimer);
    StateLock lock;
    return timer->id;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    Timer* timer = timer_from(xTimer);
    StateLock lock;
    timer->id = pvNewID;
}

BaseType_t xTimerPendFunctionCall(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    TickType_t xTicksToWait) {
    configASSERT(xFunctionToPend != nullptr);
    // The function runs on the timer task, in turn with queued timer commands, so a slow one
    // delays timer callbacks too.
    return queue_command(Command{kPendCall, nullptr, 0, xFunctionToPend, pvParameter1, ulParameter2}, xTicksToWait);
}

BaseType_t xTimerPendFunctionCallFromISR(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(xFunctionToPend != nullptr);
    Command command{kPendCall, nullptr, 0, xFunctionToPend, pvParameter1, ulParameter2};
    return xQueueSendToBackFromISR(service().queue, &command, pxHigherPriorityTaskWoken);
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    StateLock lock;
    return reinterpret_cast<TaskHandle_t>(daemon_task());
}

} // extern "C"
