// Kernel internals shared by the object kinds: task blocks, wait lists, the state lock, thread context.
#pragma once

#include "FreeRTOS.h"
#include "queue.h"
#include "task.h"

#include <pthread.h>
#include <setjmp.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace kernel {

struct Task;
struct Queue;

// Tasks waiting on one object, highest priority first and first come first served among equals.
struct WaitList {
    Task* head = nullptr;
    Task* tail = nullptr;

    bool empty() const { return head == nullptr; }
    void insert(Task* task);
    void remove(Task* task);
};

enum class Wake : uint8_t { None, Event, Timeout, Deleted };

enum class NotifyState : uint8_t { NotWaiting, Waiting, Received };

// Host side of a task: lives at the start of the task's host stack mapping, so it outlives the task
// block until the thread has been joined.
struct HostBlock {
    pthread_t thread{};
    pthread_cond_t cond{};
    jmp_buf exit_point{};
    Task* task = nullptr;
    void* mapping = nullptr;
    size_t mapping_size = 0;
    uint8_t* stack_low = nullptr;
    size_t stack_bytes = 0;
    size_t declared_bytes = 0;
    // Written by the thread itself as it starts; read under the state lock.
    std::atomic<uint8_t*> frames_top{nullptr};
    clockid_t cpu_clock{};
    bool has_cpu_clock = false;
    HostBlock* next_reap = nullptr;
};

// Event group wait parameters and result, kept in the waiting task.
struct EventWait {
    uint32_t wanted = 0;
    bool clear_on_exit = false;
    bool wait_all = false;
    uint32_t result = 0;
};

struct Task {
    static constexpr uint32_t kLive = 0x7A5C0DE1u;
    static constexpr uint32_t kDead = 0xDEADDEADu;

    uint32_t magic = kLive;
    char name[configMAX_TASK_NAME_LEN] = {};
    TaskFunction_t code = nullptr;
    void* parameter = nullptr;
    UBaseType_t base_priority = 0;
    UBaseType_t priority = 0;
    UBaseType_t number = 0;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    HostBlock* host = nullptr;
    std::atomic<void*> tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS] = {};

    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    NotifyState notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};

    // All below under the state lock.
    bool blocked = false;
    bool suspended = false;
    bool doomed = false;
    Wake wake = Wake::None;
    bool timed = false;
    TickType_t wait_start = 0;
    TickType_t wait_ticks = 0;
    WaitList* wait_list = nullptr;
    Task* wait_prev = nullptr;
    Task* wait_next = nullptr;
    EventWait event;

    Queue* held_mutexes = nullptr;
    uint32_t last_run_time = 0;

    Task* prev = nullptr;
    Task* next = nullptr;
};

// Innermost lock over all kernel state; never held while taking the global (interrupt) lock.
pthread_mutex_t& state_mutex();

class StateLock {
public:
    StateLock() { pthread_mutex_lock(&state_mutex()); }
    ~StateLock() {
        if(held_) pthread_mutex_unlock(&state_mutex());
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    // For a thread that leaves through its exit point and never returns here.
    void release() {
        held_ = false;
        pthread_mutex_unlock(&state_mutex());
    }

private:
    bool held_ = true;
};

// What the calling host thread is doing, as far as the kernel is concerned.
struct ThreadContext {
    Task* task;
    uint32_t global_depth;
    uint32_t critical_nesting;
    uint32_t suspend_depth;
    uint32_t basepri;
    bool primask;
    uint32_t isr_depth;
    uint32_t irq;
    const char* isr_name;
    uint64_t isr_start_us;
    bool firmware_marked;
    uint32_t host_depth;
};
ThreadContext& context();

// The global recursive lock behind critical sections, interrupt masks, ISRs and scheduler suspension.
void global_lock();
void global_unlock();

uint64_t monotonic_us();

// Scheduler state (all under the state lock unless atomic).
enum class SchedulerState : uint8_t { NotStarted, Running, Ending };
SchedulerState scheduler_state();
TickType_t tick_now();
Task* current_task();
Task* idle_task();
Task* daemon_task();

// Contract checks of calls that may block for `ticks`.
void assert_may_wait(TickType_t ticks);

// A timeout that keeps counting across retries: the ticks left of `ticks` counted from `start`.
struct Deadline {
    TickType_t start;
    TickType_t ticks;
    TickType_t remaining(TickType_t now) const;
};
Deadline deadline_from_now(TickType_t ticks);

// Blocks the calling task (state lock held) until woken, timed out or, when `list` is given, taken off
// it by a waker. A task that is deleted meanwhile leaves through its exit point instead of returning.
// `holder` (the holder of the mutex waited for) inherits the caller's priority while it waits.
Wake block_current(StateLock& lock, WaitList* list, TickType_t ticks, Task* holder = nullptr);
// Takes a blocked task off its wait list and lets it run with the given reason.
void wake(Task* task, Wake reason);
// Wakes the first waiter of a list; sets *woken as the FromISR functions report it.
void wake_first(WaitList& list, BaseType_t* woken);
void note_woken(const Task* task, BaseType_t* woken);
// Leaves the calling task's thread for good (it must hold no global lock).
[[noreturn]] void exit_current(StateLock& lock);
// Leaves at once if the calling task has been deleted or the scheduler is ending.
void leave_if_doomed(StateLock& lock);
void park_if_suspended(StateLock& lock);

Task* task_from_handle(TaskHandle_t handle);
Task* task_or_current(TaskHandle_t handle);
Task* first_task();
void link_task(Task* task);
void unlink_task(Task* task);
// Recomputes a task's priority from its base and the waiters of the mutexes it holds.
void update_priority(Task* task);

// Receives from a queue, waiting until the deadline at most.
BaseType_t queue_receive_until(QueueHandle_t queue, void* buffer, const Deadline& deadline);

// Timer task pieces used by the scheduler.
void timers_reset();
// Ticks until the earliest active timer falls due (0 when one is due); false when none is active.
bool timers_next_due(TickType_t now, TickType_t* ticks);
bool daemon_idle();
TaskHandle_t create_timer_task();
// Drops the scheduler's references to a task that is going away.
void forget_task(Task* task);
[[noreturn]] void leave_thread(StateLock& lock, HostBlock* host);
void reap_exited_tasks();
// A thread that deleted itself waits to be joined (state lock held).
bool reap_pending();
// Deleting another task: claim it under the state lock (it stops being listed and is told to leave),
// then, without the lock, wait for its thread to end and release its host stack.
HostBlock* claim_task(Task* task);
void finish_task(Task* task, HostBlock* host);
void notify_warp_waiters();
// Holds a task created before the scheduler starts until it runs.
void wait_for_start(StateLock& lock);
void release_gate();
void init_host_cond(pthread_cond_t* cond);

} // namespace kernel
