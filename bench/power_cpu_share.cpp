// CPU share of the power service (and of the notification service beside it) while the firmware
// idles on the board: every built-in service started as at boot, then the kernel's run-time
// counters (host CPU time per thread, in µs) compared over ten seconds of real time.
#include <FreeRTOS.h>
#include <task.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "targets/zarn_hal/zarn_hal.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/zarn.h"

namespace {

constexpr uint32_t kSettleMs = 3000;
constexpr uint32_t kMeasureMs = 10000;
constexpr size_t kMaxThreads = 64;
const char* const kWatched[] = {"PowerSrv", "NotificationSrv"};

struct Sample {
    std::map<std::string, uint32_t> per_thread;
    uint32_t total;
};

Sample sample() {
    std::vector<TaskStatus_t> status(kMaxThreads);
    Sample result = {};
    const UBaseType_t count = uxTaskGetSystemState(status.data(), kMaxThreads, &result.total);
    for(UBaseType_t i = 0; i < count; i++) result.per_thread[status[i].pcTaskName] = status[i].ulRunTimeCounter;
    return result;
}

} // namespace

int main() {
    Sample before = {}, after = {};
    fw_test_run([&] {
        zarn_hal_init_early();
        zarn_hal_init();
        korvex_init();
        zarn_delay_ms(kSettleMs);
        before = sample();
        zarn_delay_ms(kMeasureMs);
        after = sample();
    });
    const double elapsed_us = double(after.total - before.total);
    uint64_t busy_us = 0;
    for(const auto& [name, counter] : after.per_thread) {
        const auto earlier = before.per_thread.find(name);
        if(earlier != before.per_thread.end() && name != "(-_-)") busy_us += counter - earlier->second;
    }
    printf("idle firmware over %.1f s, %zu threads; all threads but idle: %.1f ms\n", elapsed_us / 1e6,
        after.per_thread.size(), double(busy_us) / 1e3);
    for(const char* name : kWatched) {
        if(!after.per_thread.count(name) || !before.per_thread.count(name)) {
            printf("%-16s not running\n", name);
            continue;
        }
        const double used_us = double(after.per_thread[name] - before.per_thread[name]);
        printf("%-16s %8.1f ms CPU = %6.3f %% of the time, %5.1f %% of all non-idle work, %.0f us per second\n",
            name, used_us / 1e3, used_us / elapsed_us * 100.0, busy_us ? used_us / double(busy_us) * 100.0 : 0.0,
            used_us / (elapsed_us / 1e6));
    }
    fflush(stdout);
    return 0;
}
