// LP5562 LED controller chip model: registers, the four channels (red, green, blue; white is the
// display backlight) and three program engines that run their instructions on the chip's 32768 Hz
// clock. Time only moves when the model is looked at, but every change is stamped with the moment
// it happened, so the trace is exact however seldom it is read. Map in lib/drivers/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "i2c_bus.h"
#include "model_clock.h"

namespace sim {

class Lp5562Model final : public RegisterDevice {
public:
    static constexpr uint8_t kAddress = 0x30;

    struct Output {
        uint8_t r = 0, g = 0, b = 0, w = 0;
        bool operator==(const Output&) const = default;
    };
    struct TraceEntry {
        uint64_t time_us;
        Output output;
    };

    explicit Lp5562Model(ModelClock clock = host_clock_us);

    // Time continues from where it is now on the new clock.
    void set_clock(ModelClock clock);
    // Brings the engines up to now; true if the visible output changed since the last call.
    bool advance();
    // Returns at once while an engine runs, else after the next register write or `timeout`.
    void wait_engines(std::chrono::milliseconds timeout);
    // What the channels show now: the engine's PWM for a channel routed to an engine, else the
    // channel's own PWM register; all dark while the chip is disabled.
    Output output();
    // Output changes since the last call, oldest first.
    std::vector<TraceEntry> take_trace();
    // Model time now, in microseconds.
    uint64_t now_us();
    // Channel currents in 0.1 mA steps: red, green, blue, white.
    std::array<uint8_t, 4> currents();

protected:
    uint8_t read_register(uint8_t reg) override;
    void write_register(uint8_t reg, uint8_t value) override;

private:
    struct Engine {
        uint8_t pc = 0;
        uint8_t pwm = 0;
        uint64_t next = 0; // clock cycle at which it acts next
        uint32_t steps_left = 0; // of the ramp or wait under way
        uint32_t step_cycles = 0;
        int8_t delta = 0;
        bool looping = false;
        uint32_t loops_left = 0;
        bool waiting_trigger = false;
        uint8_t triggers = 0; // received from other engines, one bit per engine
        bool stalled = false;
    };

    uint64_t now_cycles();
    uint8_t op_mode(unsigned engine) const;
    uint8_t exec_mode(unsigned engine) const;
    void set_exec_mode(unsigned engine, uint8_t mode);
    bool runnable(unsigned engine) const;
    void clear_engine(unsigned engine);
    void restart_runnable(const std::array<bool, 3>& was_runnable, uint64_t now);
    void run_until(uint64_t cycle);
    void step(unsigned engine);
    uint16_t instruction(unsigned engine, uint8_t pc) const;
    Output visible() const;
    void record(uint64_t cycle);
    void reset();

    std::mutex mutex_;
    std::condition_variable written_; // every register write
    ModelClock clock_;
    int64_t clock_offset_us_ = 0;
    uint64_t cycle_ = 0; // the engines have run up to here
    std::array<uint8_t, 0x71> regs_{};
    std::array<Engine, 3> engines_{};
    Output last_;
    bool changed_ = false;
    std::deque<TraceEntry> trace_;
};

} // namespace sim
