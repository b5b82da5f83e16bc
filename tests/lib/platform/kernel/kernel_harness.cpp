// Harness for kernel-only tests: the firmware hooks, one scheduler per test, tasks running lambdas.
#include "kernel_harness.h"

#include <port_sim.h>

#include <sched.h>
#include <unistd.h>
#include <time.h>

#include <cstdio>

namespace {

// Runs the kernel's scheduler on a host thread of its own while the test body stays on the test
// thread. The kernel takes the memory of its idle and timer tasks from here. SetUp returns only
// after a first task has run and been deleted; tests then start tasks through spawn, follow them
// with latches or by polling their state, and TearDown stops the scheduler and joins its thread.
// Task memory stays in the fixture's slots until the fixture is destroyed, after that join.
StaticTask_t idle_tcb;
StackType_t idle_stack[128];
StaticTask_t timer_tcb;
StackType_t timer_stack[256];

uint64_t now_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

void* run_scheduler(void*) {
    vTaskStartScheduler();
    return nullptr;
}

} // namespace

// The size is counted in stack words, not bytes, so this reports 128.
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* size) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *size = sizeof(idle_stack) / sizeof(idle_stack[0]);
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* size) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *size = sizeof(timer_stack) / sizeof(timer_stack[0]);
}

extern "C" void vApplicationIdleHook(void) {
}

extern "C" void vApplicationAssertHook(const char* file, int line) {
    fprintf(stderr, "kernel assert %s:%d\n", file, line);
    fflush(stderr);
    // Ends the process at once, without running destructors while other threads are still active.
    _exit(3);
}

Latch::Latch() {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must match the clock that wait() uses for its deadline; by default the condition would
    // measure against the wall clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
}

Latch::~Latch() {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}

void Latch::open() {
    pthread_mutex_lock(&mutex_);
    open_ = true;
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
}

bool Latch::is_open() {
    pthread_mutex_lock(&mutex_);
    bool result = open_;
    pthread_mutex_unlock(&mutex_);
    return result;
}

bool Latch::wait(int seconds) {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&mutex_);
    // The deadline is absolute, so a spurious wakeup goes back to waiting without extending the
    // limit.
    while(!open_) {
        if(pthread_cond_timedwait(&cond_, &mutex_, &until) != 0) break;
    }
    bool result = open_;
    pthread_mutex_unlock(&mutex_);
    return result;
}

void KernelTest::trampoline(void* parameter) {
    auto* slot = static_cast<Slot*>(parameter);
    slot->body();
    // Opened while the task still exists, so code that needs the task gone must also wait for
    // eDeleted, as run() does.
    slot->done.open();
    vTaskDelete(nullptr);
}

void KernelTest::SetUp() {
    // Created before the scheduler starts, so this task running proves that the scheduler is up.
    TaskHandle_t starter = spawn([this] { running_.open(); });
    ASSERT_EQ(pthread_create(&scheduler_thread_, nullptr, run_scheduler, nullptr), 0);
    scheduler_started_ = true;
    ASSERT_TRUE(running_.wait());
    ASSERT_TRUE(wait_state(starter, eDeleted));
}

void KernelTest::TearDown() {
    if(!scheduler_started_) return;
    vTaskEndScheduler();
    pthread_join(scheduler_thread_, nullptr);
}

TaskHandle_t KernelTest::spawn(std::function<void()> body, UBaseType_t priority, const char* name, uint32_t depth_words) {
    auto slot = std::make_unique<Slot>();
    slot->stack.resize(depth_words);
    slot->body = std::move(body);
    // The slot stays at this heap address as the deque grows, which the kernel relies on for the
    // control block and stack.
    Slot* raw = slot.get();
    slots_.push_back(std::move(slot));
    raw->handle = xTaskCreateStatic(trampoline, name, depth_words, raw, priority, raw->stack.data(), &raw->tcb);
    EXPECT_NE(raw->handle, nullptr);
    return raw->handle;
}

void KernelTest::run(std::function<void()> body, UBaseType_t priority) {
    TaskHandle_t task = spawn(std::move(body), priority);
    ASSERT_TRUE(done(task).wait()) << "task did not finish";
    ASSERT_TRUE(wait_state(task, eDeleted));
}

Latch& KernelTest::done(TaskHandle_t task) {
    for(auto& slot : slots_) {
        if(slot->handle == task) return slot->done;
    }
    ADD_FAILURE() << "unknown task";
    // There is no latch to return a reference to, so the process ends here.
    _exit(4);
}

namespace {

template<typename Condition>
bool wait_until(Condition condition) {
    uint64_t until = now_ms() + 20000;
    while(!condition()) {
        if(now_ms() > until) return false;
        sched_yield();
    }
    return true;
}

} // namespace

bool KernelTest::wait_state(TaskHandle_t task, eTaskState state) {
    return wait_until([&] { return eTaskGetState(task) == state; });
}

bool KernelTest::wait_scheduler_ended() {
    return wait_until([] { return xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED; });
}

namespace {

struct IsrCall {
    const std::function<void()>* body;
    uint32_t irq;
    const char* name;
};

void* isr_thread(void* argument) {
    auto* call = static_cast<IsrCall*>(argument);
    vPortSimIsrEnter(call->irq, call->name);
    (*call->body)();
    vPortSimIsrExit();
    return nullptr;
}

} // namespace

void in_isr(const std::function<void()>& body, uint32_t irq, const char* name) {
    IsrCall call{&body, irq, name};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, isr_thread, &call), 0);
    // Joining before returning keeps the call synchronous: the body may capture locals by
    // reference, and its results can be read right afterwards.
    pthread_join(thread, nullptr);
}
