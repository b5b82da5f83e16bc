// The peer side of the serial lines: what a terminal writes into a line's pseudo-terminal reaches the
// peripheral frame by frame at the peer's rate, decoded as the port's receiver sees it, with the idle
// line after the last frame. A peer can also hold the line low for a while.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "targets/sim/pty.h"
#include "uart_peer.h"
#include "uart_peripheral.h"

namespace sim {

class UartBridge {
public:
    struct Line {
        UartPeripheral* peripheral;
        Pty* pty;
        const UartPeer* peer = nullptr; // none: the peer keeps to the port's rate
    };

    explicit UartBridge(std::vector<Line> lines);
    ~UartBridge();
    UartBridge(const UartBridge&) = delete;
    UartBridge& operator=(const UartBridge&) = delete;

    // The peer of line `index` pulls it low for `duration` (a break); frames wait meanwhile.
    void hold_low(size_t index, UartPeripheral::Clock::duration duration);

private:
    using Clock = UartPeripheral::Clock;

    // A frame as the port's receiver decodes it, and how long after the one before it arrives.
    struct Arriving {
        uint8_t data;
        uint32_t errors;
        Clock::duration after;
    };

    struct Channel {
        Line line;
        std::deque<Arriving> pending; // read from the terminal, not yet on the wire
        Clock::time_point next_at{}; // when the front frame has arrived in full
        std::optional<Clock::time_point> idle_at;
        bool held = false; // the front frame waits for the receive register
        bool open = false;
        std::optional<Clock::time_point> low_until; // the peer holds the line low
    };

    void run();
    void serve(Channel& channel, Clock::time_point now);
    bool read_terminal(Channel& channel, Clock::time_point now, bool waiting);
    static std::vector<Arriving> decode(const Line& line, const uint8_t* data, size_t size);
    void take_low_requests(Clock::time_point now);
    void wake();

    std::vector<Channel> channels_;
    std::mutex requests_mutex_;
    std::vector<std::optional<Clock::duration>> low_requests_; // per line, taken by the thread
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace sim
