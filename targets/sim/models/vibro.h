// Vibration motor model: the motor runs while the chip drives its pin (PA8) high. It stamps every
// start and stop. Board wiring: control command `vibro` ("ok on" / "ok off") and trace channel
// `vibro` ("<ms> on", "<ms> off").
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "targets/sim/power/model_clock.h"

namespace sim {

struct Board;

class VibroModel {
public:
    struct TraceEntry {
        uint64_t time_us;
        bool on;
    };

    explicit VibroModel(ModelClock clock = host_clock_us);

    // The level of the motor pin.
    void set_level(bool high);
    bool on();
    // Starts and stops since the last call, oldest first.
    std::vector<TraceEntry> take_trace();

private:
    ModelClock clock_;
    std::mutex mutex_;
    bool on_ = false;
    std::deque<TraceEntry> trace_;
};

// Builds the board's motor on its pin and registers its command and trace channel. A second call
// changes nothing.
void vibro_model_init(Board& board);
// The board's motor; null before vibro_model_init.
VibroModel* vibro_model();

} // namespace sim
