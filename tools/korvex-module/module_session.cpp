// Module side of the expansion protocol. The device's answers are told apart by what the module is
// waiting for: a control command's Status while one is sent, otherwise the acknowledgement of the
// one Data frame on its way (an acknowledgement with none on its way is ignored). Heartbeats go out
// whenever the module has sent nothing for a while, since the device ends a silent session.
#include "module_session.h"

#include <poll.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kGreetingBaud = 9600;
constexpr int kAnnounceAttempts = 15;
constexpr auto kAnnounceWait = 200ms;
// The device switches once its answer has left its wire; a module gives it this long.
constexpr auto kSwitchGuard = 20ms;
// Well inside the 250 ms the device waits, so that a busy host still keeps the session.
constexpr auto kHeartbeatPeriod = 50ms;
// The device echoes every heartbeat, so a session that hears nothing for this long is gone.
constexpr auto kSilenceLimit = 1000ms;
constexpr auto kAckLimit = 500ms;
constexpr auto kAnswerLimit = 1000ms;
constexpr int kWriteTimeoutMs = 1000;

ExpansionFrame frame_of(uint8_t type) {
    ExpansionFrame frame = {};
    frame.type = type;
    return frame;
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, timeout_ms) > 0;
}

} // namespace

void ModuleSession::send(const ExpansionFrame& frame) {
    uint8_t bytes[EXPANSION_PROTOCOL_MAX_FRAME_SIZE + 1];
    const size_t size = expansion_frame_encode(&frame, bytes);
    bytes[size] = expansion_frame_checksum(bytes, size);
    port_.write_all(bytes, size + 1, kWriteTimeoutMs);
    last_sent_ = Clock::now();
}

void ModuleSession::send_control(uint8_t command) {
    ExpansionFrame frame = frame_of(ExpansionFrameTypeControl);
    frame.content.command = command;
    send(frame);
}

// Any byte pulls the line low; the device does not receive it and greets with a heartbeat.
bool ModuleSession::announce() {
    for(int attempt = 0; attempt < kAnnounceAttempts; attempt++) {
        uint8_t junk[256];
        while(port_.read_some(junk, sizeof(junk), 0) > 0) {
        }
        const uint8_t pull = 0;
        port_.write_all(&pull, 1, kWriteTimeoutMs);
        std::vector<uint8_t> heard;
        const auto deadline = Clock::now() + kAnnounceWait;
        while(Clock::now() < deadline) {
            uint8_t buffer[64];
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const size_t got = port_.read_some(buffer, sizeof(buffer), int(std::max<int64_t>(left.count(), 1)));
            heard.insert(heard.end(), buffer, buffer + got);
            const uint8_t greeting[] = {ExpansionFrameTypeHeartbeat, ExpansionFrameTypeHeartbeat};
            if(std::search(heard.begin(), heard.end(), std::begin(greeting), std::end(greeting)) != heard.end()) {
                return true;
            }
        }
    }
    return false;
}

void ModuleSession::connect(uint32_t baud) {
    connected_ = rpc_active_ = data_outstanding_ = awaiting_control_ = false;
    received_.clear();
    outgoing_.clear();
    incoming_.clear();
    port_.set_rate(kGreetingBaud);
    if(!announce()) throw Failure("no device greeted on the line");
    ExpansionFrame proposal = frame_of(ExpansionFrameTypeBaudRate);
    proposal.content.baud = baud;
    send(proposal);
    if(wait_control_status() != ExpansionFrameErrorNone) {
        throw Failure("the device refused " + std::to_string(baud) + " baud");
    }
    std::this_thread::sleep_for(kSwitchGuard);
    port_.set_rate(baud);
    connected_ = true;
    last_heard_ = Clock::now();
    send(frame_of(ExpansionFrameTypeHeartbeat));
}

uint8_t ModuleSession::wait_control_status() {
    awaiting_control_ = true;
    const auto deadline = Clock::now() + kAnswerLimit;
    while(awaiting_control_) {
        if(Clock::now() > deadline) throw LinkLost("the device did not answer");
        wait_readable(port_.fd(), kServicePeriodMs);
        service();
    }
    return uint8_t(control_status_);
}

void ModuleSession::start_rpc() {
    send_control(ExpansionFrameControlCommandStartRpc);
    if(wait_control_status() != ExpansionFrameErrorNone) throw LinkLost("the device refused to start RPC");
    rpc_active_ = true;
}

// What was not sent yet is dropped; the frame on its way is acknowledged first, so the next
// Status answers the stop.
void ModuleSession::stop_rpc() {
    outgoing_.clear();
    const auto deadline = Clock::now() + kAnswerLimit;
    while(data_outstanding_) {
        if(Clock::now() > deadline) throw LinkLost("no acknowledgement");
        wait_readable(port_.fd(), kServicePeriodMs);
        service();
    }
    send_control(ExpansionFrameControlCommandStopRpc);
    if(wait_control_status() != ExpansionFrameErrorNone) throw LinkLost("the device refused to stop RPC");
    rpc_active_ = false;
}

void ModuleSession::set_otg(bool on) {
    send_control(on ? ExpansionFrameControlCommandEnableOtg : ExpansionFrameControlCommandDisableOtg);
    if(wait_control_status() != ExpansionFrameErrorNone) throw LinkLost("the device refused the 5 V switch");
}

void ModuleSession::send_rpc(const uint8_t* data, size_t size) {
    outgoing_.insert(outgoing_.end(), data, data + size);
}

std::vector<uint8_t> ModuleSession::take_rpc() {
    return std::exchange(incoming_, {});
}

void ModuleSession::handle(const ExpansionFrame& frame) {
    switch(frame.type) {
    case ExpansionFrameTypeHeartbeat:
        return;
    case ExpansionFrameTypeStatus:
        if(awaiting_control_) {
            awaiting_control_ = false;
            control_status_ = frame.content.error;
        } else if(data_outstanding_) {
            if(frame.content.error != ExpansionFrameErrorNone) throw LinkLost("the device refused a Data frame");
            data_outstanding_ = false;
        }
        return;
    case ExpansionFrameTypeData: {
        if(!rpc_active_) throw LinkLost("Data from the device outside RPC");
        incoming_.insert(incoming_.end(), frame.content.data.bytes, frame.content.data.bytes + frame.content.data.size);
        ExpansionFrame ack = frame_of(ExpansionFrameTypeStatus);
        ack.content.error = ExpansionFrameErrorNone;
        send(ack);
        return;
    }
    default:
        throw LinkLost("unexpected frame type " + std::to_string(frame.type) + " from the device");
    }
}

void ModuleSession::receive_available() {
    uint8_t buffer[4096];
    for(size_t got; (got = port_.read_some(buffer, sizeof(buffer), 0)) > 0;) {
        received_.insert(received_.end(), buffer, buffer + got);
    }
    size_t at = 0;
    while(at < received_.size()) {
        const int fixed = expansion_frame_fixed_content_size(received_[at]);
        if(fixed < 0) throw LinkLost("the device sent no frame (type " + std::to_string(received_[at]) + ")");
        size_t size = 1 + size_t(fixed);
        if(received_[at] == ExpansionFrameTypeData && received_.size() > at + 1) size += received_[at + 1];
        if(received_.size() < at + size + 1) break;
        const uint8_t* bytes = received_.data() + at;
        ExpansionFrame frame;
        if(bytes[size] != expansion_frame_checksum(bytes, size) || !expansion_frame_decode(bytes, size, &frame)) {
            throw LinkLost("a damaged frame from the device");
        }
        at += size + 1;
        last_heard_ = Clock::now();
        handle(frame);
    }
    received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(at));
}

void ModuleSession::service() {
    receive_available();
    if(!connected_) return;
    const Clock::time_point now = Clock::now();
    if(now - last_heard_ > kSilenceLimit) throw LinkLost("the device fell silent");
    if(data_outstanding_ && now - data_sent_ > kAckLimit) throw LinkLost("no acknowledgement from the device");
    if(rpc_active_ && !data_outstanding_ && !awaiting_control_ && !outgoing_.empty()) {
        ExpansionFrame frame = frame_of(ExpansionFrameTypeData);
        frame.content.data.size = uint8_t(std::min<size_t>(outgoing_.size(), EXPANSION_PROTOCOL_MAX_DATA_SIZE));
        std::copy_n(outgoing_.begin(), frame.content.data.size, frame.content.data.bytes);
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + frame.content.data.size);
        send(frame);
        data_outstanding_ = true;
        data_sent_ = last_sent_;
    }
    if(now - last_sent_ >= kHeartbeatPeriod) send(frame_of(ExpansionFrameTypeHeartbeat));
}
