// Pin levels: an external driver wins, then the chip's output, then the pull (floating reads low).
#include "gpio_bank.h"

namespace sim {

GpioBank::GpioBank(EdgeSink edge_sink) : edge_sink_(std::move(edge_sink)) {
}

GpioBank::Pin& GpioBank::at(chip::GpioPort port, uint8_t pin) {
    return pins_[size_t(port)][pin & 15];
}

bool GpioBank::level_of(const Pin& pin) {
    if(pin.external) return *pin.external;
    if(pin.mode == chip::GpioLineMode::Output) return pin.output;
    if(pin.mode == chip::GpioLineMode::OpenDrain && !pin.output) return false;
    return pin.pull == chip::GpioLinePull::Up ||
           (pin.mode == chip::GpioLineMode::OpenDrain && pin.pull != chip::GpioLinePull::Down);
}

std::optional<uint8_t> GpioBank::edge(chip::GpioPort port, uint8_t pin, bool before, bool after) {
    const Pin& p = at(port, pin);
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
    std::lock_guard lock(mutex_);
    Pin& p = at(port, pin);
    p.mode = mode;
    p.pull = pull;
    p.edge = edge_mode;
    if(edge_mode != chip::GpioEdge::None) exti_port_[pin & 15] = port;
}

void GpioBank::write(chip::GpioPort port, uint8_t pin, bool level) {
    std::optional<uint8_t> line;
    {
        std::lock_guard lock(mutex_);
        Pin& p = at(port, pin);
        const bool before = level_of(p);
        p.output = level;
        line = edge(port, pin & 15, before, level_of(p));
    }
    if(line) edge_sink_(*line);
}

bool GpioBank::read(chip::GpioPort port, uint8_t pin) {
    std::lock_guard lock(mutex_);
    return level_of(at(port, pin));
}

void GpioBank::drive(chip::GpioPort port, uint8_t pin, std::optional<bool> level) {
    std::optional<uint8_t> line;
    {
        std::lock_guard lock(mutex_);
        Pin& p = at(port, pin);
        const bool before = level_of(p);
        p.external = level;
        line = edge(port, pin & 15, before, level_of(p));
    }
    if(line) edge_sink_(*line);
}

uint16_t GpioBank::take_pending(uint16_t mask) {
    std::lock_guard lock(mutex_);
    const uint16_t taken = pending_ & mask;
    pending_ &= ~mask;
    return taken;
}

} // namespace sim
