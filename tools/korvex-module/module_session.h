// The module's end of the expansion protocol on a serial line: announce, rate handshake,
// heartbeats, control commands, and RPC bytes in Data frames with stop-and-wait both ways.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "expansion_protocol.h"
#include "failure.h"
#include "serial_port.h"

// The device stopped answering or sent what is no frame; the module starts over with connect().
class LinkLost : public Failure {
public:
    using Failure::Failure;
};

class ModuleSession {
public:
    explicit ModuleSession(SerialPort& port) : port_(port) {
    }

    // Pulls the line low until the device greets, then agrees on `baud`; throws Failure.
    void connect(uint32_t baud);
    bool connected() const {
        return connected_;
    }

    // Each waits for the device's answer; throws LinkLost.
    void start_rpc();
    void stop_rpc();
    void set_otg(bool on);
    bool rpc_active() const {
        return rpc_active_;
    }

    // Bytes for the device's RPC session, sent in Data frames as the device acknowledges them.
    void send_rpc(const uint8_t* data, size_t size);
    size_t rpc_backlog() const {
        return outgoing_.size();
    }
    // RPC bytes the device sent since the last call.
    std::vector<uint8_t> take_rpc();

    // Takes what the device sent and answers it, keeps the line busy and sends the next Data frame.
    // Call it whenever the port is readable and at least every kServicePeriodMs; throws LinkLost.
    void service();
    static constexpr int kServicePeriodMs = 20;

private:
    using Clock = std::chrono::steady_clock;

    void send(const ExpansionFrame& frame);
    void send_control(uint8_t command);
    void receive_available();
    void handle(const ExpansionFrame& frame);
    bool announce();
    // Runs service() until the device answers a control frame.
    uint8_t wait_control_status();

    SerialPort& port_;
    std::vector<uint8_t> received_;
    std::deque<uint8_t> outgoing_;
    std::vector<uint8_t> incoming_;
    bool connected_ = false;
    bool rpc_active_ = false;
    bool data_outstanding_ = false;
    bool awaiting_control_ = false;
    int control_status_ = -1;
    Clock::time_point last_sent_{};
    Clock::time_point last_heard_{};
    Clock::time_point data_sent_{};
};
