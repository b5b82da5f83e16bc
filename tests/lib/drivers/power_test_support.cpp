// Shared set-up of the power-bus tests.
#include "power_test_support.h"

#include <gtest/gtest.h>

#include <atomic>

#include "targets/sim/board_i.h"
#include "targets/zarn_hal/chip_port.h"
#include "targets/zarn_hal/zarn_hal_i2c.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/thread.h"

namespace {

// Atomic because the model's callback may raise it on another thread than the test that reads it.
std::atomic<int> power_lost{0};

// Kernel time a warping run may take before the test gives up on it: far more than any retry.
constexpr unsigned kWarpSteps = 400;
// Together with the step count this allows 400 × 500 = 200,000 warped ticks.
constexpr uint32_t kWarpStepTicks = 500;

} // namespace

void power_bus_up() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The empty run boots the core before the models are attached to the board. The models
        // must exist before the I2C bus is brought up, because they are what answers on it.
        fw_test_run([] {});
        sim::power_models_init(sim::board());
        sim::power_models().battery->on_power_lost([] { power_lost++; });
        fw_test_run([] { zarn_hal_i2c_init_early(); });
    });
}

int power_lost_count() {
    return power_lost;
}

LogCapture::LogCapture() {
    fw_test_run([this] { zarn_log_add_handler({append, this}); });
}

LogCapture::~LogCapture() {
    // The handler is removed by the same function and context pair it was added with. This happens
    // before the members are destroyed, so no log line can reach a dead buffer.
    fw_test_run([this] { zarn_log_remove_handler({append, this}); });
}

void LogCapture::append(const uint8_t* data, size_t size, void* context) {
    chip::HostScope host;
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard lock(self->mutex_);
    // Colour sequences (ESC [ ... m) are left out, so lines read "[E][Gauge] text".
    for(size_t i = 0; i < size; i++) {
        if(data[i] == 0x1B) {
            while(i < size && data[i] != 'm') i++;
            // The inner loop stops on the closing 'm', and the step of the outer loop then passes
            // over it.
            continue;
        }
        self->text_ += char(data[i]);
    }
}

std::string LogCapture::text() {
    std::lock_guard lock(mutex_);
    return text_;
}

bool LogCapture::contains(const std::string& needle) {
    return count(needle) > 0;
}

size_t LogCapture::count(const std::string& needle) {
    // Searches a copy, so the log lock is not held and logging can go on meanwhile.
    const std::string haystack = text();
    size_t found = 0;
    for(size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) found++;
    return found;
}

void run_warping(const std::function<void()>& body) {
    fw_test_run([&] {
        std::atomic<bool> done{false};
        struct Job {
            const std::function<void()>* body;
            std::atomic<bool>* done;
        } job{&body, &done};
        ZarnThread* thread = zarn_thread_alloc_ex(
            "WarpedBody", 4096,
            [](void* context) -> int32_t {
                auto* job = static_cast<Job*>(context);
                (*job->body)();
                job->done->store(true);
                return 0;
            },
            &job);
        zarn_thread_start(thread);
        // The body sleeps on its own thread while this one moves the tick forward. The short delay
        // after each warp lets the body wake and run up to its next wait.
        for(unsigned step = 0; step < kWarpSteps && !done; step++) {
            fw_test_warp(kWarpStepTicks);
            zarn_delay_ms(1);
        }
        EXPECT_TRUE(done) << "the body did not end within the warped time";
        // Joining comes even after a timeout, because the thread still uses the job and the flag
        // on this stack.
        zarn_thread_join(thread);
        zarn_thread_free(thread);
    });
}
