// The peer at the far end of a serial line: the rate and framing it sends and listens with. By
// default it keeps to whatever the port runs; a peer of its own takes the terminal's termios (what a
// host program sets on a serial adapter) or a fixed rate.
#pragma once

#include <cstdint>
#include <mutex>

#include "targets/sim/pty.h"
#include "targets/zarn_hal/chip_port_uart.h"

namespace sim {

class UartPeer {
public:
    enum class Source { Port, Terminal, Fixed };

    explicit UartPeer(const Pty* terminal) : terminal_(terminal) {
    }

    // `baud` counts only for Source::Fixed, which keeps the port's framing at that rate.
    void set(Source source, uint32_t baud = 0);
    // The peer's frame format while the port runs `port`.
    chip::UartFrame frame(const chip::UartFrame& port) const;

private:
    const Pty* terminal_;
    mutable std::mutex mutex_;
    Source source_ = Source::Port;
    uint32_t baud_ = 0;
};

} // namespace sim
