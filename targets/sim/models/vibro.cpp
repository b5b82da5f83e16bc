// Vibration motor model: pin level to motor state, its trace, and its place on the board.
#include "vibro.h"

#include "targets/sim/board_i.h"
#include "targets/sim/frontends/frontend.h"
#include "targets/sim/power/power_models.h"

namespace sim {

namespace {

constexpr chip::GpioPort kMotorPort = chip::GpioPort::A;
constexpr uint8_t kMotorPin = 8;
// Bounds the trace when nobody reads it.
constexpr size_t kTraceLimit = 20000;

// Set once by vibro_model_init and not deleted here, so the pointer captured by the callbacks
// stays valid.
VibroModel* board_motor;

std::vector<std::string> take_vibro_trace() {
    std::vector<std::string> lines;
    for(const VibroModel::TraceEntry& entry : board_motor->take_trace()) {
        // Integer division drops the fraction: a start at 1999 us prints as "1 on".
        lines.push_back(std::to_string(entry.time_us / 1000) + (entry.on ? " on" : " off"));
    }
    return lines;
}

} // namespace

VibroModel::VibroModel(ModelClock clock) : clock_(std::move(clock)) {
}

void VibroModel::set_level(bool high) {
    std::lock_guard lock(mutex_);
    // A repeated level adds no entry, so starts and stops alternate, beginning with a start.
    if(high == on_) return;
    on_ = high;
    // At the limit the oldest entry goes, so a full trace may begin with a stop.
    if(trace_.size() == kTraceLimit) trace_.pop_front();
    trace_.push_back({clock_(), high});
}

bool VibroModel::on() {
    std::lock_guard lock(mutex_);
    return on_;
}

std::vector<VibroModel::TraceEntry> VibroModel::take_trace() {
    std::lock_guard lock(mutex_);
    std::vector<TraceEntry> entries(trace_.begin(), trace_.end());
    // Copying and clearing under one lock keeps a change from being lost in between; on_ is left
    // as it is.
    trace_.clear();
    return entries;
}

void vibro_model_init(Board& board) {
    if(board_motor) return;
    board_motor = new VibroModel;
    VibroModel* motor = board_motor;
    board.gpio->observe(kMotorPort, kMotorPin, [motor](bool level) {
        // set_level has released the model's lock before the frontend is told.
        motor->set_level(level);
        frontend_changed();
    });
    board.control->add("vibro", [motor](const std::vector<std::string>& args) {
        if(!args.empty()) return std::string("err usage: vibro");
        return std::string(motor->on() ? "ok on" : "ok off");
    }, "vibro: ok on | ok off");
    trace_channel_add("vibro", take_vibro_trace);
}

VibroModel* vibro_model() {
    return board_motor;
}

} // namespace sim
