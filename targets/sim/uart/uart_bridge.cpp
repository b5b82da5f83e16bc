// One board thread serves every line: it reads a terminal only while few of its frames wait, so a
// line that is slow or held keeps the rest in the terminal, and it polls for a client on a short
// period while none has the terminal open (the master reports a hang-up then). What one read brings
// is taken as frames sent back to back at the peer's rate; when that differs from the port's, the
// port's receiver decodes them bit by bit (uart_wire).
#include "uart_bridge.h"

#include <algorithm>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "uart_wire.h"

namespace sim {

namespace {

constexpr size_t kPendingMax = 64;
constexpr auto kQuietPoll = std::chrono::milliseconds(200);

} // namespace

UartBridge::UartBridge(std::vector<Line> lines) {
    for(const Line& line : lines) channels_.push_back(Channel{line});
    low_requests_.resize(channels_.size());
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

UartBridge::~UartBridge() {
    stop_ = true;
    wake();
    thread_.join();
    close(wake_fd_);
}

void UartBridge::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof(one));
}

void UartBridge::hold_low(size_t index, Clock::duration duration) {
    {
        std::lock_guard lock(requests_mutex_);
        if(index >= low_requests_.size()) return;
        low_requests_[index] = duration;
    }
    wake();
}

void UartBridge::take_low_requests(Clock::time_point now) {
    std::lock_guard lock(requests_mutex_);
    for(size_t i = 0; i < channels_.size(); i++) {
        if(!low_requests_[i]) continue;
        Channel& channel = channels_[i];
        if(!channel.low_until) channel.line.peripheral->wire_hold_low();
        channel.low_until = now + *low_requests_[i];
        low_requests_[i].reset();
    }
}

// Frames whose time has come go to the peripheral. The line goes idle a frame after the last one,
// unless the terminal already holds more: a sender that wrote on was still sending.
void UartBridge::serve(Channel& channel, Clock::time_point now) {
    UartPeripheral& peripheral = *channel.line.peripheral;
    if(channel.low_until) {
        if(*channel.low_until > now) return;
        channel.low_until.reset();
        peripheral.wire_release_low();
        channel.next_at = std::max(channel.next_at, now);
    }
    for(;;) {
        while(!channel.pending.empty() && channel.next_at <= now) {
            const Arriving& front = channel.pending.front();
            if(peripheral.wire_receive(front.data, front.errors) == UartPeripheral::Arrival::Held) {
                channel.held = true;
                return;
            }
            channel.held = false;
            channel.pending.pop_front();
            if(channel.pending.empty()) {
                channel.idle_at = channel.next_at + peripheral.frame_time();
            } else {
                channel.next_at += channel.pending.front().after;
            }
        }
        if(!channel.pending.empty() || !channel.open || !read_terminal(channel, now, /*waiting=*/true)) break;
    }
    if(channel.idle_at && *channel.idle_at <= now) {
        peripheral.wire_idle();
        channel.idle_at.reset();
    }
}

// `waiting`: the bytes were in the terminal before the line could go idle.
bool UartBridge::read_terminal(Channel& channel, Clock::time_point now, bool waiting) {
    uint8_t buffer[kPendingMax];
    const size_t room = kPendingMax - channel.pending.size();
    const ssize_t size = read(channel.line.pty->fd(), buffer, room);
    if(size <= 0) return false;
    const std::vector<Arriving> frames = decode(channel.line, buffer, size_t(size));
    if(frames.empty()) return true;
    if(channel.pending.empty()) {
        // After the idle time was up the idle came first; before it, the line stays busy.
        if(!waiting && channel.idle_at && *channel.idle_at <= now) channel.line.peripheral->wire_idle();
        channel.idle_at.reset();
        channel.next_at = std::max(channel.next_at, now + frames.front().after);
    }
    channel.pending.insert(channel.pending.end(), frames.begin(), frames.end());
    return true;
}

std::vector<UartBridge::Arriving> UartBridge::decode(const Line& line, const uint8_t* data, size_t size) {
    const chip::UartFrame port = line.peripheral->settings().frame;
    const chip::UartFrame peer = line.peer ? line.peer->frame(port) : port;
    std::vector<Arriving> frames;
    if(uart_wire_same_format(peer, port)) {
        const Clock::duration frame = uart_wire_frame_time(port);
        for(size_t i = 0; i < size; i++) frames.push_back({data[i], 0, frame});
        return frames;
    }
    Clock::duration previous{};
    for(const WireFrame& decoded : uart_wire_resample(data, size, peer, port)) {
        frames.push_back({decoded.data, decoded.errors, decoded.at - previous});
        previous = decoded.at;
    }
    return frames;
}

void UartBridge::run() {
    struct Watched {
        Channel* channel;
        size_t change; // index of the peripheral's change descriptor in fds
        size_t terminal; // index of the terminal, 0 when it is not polled
        size_t watch; // index of the terminal's open and close watch, 0 when it has none
    };
    std::vector<pollfd> fds;
    std::vector<Watched> watched;
    while(!stop_) {
        Clock::time_point now = Clock::now();
        take_low_requests(now);
        Clock::time_point wake = now + kQuietPoll;
        fds.assign(1, {wake_fd_, POLLIN, 0});
        watched.clear();
        for(Channel& channel : channels_) {
            channel.open = channel.line.pty->ok() && channel.line.pty->client_open();
            serve(channel, now);
            if(!channel.pending.empty() && !channel.held) wake = std::min(wake, channel.next_at);
            if(channel.idle_at) wake = std::min(wake, *channel.idle_at);
            if(channel.low_until) wake = std::min(wake, *channel.low_until);
            Watched entry = {&channel, fds.size(), 0, 0};
            fds.push_back({channel.line.peripheral->change_fd(), POLLIN, 0});
            if(channel.line.pty->watch_fd() >= 0) {
                entry.watch = fds.size();
                fds.push_back({channel.line.pty->watch_fd(), POLLIN, 0});
            }
            if(channel.open) {
                entry.terminal = fds.size();
                fds.push_back({channel.line.pty->fd(), short(channel.pending.size() < kPendingMax ? POLLIN : 0), 0});
            }
            watched.push_back(entry);
        }
        const auto wait = std::max<Clock::duration>(wake - now, Clock::duration::zero());
        const timespec timeout = {time_t(wait / std::chrono::seconds(1)),
            long((wait % std::chrono::seconds(1)) / std::chrono::nanoseconds(1))};
        if(ppoll(fds.data(), fds.size(), &timeout, nullptr) <= 0) continue;
        if(fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t got = read(wake_fd_, &count, sizeof(count));
        }
        now = Clock::now();
        for(const Watched& entry : watched) {
            if(fds[entry.change].revents & POLLIN) entry.channel->line.peripheral->drain_change_fd();
            if(entry.watch && (fds[entry.watch].revents & POLLIN)) entry.channel->line.pty->take_client_closed();
            if(entry.terminal && (fds[entry.terminal].revents & POLLIN)) read_terminal(*entry.channel, now, /*waiting=*/false);
        }
    }
}

} // namespace sim
