// Threads: allocation, settings, start, body, scrubbing, ids, suspension and thread flags.
#include "zarn/core/thread_i.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core_hal.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/event_loop_link_i.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/memmgr_heap.h"
#include "zarn/core/message_queue.h"

// Runs a ZarnThread on a statically allocated FreeRTOS task and takes it through Stopped,
// Starting, Running, Stopping and back to Stopped. Start creates the task, thread_body runs the
// callback and then hands the thread to scrub_queue, and zarn_thread_scrub deletes the task from
// outside and marks the thread Stopped, which is what join polls for. zarn_thread_init must have
// created the queue before a thread ends. A local storage slot links the kernel task to its
// ZarnThread, and thread flags live in one of the task's notification slots.
#define TAG "ZarnThread"

namespace {

constexpr UBaseType_t kThreadFlagsIndex = 1;
constexpr BaseType_t kThreadStorageIndex = 0;
// Bit 31 cannot be used as a thread flag; set, clear and wait reject a mask that contains it.
constexpr uint32_t kThreadFlagsInvalid = 1U << 31;
constexpr size_t kStackSizeMax = 0x3FFFC;
constexpr uint32_t kStackWatermarkMin = 256;
// Up to 8 ended threads can wait for the scrubber; a ninth blocks in thread_body until one is
// taken out.
constexpr uint32_t kScrubQueueLength = 8;
constexpr uint32_t kJoinPollTicks = 2;
constexpr uint32_t kHeapBalanceDelayMs = 33;

ZarnMessageQueue* scrub_queue = nullptr;

bool is_isr() {
    return xPortIsInsideInterrupt() == pdTRUE;
}

// The kernel uses the container as its task block, so the handle is simply the container's
// address; start checks that they match.
TaskHandle_t task_of(ZarnThread* thread) {
    return reinterpret_cast<TaskHandle_t>(&thread->container);
}

// The state is read by other threads (join polls it); atomic access also publishes `ret` with it.
ZarnThreadState load_state(const ZarnThread* thread) {
    return __atomic_load_n(&thread->state, __ATOMIC_ACQUIRE);
}

// The callback is read before the state is written: once a thread reads Stopped, its owner may free
// the block while the scrubber is still here.
void set_state(ZarnThread* thread, ZarnThreadState state) {
    const ZarnThreadStateCallback callback = thread->state_callback;
    void* const context = thread->state_context;
    __atomic_store_n(&thread->state, state, __ATOMIC_RELEASE);
    if(callback) {
        callback(thread, state, context);
    }
}

char* copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

// Settings every new thread starts with, taken from the thread that creates it.
void init_common(ZarnThread* thread) {
    thread->output.buffer = zarn_string_alloc();
    thread->input.unread_buffer = zarn_string_alloc();

    ZarnThread* parent = nullptr;
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        parent = zarn_thread_get_current();
        thread->appid = strdup(parent && parent->appid ? parent->appid : "unknown");
    } else {
        thread->appid = strdup("driver");
    }

    thread->priority = ZarnThreadPriorityNormal;

    switch(zarn_core_hal_heap_track_mode()) {
    case ZarnCoreHeapTrackAll:
        thread->heap_trace_enabled = true;
        break;
    case ZarnCoreHeapTrackTree:
        thread->heap_trace_enabled = parent ? parent->heap_trace_enabled : false;
        break;
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

// Pool memory is not guaranteed to suit the block's alignment; it is never freed, so the slack is lost.
void* pool_alloc_aligned(size_t size, size_t alignment) {
    // Asking for alignment - 1 extra bytes leaves room to round up. With alignment 8 and a pool
    // address of 0x1003, 0x100A masked with ~7 gives 0x1008, so 5 bytes are skipped, and never
    // more than 7. The mask works only for powers of two.
    auto address = reinterpret_cast<uintptr_t>(memmgr_alloc_from_pool(size + alignment - 1));
    return reinterpret_cast<void*>((address + alignment - 1) & ~(uintptr_t)(alignment - 1));
}

// A balance other than zero means memory counted to this task is still allocated, so it is logged
// as an error. It is read before tracing is switched off and kept in heap_size, where
// zarn_thread_get_heap_size finds it later.
void report_heap_balance(ZarnThread* thread, TaskHandle_t task) {
    zarn_delay_ms(kHeapBalanceDelayMs);
    thread->heap_size = memmgr_heap_get_thread_memory(task);
    const char* name = thread->name ? thread->name : "Thread";
    if(thread->heap_size) {
        ZARN_LOG_E(TAG, "%s allocation balance: %zu", name, thread->heap_size);
    } else {
        ZARN_LOG_I(TAG, "%s allocation balance: %zu", name, thread->heap_size);
    }
    memmgr_heap_disable_thread_trace(task);
}

void thread_body(void* context) {
    auto* thread = static_cast<ZarnThread*>(context);
    TaskHandle_t task = xTaskGetCurrentTaskHandle();

    // The slot must be empty in a new task. It is filled before the callback runs, because
    // zarn_thread_get_current and the app id lookup depend on it.
    zarn_check(pvTaskGetThreadLocalStoragePointer(task, kThreadStorageIndex) == nullptr);
    vTaskSetThreadLocalStoragePointer(task, kThreadStorageIndex, thread);

    zarn_check(load_state(thread) == ZarnThreadStateStarting);
    set_state(thread, ZarnThreadStateRunning);

    if(thread->heap_trace_enabled) {
        memmgr_heap_enable_thread_trace(task);
    }

    // Stored before the state moves on, so whoever then reads Stopped also sees this value.
    thread->ret = thread->callback(thread->context);

    // Flushed before the balance is taken: a partial line's buffer would count against it.
    zarn_thread_stdout_flush();

    if(thread->is_service) {
        zarn_crash("Service threads MUST NOT return");
    }
    if(zarn_thread_get_stack_space(task) < kStackWatermarkMin) {
        zarn_crash("Stack watermark is dangerously low");
    }
    if(thread->heap_trace_enabled) {
        report_heap_balance(thread, task);
    }

    zarn_check(load_state(thread) == ZarnThreadStateRunning);
    set_state(thread, ZarnThreadStateStopping);

    // The task is still running on its own stack here, so the cleanup is left to the scrubber. The
    // address of the local is passed because the queue copies sizeof(ZarnThread*) bytes, the
    // pointer itself. The scrubber may delete the task before or after it suspends.
    zarn_check(zarn_message_queue_put(scrub_queue, &thread, ZarnWaitForever) == ZarnStatusOk);
    vTaskSuspend(nullptr);
    zarn_crash("You are doing it wrong");
}

} // namespace

void zarn_thread_init(void) {
    zarn_check(scrub_queue == nullptr);
    scrub_queue = zarn_message_queue_alloc(kScrubQueueLength, sizeof(ZarnThread*));
}

void zarn_thread_scrub(void) {
    for(;;) {
        ZarnThread* thread = nullptr;
        zarn_check(zarn_message_queue_get(scrub_queue, &thread, ZarnWaitForever) == ZarnStatusOk);
        TaskHandle_t task = task_of(thread);
        // The slot is checked and cleared while the task still exists: deletion retires its block.
        zarn_check(pvTaskGetThreadLocalStoragePointer(task, kThreadStorageIndex) == thread);
        vTaskSetThreadLocalStoragePointer(task, kThreadStorageIndex, nullptr);
        vTaskDelete(task);
        // Stopped is published last: from then on the owner may free the stack and the task block,
        // so the kernel must be done with both.
        set_state(thread, ZarnThreadStateStopped);
    }
}

ZarnThread* zarn_thread_alloc(void) {
    auto* thread = new ZarnThread();
    init_common(thread);
    return thread;
}

ZarnThread* zarn_thread_alloc_ex(const char* name, uint32_t stack_size, ZarnThreadCallback callback, void* context) {
    ZarnThread* thread = zarn_thread_alloc();
    zarn_thread_set_name(thread, name);
    zarn_thread_set_stack_size(thread, stack_size);
    zarn_thread_set_callback(thread, callback);
    zarn_thread_set_context(thread, context);
    return thread;
}

ZarnThread* zarn_thread_alloc_service(
    const char* name, uint32_t stack_size, ZarnThreadCallback callback, void* context) {
    auto* thread = new(pool_alloc_aligned(sizeof(ZarnThread), alignof(ZarnThread))) ZarnThread();
    init_common(thread);
    thread->is_service = true;
    // The struct and the stack come from the pool, so a service cannot be freed, joined or given
    // another stack. The stack is assigned directly because zarn_thread_set_stack_size refuses
    // services.
    thread->stack_buffer = static_cast<StackType_t*>(pool_alloc_aligned(stack_size, alignof(StackType_t)));
    thread->stack_size = stack_size;
    zarn_thread_set_name(thread, name);
    zarn_thread_set_callback(thread, callback);
    zarn_thread_set_context(thread, context);
    return thread;
}

void zarn_thread_free(ZarnThread* thread) {
    zarn_check(thread);
    zarn_check(!thread->is_service);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);

    free(thread->stack_buffer);
    free(thread->name);
    free(thread->appid);
    zarn_string_free(thread->output.buffer);
    zarn_string_free(thread->input.unread_buffer);
    delete thread;
}

void zarn_thread_set_name(ZarnThread* thread, const char* name) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    free(thread->name);
    thread->name = copy_text(name);
}

void zarn_thread_set_appid(ZarnThread* thread, const char* appid) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

// The size is in bytes, a multiple of 4 from 4 to 0x3FFFC. The old stack is released before the
// new one is allocated, which is possible only because no task runs on it while Stopped.
void zarn_thread_set_stack_size(ZarnThread* thread, size_t stack_size) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    zarn_check(stack_size > 0);
    zarn_check(stack_size <= kStackSizeMax);
    zarn_check(stack_size % 4 == 0);
    zarn_check(!thread->is_service);

    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void zarn_thread_set_callback(ZarnThread* thread, ZarnThreadCallback callback) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    thread->callback = callback;
}

void zarn_thread_set_context(ZarnThread* thread, void* context) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    thread->context = context;
}

void zarn_thread_set_priority(ZarnThread* thread, ZarnThreadPriority priority) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    zarn_check(priority <= ZarnThreadPriorityIsr);
    thread->priority = priority;
}

// For a started thread this is the kernel's live value, including a priority inherited through a
// mutex, and so may differ from thread->priority.
ZarnThreadPriority zarn_thread_get_priority(ZarnThread* thread) {
    zarn_check(thread);
    return static_cast<ZarnThreadPriority>(uxTaskPriorityGet(task_of(thread)));
}

// Changes just the running task's kernel priority; thread->priority keeps its value and applies
// again at the next start.
void zarn_thread_set_current_priority(ZarnThreadPriority priority) {
    zarn_check(priority <= ZarnThreadPriorityIsr);
    vTaskPrioritySet(nullptr, priority);
}

ZarnThreadPriority zarn_thread_get_current_priority(void) {
    return static_cast<ZarnThreadPriority>(uxTaskPriorityGet(nullptr));
}

void zarn_thread_set_state_callback(ZarnThread* thread, ZarnThreadStateCallback callback) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    thread->state_callback = callback;
}

void zarn_thread_set_state_context(ZarnThread* thread, void* context) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    thread->state_context = context;
}

ZarnThreadState zarn_thread_get_state(ZarnThread* thread) {
    zarn_check(thread);
    return load_state(thread);
}

void zarn_thread_set_signal_callback(ZarnThread* thread, ZarnThreadSignalCallback callback, void* context) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped || zarn_thread_get_current() == thread);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

ZarnThreadSignalCallback zarn_thread_get_signal_callback(const ZarnThread* thread) {
    zarn_check(thread);
    return thread->signal_callback;
}

// Runs the callback in the caller's thread, not in the target, and passes its result on; without a
// callback the answer is false.
bool zarn_thread_signal(const ZarnThread* thread, uint32_t signal, void* arg) {
    zarn_check(thread);
    if(!thread->signal_callback) {
        return false;
    }
    return thread->signal_callback(signal, arg, thread->signal_context);
}

void zarn_thread_start(ZarnThread* thread) {
    zarn_check(thread);
    zarn_check(thread->callback);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    zarn_check(thread->stack_size);

    // Set before the task exists: a new task of higher priority may run at once, and thread_body
    // checks for Starting.
    set_state(thread, ZarnThreadStateStarting);

    // The kernel wants the stack depth in words: 2048 bytes with a 4-byte StackType_t are 512.
    TaskHandle_t task = xTaskCreateStatic(thread_body, thread->name,
        static_cast<uint32_t>(thread->stack_size / sizeof(StackType_t)), thread, thread->priority,
        thread->stack_buffer, &thread->container);
    zarn_check(task == task_of(thread));
}

// Sleeps 2 ticks between looks at the state. A thread joining itself would wait forever, hence the
// check, and one that was never started is already Stopped, so the call returns at once.
bool zarn_thread_join(ZarnThread* thread) {
    zarn_check(thread);
    zarn_check(!thread->is_service);
    zarn_check(zarn_thread_get_current() != thread);

    while(load_state(thread) != ZarnThreadStateStopped) {
        zarn_delay_tick(kJoinPollTicks);
    }
    return true;
}

ZarnThreadId zarn_thread_get_id(ZarnThread* thread) {
    zarn_check(thread);
    return task_of(thread);
}

ZarnThreadId zarn_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

// Null before there is a current task, and also for a task whose slot is empty, such as one not
// created through zarn_thread_start.
ZarnThread* zarn_thread_get_current(void) {
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if(!task) {
        return nullptr;
    }
    return static_cast<ZarnThread*>(pvTaskGetThreadLocalStoragePointer(task, kThreadStorageIndex));
}

int32_t zarn_thread_get_return_code(ZarnThread* thread) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    return thread->ret;
}

void zarn_thread_enable_heap_trace(ZarnThread* thread) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    thread->heap_trace_enabled = true;
}

void zarn_thread_disable_heap_trace(ZarnThread* thread) {
    zarn_check(thread);
    zarn_check(load_state(thread) == ZarnThreadStateStopped);
    thread->heap_trace_enabled = false;
}

size_t zarn_thread_get_heap_size(ZarnThread* thread) {
    zarn_check(thread);
    zarn_check(thread->heap_trace_enabled);
    return thread->heap_size;
}

const char* zarn_thread_get_name(ZarnThreadId thread_id) {
    if(is_isr() || !thread_id) {
        return nullptr;
    }
    return pcTaskGetName(static_cast<TaskHandle_t>(thread_id));
}

// The returned app id belongs to the thread and lasts until zarn_thread_set_appid or
// zarn_thread_free; interrupts, null ids and tasks without a ZarnThread get "system".
const char* zarn_thread_get_appid(ZarnThreadId thread_id) {
    if(is_isr() || !thread_id) {
        return "system";
    }
    auto* thread = static_cast<ZarnThread*>(
        pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), kThreadStorageIndex));
    if(!thread || !thread->appid) {
        return "system";
    }
    return thread->appid;
}

// Gives the least stack that has ever been left free, not the current amount, converted from words
// to bytes: a mark of 100 with 4-byte words gives 400. An interrupt or a null id gives 0.
uint32_t zarn_thread_get_stack_space(ZarnThreadId thread_id) {
    if(is_isr() || !thread_id) {
        return 0;
    }
    return static_cast<uint32_t>(
        uxTaskGetStackHighWaterMark(static_cast<TaskHandle_t>(thread_id)) * sizeof(StackType_t));
}

void zarn_thread_yield(void) {
    zarn_check(!is_isr());
    taskYIELD();
}

void zarn_thread_suspend(ZarnThreadId thread_id) {
    vTaskSuspend(static_cast<TaskHandle_t>(thread_id));
}

void zarn_thread_resume(ZarnThreadId thread_id) {
    auto task = static_cast<TaskHandle_t>(thread_id);
    if(is_isr()) {
        portYIELD_FROM_ISR(xTaskResumeFromISR(task));
    } else {
        vTaskResume(task);
    }
}

bool zarn_thread_is_suspended(ZarnThreadId thread_id) {
    return eTaskGetState(static_cast<TaskHandle_t>(thread_id)) == eSuspended;
}

uint32_t zarn_thread_flags_set(ZarnThreadId thread_id, uint32_t flags) {
    if(!thread_id || (flags & kThreadFlagsInvalid)) {
        return ZarnFlagErrorParameter;
    }
    auto task = static_cast<TaskHandle_t>(thread_id);
    uint32_t previous = 0;
    BaseType_t woken = pdFALSE;
    {
        // The woken thread must not run to its end, and be deleted, before its hook has been called.
        ZarnCriticalSection critical;
        if(is_isr()) {
            xTaskGenericNotifyFromISR(task, kThreadFlagsIndex, flags, eSetBits, &previous, &woken);
        } else {
            xTaskGenericNotify(task, kThreadFlagsIndex, flags, eSetBits, &previous);
        }
        zarn_event_loop_thread_flag_callback(thread_id);
    }
    portYIELD_FROM_ISR(woken);
    // Reports the word as it was right after the set, even if the woken thread has cleared it
    // since: 0x1 before and 0x4 set give 0x5.
    return previous | flags;
}

uint32_t zarn_thread_flags_clear(uint32_t flags) {
    if(is_isr()) {
        return ZarnFlagErrorISR;
    }
    if(flags & kThreadFlagsInvalid) {
        return ZarnFlagErrorParameter;
    }
    return ulTaskNotifyValueClearIndexed(nullptr, kThreadFlagsIndex, flags);
}

uint32_t zarn_thread_flags_get(void) {
    if(is_isr()) {
        return ZarnFlagErrorISR;
    }
    // Clearing no bits reads the word without touching its pending state.
    return ulTaskNotifyValueClearIndexed(nullptr, kThreadFlagsIndex, 0);
}

uint32_t zarn_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(is_isr()) {
        return ZarnFlagErrorISR;
    }
    if(flags & kThreadFlagsInvalid) {
        return ZarnFlagErrorParameter;
    }

    const bool wait_all = options & ZarnFlagWaitAll;
    // Serves as the clear-on-exit mask, so bits outside flags stay in the word.
    const uint32_t clear = (options & ZarnFlagNoClear) ? 0 : flags;
    const TickType_t start = xTaskGetTickCount();
    TickType_t remaining = timeout;
    uint32_t result = 0;
    uint32_t error = 0;
    bool woken = false;

    for(;;) {
        uint32_t received = 0;
        if(xTaskNotifyWaitIndexed(kThreadFlagsIndex, 0, clear, &received, remaining) != pdPASS) {
            error = timeout == 0 ? ZarnFlagErrorResource : ZarnFlagErrorTimeout;
            break;
        }
        woken = true;
        // The kernel reports the word as it was before clearing. Earlier matches are carried along
        // because they are already gone from the word: waiting for all of 0x3, an arrival of 0x1
        // leaves 0x1 in result, and a later 0x2 makes it 0x3. Other bits present in the latest
        // read are returned as well.
        result = (result & flags) | received;
        const bool done = wait_all ? (result & flags) == flags : (result & flags) != 0;
        if(done) {
            return result;
        }
        if(timeout == 0) {
            error = ZarnFlagErrorResource;
            break;
        }
        // The time left counts from the start of the call, and a wait without limit stays so.
        if(timeout != ZarnWaitForever) {
            // Unsigned subtraction stays right when the tick counter wraps. With a timeout of 100
            // and 30 ticks gone, 70 remain; once the limit is reached, 0 makes the next wait a
            // single look.
            const TickType_t elapsed = xTaskGetTickCount() - start;
            remaining = elapsed > timeout ? 0 : timeout - elapsed;
        }
    }

    // A failed wait leaves the flags as it found them: the bits it took out go back, and so does the
    // arrival it consumed, so that the next wait sees them at once.
    if(woken) {
        // Waiting for all of 0x3 with only 0x1 received sets 0x1 again. With ZarnFlagNoClear the
        // mask is 0, so no bit is added and only the pending state is restored.
        xTaskGenericNotify(xTaskGetCurrentTaskHandle(), kThreadFlagsIndex, result & clear, eSetBits, nullptr);
    }
    return error;
}
