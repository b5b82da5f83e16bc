// Pin levels of the six ports: what the firmware drives, what the board's devices drive, pulls, and the
// sixteen edge-detector lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "targets/zarn_hal/chip_port.h"

namespace sim {

class GpioBank {
public:
    // Called (outside the bank's lock) with the EXTI line number when an armed edge occurs.
    using EdgeSink = std::function<void(uint8_t line)>;
    explicit GpioBank(EdgeSink edge_sink);

    void configure(chip::GpioPort port, uint8_t pin, chip::GpioLineMode mode, chip::GpioLinePull pull,
        chip::GpioEdge edge);
    void write(chip::GpioPort port, uint8_t pin, bool level);
    bool read(chip::GpioPort port, uint8_t pin);
    chip::GpioLineMode mode(chip::GpioPort port, uint8_t pin);
    // A device outside the chip drives the pin, or releases it (nullopt).
    void drive(chip::GpioPort port, uint8_t pin, std::optional<bool> level);
    uint16_t take_pending(uint16_t mask);
    // A resistor on the board that sets the level while nothing drives the pin.
    void set_board_pull(chip::GpioPort port, uint8_t pin, bool up);
    // Calls `observer` with the new level whenever the pin's level changes (board set-up only).
    void observe(chip::GpioPort port, uint8_t pin, std::function<void(bool level)> observer);

private:
    struct Pin {
        chip::GpioLineMode mode = chip::GpioLineMode::Analog;
        chip::GpioLinePull pull = chip::GpioLinePull::None;
        chip::GpioEdge edge = chip::GpioEdge::None;
        bool output = false;
        std::optional<bool> external;
        std::optional<bool> board_pull;
    };
    static bool level_of(const Pin& pin);
    Pin& at(chip::GpioPort port, uint8_t pin);
    // Records an edge on a line armed for this port; returns the line to signal, if any.
    std::optional<uint8_t> edge(chip::GpioPort port, uint8_t pin, bool before, bool after);
    void changed(chip::GpioPort port, uint8_t pin, bool before, bool after, std::optional<uint8_t> line);

    struct Observer {
        chip::GpioPort port;
        uint8_t pin;
        std::function<void(bool)> observer;
    };

    EdgeSink edge_sink_;
    std::mutex mutex_;
    std::array<std::array<Pin, 16>, 6> pins_{};
    std::array<std::optional<chip::GpioPort>, 16> exti_port_{};
    uint16_t pending_ = 0;
    std::vector<Observer> observers_;
};

} // namespace sim
