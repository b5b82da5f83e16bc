// Test helpers: code run on a second firmware thread, or in interrupt context on a host thread.
#pragma once

#include "tests/support/fw_test.h"
#include "zarn/core/thread.h"

#include <FreeRTOS.h>
#include <port_sim.h>

#include <functional>
#include <thread>

// Runs `handler` as an interrupt handler would, on a host thread of its own, and waits for it.
inline void run_in_isr(const std::function<void()>& handler) {
    vPortSimHostEnter();
    std::thread isr([&handler] {
        vPortSimIsrEnter(42, "TestIrq");
        handler();
        vPortSimIsrExit();
    });
    isr.join();
    vPortSimHostExit();
}

// A second firmware thread running `body`; joined and freed when the object goes.
class FwThread {
public:
    explicit FwThread(std::function<void()> body, uint32_t stack_size = 4096) : body_(std::move(body)) {
        thread_ = zarn_thread_alloc_ex("TestPeer", stack_size, run, this);
        zarn_thread_start(thread_);
    }
    ~FwThread() {
        zarn_thread_join(thread_);
        zarn_thread_free(thread_);
    }
    FwThread(const FwThread&) = delete;
    FwThread& operator=(const FwThread&) = delete;

    ZarnThreadId id() const { return zarn_thread_get_id(thread_); }

    // Waits until the thread is blocked in the kernel; false if it never got there.
    bool wait_blocked() const { return fw_test_wait_blocked(id()); }

private:
    static int32_t run(void* context) {
        static_cast<FwThread*>(context)->body_();
        return 0;
    }

    std::function<void()> body_;
    ZarnThread* thread_;
};
