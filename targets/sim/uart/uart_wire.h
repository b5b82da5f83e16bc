// The serial wire bit by bit: how long a frame takes, and what a receiver decodes from frames sent
// at another rate or framing than its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "targets/zarn_hal/chip_port_uart.h"

namespace sim {

// Start bit, data bits, parity bit and stop bits at the frame's rate.
std::chrono::nanoseconds uart_wire_frame_time(const chip::UartFrame& frame);

bool uart_wire_same_format(const chip::UartFrame& a, const chip::UartFrame& b);

struct WireFrame {
    uint8_t data;
    uint32_t errors; // chip::UartStatusFrameError, chip::UartStatusParityError
    std::chrono::nanoseconds at; // when the receiver samples its stop bit, from the first start bit
};

// What a receiver set to `receiver` decodes from `size` frames sent back to back by a transmitter
// set to `sender`, the line idle (high) before and after: the receiver waits for a falling edge,
// samples each bit in the middle of its own bit time and takes the first stop bit. A start bit
// found high again at its middle is no frame. Rates a few per cent apart decode unchanged; farther
// apart the frames come out garbled, with framing errors, merged or split.
std::vector<WireFrame> uart_wire_resample(
    const uint8_t* data, size_t size, const chip::UartFrame& sender, const chip::UartFrame& receiver);

} // namespace sim
