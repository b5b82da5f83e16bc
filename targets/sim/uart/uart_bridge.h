// The peer side of the serial lines: what a terminal writes into a line's pseudo-terminal reaches the
// peripheral frame by frame at the line's rate, with the idle line after the last frame.
#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "targets/sim/pty.h"
#include "uart_peripheral.h"

namespace sim {

class UartBridge {
public:
    struct Line {
        UartPeripheral* peripheral;
        Pty* pty;
    };

    explicit UartBridge(std::vector<Line> lines);
    ~UartBridge();
    UartBridge(const UartBridge&) = delete;
    UartBridge& operator=(const UartBridge&) = delete;

private:
    using Clock = UartPeripheral::Clock;

    struct Channel {
        Line line;
        std::deque<uint8_t> pending; // read from the terminal, not yet on the wire
        Clock::time_point next_at{}; // when the front frame has arrived in full
        std::optional<Clock::time_point> idle_at;
        bool held = false; // the front frame waits for the receive register
        bool open = false;
    };

    void run();
    void serve(Channel& channel, Clock::time_point now);
    bool read_terminal(Channel& channel, Clock::time_point now, bool waiting);

    std::vector<Channel> channels_;
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace sim
