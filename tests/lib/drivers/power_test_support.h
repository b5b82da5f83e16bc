// Shared set-up of the power-bus tests: the booted core with the board's power models and the power
// I2C bus, a log capture, and a way to run code that sleeps for seconds of kernel time.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "targets/sim/power/battery_model.h"
#include "targets/sim/power/bq25896_model.h"
#include "targets/sim/power/bq27220_model.h"
#include "targets/sim/power/i2c_bus.h"
#include "targets/sim/power/lp5562_model.h"
#include "targets/sim/power/power_models.h"

// Boots the core once, builds the power models and brings up the power I2C bus; the board losing
// power is only counted (see power_lost_count).
void power_bus_up();
int power_lost_count();

// Everything logged while it exists, without colour sequences.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text();
    bool contains(const std::string& needle);
    size_t count(const std::string& needle);

private:
    static void append(const uint8_t* data, size_t size, void* context);
    std::mutex mutex_;
    std::string text_;
};

// Runs `body` on a firmware thread while the kernel tick is warped ahead, so that its long delays
// (seconds of retry waits) pass at once; returns when the body has ended.
void run_warping(const std::function<void()>& body);
