// Port layer on the host: the global lock standing for a single core, interrupt context and masks.
#include "kernel_i.h"
#include "port_sim.h"

#include <sched.h>
#include <time.h>

namespace kernel {

namespace {

// Models interrupt masking on host threads with one process-wide mutex: critical sections, masked
// interrupts and simulated interrupt handlers each hold it while they last. Every thread keeps its
// own nesting counts and mask values in a thread-local context, which the query functions read
// without locking. Enter and exit calls must therefore be paired on the same thread.
constinit thread_local ThreadContext tls_context{};

// Recursive because one thread can stack these holds, for instance a critical section inside a
// simulated interrupt. The function-local static is built once, on first use.
pthread_mutex_t& global_mutex() {
    static pthread_mutex_t mutex = [] {
        pthread_mutex_t m;
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m, &attr);
        pthread_mutexattr_destroy(&attr);
        return m;
    }();
    return mutex;
}

std::atomic<uint32_t> isr_time_total{0};

} // namespace

ThreadContext& context() {
    return tls_context;
}

void global_lock() {
    pthread_mutex_lock(&global_mutex());
    // Counts this thread's own holds; block_current and leave_thread assert that it is 0 before a
    // thread waits or exits.
    tls_context.global_depth++;
}

void global_unlock() {
    configASSERT(tls_context.global_depth > 0);
    tls_context.global_depth--;
    pthread_mutex_unlock(&global_mutex());
}

uint64_t monotonic_us() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

} // namespace kernel

using namespace kernel;

extern "C" {

void vPortEnterCritical(void) {
    global_lock();
    context().critical_nesting++;
}

void vPortExitCritical(void) {
    configASSERT(context().critical_nesting > 0);
    context().critical_nesting--;
    global_unlock();
}

// PRIMASK does not nest: a second disable is a no-op and one enable unmasks.
void vPortDisableInterrupts(void) {
    // However often interrupts are disabled, only one lock level is taken, which matches the
    // single unlock in the enable call.
    if(context().primask) return;
    global_lock();
    context().primask = true;
}

void vPortEnableInterrupts(void) {
    if(!context().primask) return;
    context().primask = false;
    global_unlock();
}

// Every call takes a lock level and needs its own clear. Nested callers must hand their saved
// values back in reverse order so that the outermost mask is restored last.
uint32_t ulPortSetInterruptMaskFromISR(void) {
    global_lock();
    uint32_t previous = context().basepri;
    context().basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    return previous;
}

void vPortClearInterruptMaskFromISR(uint32_t ulMask) {
    context().basepri = ulMask;
    global_unlock();
}

void vPortYield(void) {
    // A task holding the global lock is not parked here, as it would keep the other threads out
    // while it slept. A doomed task does not return from this call.
    if(context().task != nullptr && context().global_depth == 0) {
        StateLock lock;
        leave_if_doomed(lock);
        park_if_suspended(lock);
    }
    sched_yield();
}

BaseType_t xPortIsInsideInterrupt(void) {
    return context().isr_depth > 0 ? pdTRUE : pdFALSE;
}

void vPortSimIsrEnter(uint32_t irq, const char* name) {
    global_lock();
    ThreadContext& ctx = context();
    // Only the outermost entry starts the clock, so a 10 us handler nested in a 50 us one adds 50
    // us in total and not 60.
    if(ctx.isr_depth++ == 0) ctx.isr_start_us = monotonic_us();
    ctx.irq = irq;
    ctx.isr_name = name;
}

void vPortSimIsrExit(void) {
    ThreadContext& ctx = context();
    configASSERT(ctx.isr_depth > 0);
    if(--ctx.isr_depth == 0) {
        // The microsecond total is 32 bits wide and wraps after about 71 minutes of handler time.
        isr_time_total.fetch_add(uint32_t(monotonic_us() - ctx.isr_start_us), std::memory_order_relaxed);
        ctx.isr_name = nullptr;
        ctx.irq = 0;
    }
    global_unlock();
}

uint32_t ulPortSimIsrTimeTotal(void) {
    return isr_time_total.load(std::memory_order_relaxed);
}

const char* pcPortSimCurrentIsrName(uint32_t* irq) {
    const ThreadContext& ctx = context();
    // Outside an interrupt the caller's irq variable is left unwritten.
    if(ctx.isr_depth == 0) return nullptr;
    if(irq != nullptr) *irq = ctx.irq;
    return ctx.isr_name;
}

BaseType_t xPortSimInterruptsMasked(void) {
    return context().primask ? pdTRUE : pdFALSE;
}

BaseType_t xPortSimIsTaskThread(void) {
    return context().task != nullptr ? pdTRUE : pdFALSE;
}

void vPortSimSetFirmwareThread(BaseType_t xIsFirmware) {
    context().firmware_marked = xIsFirmware != pdFALSE;
}

void vPortSimHostEnter(void) {
    context().host_depth++;
}

void vPortSimHostExit(void) {
    configASSERT(context().host_depth > 0);
    context().host_depth--;
}

BaseType_t xPortSimIsFirmwareContext(void) {
    const ThreadContext& ctx = context();
    bool firmware = ctx.task != nullptr || ctx.firmware_marked || ctx.isr_depth > 0;
    // Host sections win over everything else: a task inside vPortSimHostEnter is not reported as
    // firmware.
    return firmware && ctx.host_depth == 0 ? pdTRUE : pdFALSE;
}

} // extern "C"
