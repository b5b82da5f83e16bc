// Tasks on host threads: host stacks, creation, deletion with join, suspension, state and statistics.
#include "kernel_i.h"
#include "port_sim.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kernel {

namespace {

// A task's frames get this many times its declared stack on the host, so that host code (libc,
// sanitizers) fits; the high-water mark is scaled back to the declared size.
constexpr size_t kHostStackFactor = 64;
// Room above that for the thread's TLS block, which the C library puts at the top of the stack (the
// thread sanitizer's is large), and below it for frames that run deeper than the scaled stack.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kHostStackReserve = 4 * 1024 * 1024;
#else
constexpr size_t kHostStackReserve = 256 * 1024;
#endif
constexpr uint8_t kStackPaint = 0xA5;

// Hosts of tasks that deleted themselves, chained through next_reap. delete_self pushes and
// reap_exited_tasks empties the chain, both under the StateLock.
HostBlock* reap_list = nullptr;
// Goes up by one for each task that gets linked, so numbers start at 1 and are not given back on
// deletion. They tell apart two tasks that used the same task buffer in turn.
UBaseType_t task_counter = 0;

size_t page_size() {
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

size_t round_up(size_t value, size_t unit) {
    // An exact multiple stays as it is and anything else goes to the next one: with a unit of
    // 4096, 4096 gives 4096 and 4097 gives 8192.
    return (value + unit - 1) / unit * unit;
}

// Mapping layout: [host block][guard page][stack ... grows down from the top].
HostBlock* map_host_stack(size_t declared_bytes) {
    size_t header = round_up(sizeof(HostBlock), page_size());
    // With the 256 KiB reserve and 4 KiB pages, 1024 declared bytes become 65536 + 262144 = 327680
    // bytes, which is 80 whole pages.
    size_t stack = round_up(declared_bytes * kHostStackFactor + kHostStackReserve, page_size());
    size_t total = header + page_size() + stack;
    void* mapping =
        mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if(mapping == MAP_FAILED) return nullptr;
    auto* base = static_cast<uint8_t*>(mapping);
    // The stack grows down towards the host block. With this page closed, an overflow faults
    // instead of overwriting the block that describes the stack.
    if(mprotect(base + header, page_size(), PROT_NONE) != 0) {
        munmap(mapping, total);
        return nullptr;
    }
    auto* host = new(mapping) HostBlock;
    host->mapping = mapping;
    host->mapping_size = total;
    host->stack_low = base + header + page_size();
    host->stack_bytes = stack;
    host->declared_bytes = declared_bytes;
    // Must happen before the thread starts: untouched_stack_bytes later finds the deepest frame by
    // looking for the first byte that lost this pattern.
    memset(host->stack_low, kStackPaint, stack);
    init_host_cond(&host->cond);
    return host;
}

void unmap_host_stack(HostBlock* host) {
    pthread_cond_destroy(&host->cond);
    // The host block lies inside the mapping it describes, so address and size are copied out
    // before the block is destroyed. The thread must be joined by now, or never have been created,
    // since its stack goes too.
    void* mapping = host->mapping;
    size_t size = host->mapping_size;
    host->~HostBlock();
    munmap(mapping, size);
}

// Call it after giving up the StateLock, as finish_task and reap_exited_tasks do. The thread being
// joined may still need that lock on its way out.
void join_host_thread(HostBlock* host) {
    vPortSimHostEnter();
    pthread_join(host->thread, nullptr);
    vPortSimHostExit();
}

// The task block is caller memory that may be reused at once; its first word keeps "deleted".
void bury_task(Task* task) {
    task->~Task();
    // Written after the destructor, as raw bytes, because no Task lives here any more.
    // eTaskGetState reads the same word to tell a deleted task from an unknown handle.
    uint32_t dead = Task::kDead;
    memcpy(static_cast<void*>(task), &dead, sizeof(dead));
}

void* task_thread_main(void* argument) {
    auto* host = static_cast<HostBlock*>(argument);
    // Taken on the thread itself, so that high_water_words measures from the first frame and
    // leaves out whatever the C library keeps above it.
    host->frames_top = static_cast<uint8_t*>(__builtin_frame_address(0));
    context().task = host->task;
    // A longjmp to exit_point returns here with a nonzero value. That skips the task body and
    // drops to the common exit below, whatever depth the task had reached.
    if(setjmp(host->exit_point) == 0) {
        Task* task = host->task;
        {
            // xTaskCreateStatic holds the StateLock until it returns, so the task function cannot
            // start before the task has its number, its clock and its place in the list.
            StateLock lock;
            wait_for_start(lock);
        }
        task->code(task->parameter);
        // A task function must end with vTaskDelete(NULL) rather than return.
        configASSERT(false);
    }
    context().task = nullptr;
    vPortSimHostEnter();
    return nullptr;
}

// Bytes at the low end of the host stack that were never written.
__attribute__((no_sanitize("thread", "address"))) size_t untouched_stack_bytes(const HostBlock* host) {
    // Sanitizer checks are off because this reads the raw stack of a thread that may be running.
    // The scan goes up from the low end and stops at the first byte that differs from the paint.
    const uint8_t* bytes = host->stack_low;
    size_t index = 0;
    while(index < host->stack_bytes && bytes[index] == kStackPaint) index++;
    return index;
}

// The frames' deepest reach below the top of the thread's first frame, scaled to the declared size.
UBaseType_t high_water_words(const HostBlock* host) {
    const uint8_t* top = host->frames_top.load();
    // The thread has not recorded its first frame yet, so the whole declared stack counts as free.
    if(top == nullptr) return UBaseType_t(host->declared_bytes / sizeof(StackType_t));
    const uint8_t* deepest = host->stack_low + untouched_stack_bytes(host);
    size_t used = deepest < top ? size_t(top - deepest) : 0;
    size_t scaled = host->declared_bytes * kHostStackFactor;
    // For 1024 declared bytes, scaled is 65536. If the frames reached 16384 bytes deep, (65536 -
    // 16384) / 64 leaves 768 bytes free. Use that runs into the reserve gives 0 rather than
    // wrapping.
    size_t free_bytes = used < scaled ? (scaled - used) / kHostStackFactor : 0;
    return UBaseType_t(free_bytes / sizeof(StackType_t));
}

uint32_t run_time_of(Task* task) {
    HostBlock* host = task->host;
    timespec used;
    if(host->has_cpu_clock && clock_gettime(host->cpu_clock, &used) == 0) {
        // Microseconds: 2 s and 500000000 ns give 2500000. The 32-bit value wraps after about 71
        // minutes of processor time. If the clock cannot be read, the last value stored is
        // returned again.
        task->last_run_time = uint32_t(uint64_t(used.tv_sec) * 1000000u + uint64_t(used.tv_nsec) / 1000u);
    }
    return task->last_run_time;
}

// Compares addresses and never reads through the argument, so it can be asked about a handle whose
// task is long gone.
bool is_linked(const Task* task) {
    for(const Task* each = first_task(); each != nullptr; each = each->next) {
        if(each == task) return true;
    }
    return false;
}

// The order of the tests matters. Only the calling task is reported as running, and suspension
// hides a wait. A blocked task that already has a wake reason counts as ready, although its thread
// has yet to act on it.
eTaskState state_of(const Task* task) {
    if(task == current_task()) return eRunning;
    if(task->suspended) return eSuspended;
    if(task->blocked && task->wake == Wake::None) return eBlocked;
    return eReady;
}

TaskHandle_t handle_of(Task* task) {
    return reinterpret_cast<TaskHandle_t>(task);
}

// The thread cannot join itself: it leaves, and the idle task reaps it.
[[noreturn]] void delete_self(StateLock& lock, Task* task) {
    // Fetched first, because bury_task destroys the Task that holds this pointer. The host block
    // must outlive it: the thread still runs on that stack until it has left.
    HostBlock* host = task->host;
    unlink_task(task);
    forget_task(task);
    bury_task(task);
    host->task = nullptr;
    host->next_reap = reap_list;
    reap_list = host;
    // Wakes the idle task to reap the host. Without an idle task the host stays on the list until
    // reap_exited_tasks is next called.
    if(Task* idle = idle_task()) pthread_cond_signal(&idle->host->cond);
    leave_thread(lock, host);
}

} // namespace

void init_host_cond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Deadlines for timed waits on this condition are read against the monotonic clock, so setting
    // the wall clock neither shortens nor stretches a wait. Callers must compute deadlines from
    // the same clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

Task* task_from_handle(TaskHandle_t handle) {
    auto* task = reinterpret_cast<Task*>(handle);
    // Catches a handle kept after deletion as well, since bury_task overwrites this word with
    // kDead.
    configASSERT(task != nullptr && task->magic == Task::kLive);
    return task;
}

Task* task_or_current(TaskHandle_t handle) {
    // A null handle means the calling task, so a thread that is not a task must pass a real
    // handle.
    if(handle == nullptr) {
        Task* self = current_task();
        configASSERT(self != nullptr);
        return self;
    }
    return task_from_handle(handle);
}

// First half of deleting another task, run under the StateLock. It takes the task out of the list,
// marks it doomed and ends its wait, so that its thread wakes and leaves. The caller passes the
// returned host to finish_task once the lock is released.
HostBlock* claim_task(Task* task) {
    unlink_task(task);
    forget_task(task);
    task->doomed = true;
    if(task->blocked) {
        // The list must not keep a pointer to a task block that is about to be destroyed.
        if(task->wait_list != nullptr) task->wait_list->remove(task);
        task->wake = Wake::Deleted;
    }
    pthread_cond_signal(&task->host->cond);
    release_gate();
    return task->host;
}

// The join comes first: until it returns, the thread may still use both the task block and its
// stack. Burying then reuses the caller's memory, and the host mapping goes last.
void finish_task(Task* task, HostBlock* host) {
    join_host_thread(host);
    bury_task(task);
    unmap_host_stack(host);
}

bool reap_pending() {
    return reap_list != nullptr;
}

void reap_exited_tasks() {
    HostBlock* list;
    {
        StateLock lock;
        // The whole list is detached under the lock and joined outside it. Tasks that exit
        // meanwhile start a new list for the next call.
        list = reap_list;
        reap_list = nullptr;
    }
    while(list != nullptr) {
        // Read before unmapping, since the link is stored in the mapping that goes away.
        HostBlock* next = list->next_reap;
        join_host_thread(list);
        unmap_host_stack(list);
        list = next;
    }
}

} // namespace kernel

using namespace kernel;

extern "C" {

TaskHandle_t xTaskCreateStatic(
    TaskFunction_t pxTaskCode,
    const char* pcName,
    uint32_t ulStackDepth,
    void* pvParameters,
    UBaseType_t uxPriority,
    StackType_t* puxStackBuffer,
    StaticTask_t* pxTaskBuffer) {
    static_assert(sizeof(Task) <= sizeof(StaticTask_t), "StaticTask_t too small");
    static_assert(alignof(Task) <= 16, "StaticTask_t alignment too small");
    configASSERT(pxTaskCode != nullptr && puxStackBuffer != nullptr && pxTaskBuffer != nullptr);
    configASSERT(ulStackDepth > 0);
    configASSERT(uxPriority < configMAX_PRIORITIES);

    // The depth counts StackType_t units, not bytes. The caller's stack buffer is only recorded
    // for status reports; the frames run on this mapping.
    HostBlock* host = map_host_stack(size_t(ulStackDepth) * sizeof(StackType_t));
    if(host == nullptr) return nullptr;
    auto* task = new(pxTaskBuffer) Task;
    // Longer names are cut so that the last byte stays free for the terminator.
    if(pcName != nullptr) memcpy(task->name, pcName, strnlen(pcName, configMAX_TASK_NAME_LEN - 1));
    task->code = pxTaskCode;
    task->parameter = pvParameters;
    task->base_priority = task->priority = uxPriority;
    task->stack = puxStackBuffer;
    task->depth = ulStackDepth;
    task->host = host;
    host->task = task;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The C library does not free a stack supplied this way. It stays mapped until
    // unmap_host_stack runs after the join.
    pthread_attr_setstack(&attr, host->stack_low, host->stack_bytes);
    StateLock lock;
    vPortSimHostEnter();
    int created = pthread_create(&host->thread, &attr, task_thread_main, host);
    vPortSimHostExit();
    pthread_attr_destroy(&attr);
    // The task was not linked yet and no thread exists, so there is nothing to unlink or join.
    if(created != 0) {
        bury_task(task);
        unmap_host_stack(host);
        return nullptr;
    }
    // Linux limits a thread name to 16 bytes with its terminator and rejects longer ones, hence
    // the cut to 15 characters.
    char thread_name[16] = {};
    memcpy(thread_name, task->name, strnlen(task->name, sizeof(thread_name) - 1));
    pthread_setname_np(host->thread, thread_name);
    host->has_cpu_clock = pthread_getcpuclockid(host->thread, &host->cpu_clock) == 0;
    task->number = ++task_counter;
    link_task(task);
    return handle_of(task);
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    Task* task;
    HostBlock* host;
    {
        // The lock's scope ends before finish_task, because the join waits for a thread that needs
        // this lock to leave. When a task deletes itself, control does not come back from
        // delete_self.
        StateLock lock;
        task = task_or_current(xTaskToDelete);
        if(task == current_task()) {
            // Already claimed by another deleter, which joins this thread.
            leave_if_doomed(lock);
            delete_self(lock, task);
        }
        host = claim_task(task);
    }
    finish_task(task, host);
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    StateLock lock;
    Task* task = task_or_current(xTaskToSuspend);
    // Set before the task parks or its wait is ended, so that its thread finds the flag when it
    // next looks.
    task->suspended = true;
    if(task == current_task()) {
        configASSERT(context().global_depth == 0);
        park_if_suspended(lock);
        return;
    }
    // A blocked task gives up its wait; it resumes as if the wait had timed out.
    if(task->blocked && task->wake == Wake::None) wake(task, Wake::Timeout);
    if(task == daemon_task()) notify_warp_waiters();
}

void vTaskResume(TaskHandle_t xTaskToResume) {
    StateLock lock;
    Task* task = task_from_handle(xTaskToResume);
    // Suspensions are not counted: one resume undoes several suspends, and resuming a task that is
    // not suspended does nothing.
    if(task == current_task() || !task->suspended) return;
    task->suspended = false;
    pthread_cond_signal(&task->host->cond);
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    StateLock lock;
    Task* task = task_from_handle(xTaskToResume);
    if(task == current_task() || !task->suspended) return pdFALSE;
    task->suspended = false;
    pthread_cond_signal(&task->host->cond);
    BaseType_t yield = pdFALSE;
    note_woken(task, &yield);
    return yield;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    StateLock lock;
    // This is the priority in effect, which can differ from base_priority.
    return task_or_current(xTask)->priority;
}

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask) {
    return uxTaskPriorityGet(xTask);
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    configASSERT(uxNewPriority < configMAX_PRIORITIES);
    StateLock lock;
    Task* task = task_or_current(xTask);
    // Only the base is set here; update_priority settles the one in effect.
    task->base_priority = uxNewPriority;
    update_priority(task);
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    configASSERT(xTask != nullptr);
    auto* task = reinterpret_cast<Task*>(xTask);
    StateLock lock;
    // Membership is checked before any field is used. For an unlinked handle only the first word
    // is read, copied as bytes because a Task may no longer exist there.
    if(!is_linked(task)) {
        uint32_t magic;
        memcpy(&magic, static_cast<const void*>(task), sizeof(magic));
        return magic == Task::kDead ? eDeleted : eInvalid;
    }
    return state_of(task);
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    // Outside a task a null handle gives nullptr here, where task_or_current would assert. The
    // name returned lies in the task block and lasts only as long as the task.
    if(xTaskToQuery == nullptr && current_task() == nullptr) return nullptr;
    return task_or_current(xTaskToQuery)->name;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return handle_of(current_task());
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    StateLock lock;
    return handle_of(idle_task());
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    StateLock lock;
    UBaseType_t count = 0;
    // A deleted task drops out of the count once it is unlinked, even if its thread has still to
    // be joined.
    for(const Task* task = first_task(); task != nullptr; task = task->next) count++;
    return count;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    // Holding the lock also keeps the stack mapped during the scan, since a deleter must take it
    // to claim the task.
    StateLock lock;
    return high_water_words(task_or_current(xTask)->host);
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    if(xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return;
    // The release store pairs with the acquire load in the getter: a task that reads the pointer
    // also sees what was written to the object before it was stored. No StateLock is needed.
    task_or_current(xTaskToSet)->tls[xIndex].store(pvValue, std::memory_order_release);
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    if(xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    if(xTaskToQuery == nullptr && current_task() == nullptr) return nullptr;
    return task_or_current(xTaskToQuery)->tls[xIndex].load(std::memory_order_acquire);
}

UBaseType_t uxTaskGetSystemState(
    TaskStatus_t* pxTaskStatusArray,
    UBaseType_t uxArraySize,
    configRUN_TIME_COUNTER_TYPE* pulTotalRunTime) {
    StateLock lock;
    UBaseType_t count = 0;
    for(const Task* task = first_task(); task != nullptr; task = task->next) count++;
    // All or nothing: an array too small for every task gets no entries and the result is 0. The
    // lock keeps the count valid for the loop below.
    if(pxTaskStatusArray == nullptr || uxArraySize < count) return 0;

    // 64 bits wide, so adding up many 32-bit counters cannot wrap.
    uint64_t others = 0;
    TaskStatus_t* idle_status = nullptr;
    UBaseType_t index = 0;
    for(Task* task = first_task(); task != nullptr; task = task->next, index++) {
        TaskStatus_t& status = pxTaskStatusArray[index];
        status.xHandle = handle_of(task);
        status.pcTaskName = task->name;
        status.xTaskNumber = task->number;
        status.eCurrentState = state_of(task);
        status.uxCurrentPriority = task->priority;
        status.uxBasePriority = task->base_priority;
        status.pxStackBase = task->stack;
        // Address of the last word, not one past it: a depth of 256 gives stack + 255.
        status.pxEndOfStack = task->stack + task->depth - 1;
        status.usStackHighWaterMark = high_water_words(task->host);
        if(task == idle_task()) {
            idle_status = &status;
        } else {
            status.ulRunTimeCounter = run_time_of(task);
            others += status.ulRunTimeCounter;
        }
    }
    // Read last, so that no task's processor time exceeds it. The idle task stands for the time no
    // task ran, as on a single core.
    uint32_t total = ulPortSimRunTimeCounter();
    // With a total of 10000000 and 6000000 used by others, idle gets 4000000. Threads on several
    // cores can together use more than the elapsed time, and then idle gets 0.
    if(idle_status != nullptr) idle_status->ulRunTimeCounter = others < total ? uint32_t(total - others) : 0;
    if(pulTotalRunTime != nullptr) *pulTotalRunTime = total;
    return count;
}

} // extern "C"
