// Harness for kernel-only tests: the firmware hooks, one scheduler per test, tasks running lambdas.
#pragma once

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// A one-shot gate between host threads and tasks; waits are bounded so a fault fails, not hangs.
class Latch {
public:
    Latch();
    ~Latch();
    void open();
    bool is_open();
    // False when the latch stayed closed for `seconds` of host time.
    bool wait(int seconds = 20);

private:
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    bool open_ = false;
};

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a task running `body`; it deletes itself when `body` returns and opens done(handle).
    TaskHandle_t spawn(
        std::function<void()> body,
        UBaseType_t priority = 1,
        const char* name = "test",
        uint32_t depth_words = 2048);
    // Runs `body` in a task and waits until the task has ended.
    void run(std::function<void()> body, UBaseType_t priority = 1);
    Latch& done(TaskHandle_t task);

    // Waits (bounded) until the task reports `state`, as a test waits for a task to block.
    static bool wait_state(TaskHandle_t task, eTaskState state);
    // Waits (bounded) until vTaskStartScheduler has returned.
    static bool wait_scheduler_ended();

private:
    struct Slot {
        StaticTask_t tcb;
        std::vector<StackType_t> stack;
        std::function<void()> body;
        Latch done;
        TaskHandle_t handle = nullptr;
    };
    static void trampoline(void* parameter);

    std::deque<std::unique_ptr<Slot>> slots_;
    Latch running_;
    pthread_t scheduler_thread_{};
    bool scheduler_started_ = false;
};

// Runs `body` on a host thread marked as interrupt context, like the board's interrupt thread.
void in_isr(const std::function<void()>& body, uint32_t irq = 7, const char* name = "TEST_IRQ");
