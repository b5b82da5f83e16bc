// Pin levels: an external driver wins, then the chip's output, then the pull (floating reads low).
#include "gpio_bank.h"

namespace sim {

// A pin's level is not stored but worked out from its settings when needed. Calls that drive or
// reconfigure a pin take that level before and after the change under the mutex, then pass both to
// changed() once the lock is released, so observers and the edge sink may call back into the bank.
// The observer list is walked without the lock, which is why observers have to be registered
// before pins start moving. Edges also stay recorded in a pending mask until take_pending()
// collects them.
GpioBank::GpioBank(EdgeSink edge_sink) : edge_sink_(std::move(edge_sink)) {
}

GpioBank::Pin& GpioBank::at(chip::GpioPort port, uint8_t pin) {
    return pins_[size_t(port)][pin & 15];
}

bool GpioBank::level_of(const Pin& pin) {
    if(pin.external) return *pin.external;
    if(pin.mode == chip::GpioLineMode::Output) return pin.output;
    // An open-drain output can only pull low. Written high it lets go of the line, and the pulls
    // below decide; with no pull at all it reads high, unlike other undriven modes.
    if(pin.mode == chip::GpioLineMode::OpenDrain && !pin.output) return false;
    if(pin.pull == chip::GpioLinePull::Up) return true;
    if(pin.pull == chip::GpioLinePull::Down) return false;
    if(pin.board_pull) return *pin.board_pull;
    return pin.mode == chip::GpioLineMode::OpenDrain;
}

std::optional<uint8_t> GpioBank::edge(chip::GpioPort port, uint8_t pin, bool before, bool after) {
    const Pin& p = at(port, pin);
    // Ports share the sixteen lines by pin number, so a change counts only on the port that owns
    // the line. The caller holds the lock and passes a pin already masked to 0..15, as it indexes
    // the array directly.
    if(before == after || exti_port_[pin] != port || p.edge == chip::GpioEdge::None) return std::nullopt;
    const bool rising = after;
    const bool armed = p.edge == chip::GpioEdge::Both || (rising && p.edge == chip::GpioEdge::Rise) ||
                       (!rising && p.edge == chip::GpioEdge::Fall);
    if(!armed) return std::nullopt;
    pending_ |= uint16_t(1u << pin);
    return pin;
}

void GpioBank::configure(chip::GpioPort port, uint8_t pin, chip::GpioLineMode mode, chip::GpioLinePull pull,
    chip::GpioEdge edge_mode) {
    bool before, after;
    {
        std::lock_guard lock(mutex_);
        Pin& p = at(port, pin);
        before = level_of(p);
        p.mode = mode;
        p.pull = pull;
        p.edge = edge_mode;
        // The last port to arm a line takes it over. Disarming leaves the owner in place, since
        // edge() also checks the pin's own setting.
        if(edge_mode != chip::GpioEdge::None) exti_port_[pin & 15] = port;
        after = level_of(p);
    }
    // Reconfiguring may move the level, which observers hear about, but it never signals an edge.
    changed(port, pin & 15, before, after, std::nullopt);
}

void GpioBank::changed(chip::GpioPort port, uint8_t pin, bool before, bool after, std::optional<uint8_t> line) {
    if(before != after) {
        for(const Observer& o : observers_) {
            if(o.port == port && o.pin == pin) o.observer(after);
        }
    }
    if(line) edge_sink_(*line);
}

void GpioBank::set_board_pull(chip::GpioPort port, uint8_t pin, bool up) {
    std::lock_guard lock(mutex_);
    at(port, pin).board_pull = up;
}

void GpioBank::observe(chip::GpioPort port, uint8_t pin, std::function<void(bool level)> observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back({port, uint8_t(pin & 15), std::move(observer)});
}

void GpioBank::write(chip::GpioPort port, uint8_t pin, bool level) {
    std::optional<uint8_t> line;
    bool before, after;
    {
        std::lock_guard lock(mutex_);
        Pin& p = at(port, pin);
        before = level_of(p);
        p.output = level;
        after = level_of(p);
        line = edge(port, pin & 15, before, after);
    }
    changed(port, pin & 15, before, after, line);
}

bool GpioBank::read(chip::GpioPort port, uint8_t pin) {
    std::lock_guard lock(mutex_);
    return level_of(at(port, pin));
}

chip::GpioLineMode GpioBank::mode(chip::GpioPort port, uint8_t pin) {
    std::lock_guard lock(mutex_);
    return at(port, pin).mode;
}

void GpioBank::drive(chip::GpioPort port, uint8_t pin, std::optional<bool> level) {
    std::optional<uint8_t> line;
    bool before, after;
    {
        std::lock_guard lock(mutex_);
        Pin& p = at(port, pin);
        before = level_of(p);
        p.external = level;
        after = level_of(p);
        line = edge(port, pin & 15, before, after);
    }
    changed(port, pin & 15, before, after, line);
}

uint16_t GpioBank::take_pending(uint16_t mask) {
    std::lock_guard lock(mutex_);
    const uint16_t taken = pending_ & mask;
    // Bits outside the mask stay for a later call: pending 0x0440 with mask 0x0040 returns 0x0040
    // and keeps 0x0400.
    pending_ &= ~mask;
    return taken;
}

} // namespace sim
