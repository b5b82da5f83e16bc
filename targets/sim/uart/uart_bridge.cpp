// One board thread serves every line: it reads a terminal only while few of its frames wait, so a
// line that is slow or held keeps the rest in the terminal, and it polls for a client on a short
// period while none has the terminal open (the master reports a hang-up then).
#include "uart_bridge.h"

#include <algorithm>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr size_t kPendingMax = 64;
constexpr auto kClientPoll = std::chrono::milliseconds(20);
constexpr auto kQuietPoll = std::chrono::milliseconds(200);

} // namespace

UartBridge::UartBridge(std::vector<Line> lines) {
    for(const Line& line : lines) channels_.push_back(Channel{line});
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

UartBridge::~UartBridge() {
    stop_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof(one));
    thread_.join();
    close(wake_fd_);
}

// Frames whose time has come go to the peripheral. The line goes idle a frame after the last one,
// unless the terminal already holds more: a sender that wrote on was still sending.
void UartBridge::serve(Channel& channel, Clock::time_point now) {
    UartPeripheral& peripheral = *channel.line.peripheral;
    const Clock::duration frame = peripheral.frame_time();
    for(;;) {
        while(!channel.pending.empty() && channel.next_at <= now) {
            if(peripheral.wire_receive(channel.pending.front()) == UartPeripheral::Arrival::Held) {
                channel.held = true;
                return;
            }
            channel.held = false;
            channel.pending.pop_front();
            channel.next_at += frame;
            if(channel.pending.empty()) channel.idle_at = channel.next_at;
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
    if(channel.pending.empty()) {
        // After the idle time was up the idle came first; before it, the line stays busy.
        if(!waiting && channel.idle_at && *channel.idle_at <= now) channel.line.peripheral->wire_idle();
        channel.idle_at.reset();
        channel.next_at = std::max(channel.next_at, now + channel.line.peripheral->frame_time());
    }
    channel.pending.insert(channel.pending.end(), buffer, buffer + size);
    return true;
}

void UartBridge::run() {
    struct Watched {
        Channel* channel;
        size_t change; // index of the peripheral's change descriptor in fds
        size_t terminal; // index of the terminal, 0 when it is not polled
    };
    std::vector<pollfd> fds;
    std::vector<Watched> watched;
    while(!stop_) {
        Clock::time_point now = Clock::now();
        Clock::time_point wake = now + kQuietPoll;
        fds.assign(1, {wake_fd_, POLLIN, 0});
        watched.clear();
        for(Channel& channel : channels_) {
            channel.open = channel.line.pty->ok() && channel.line.pty->client_open();
            serve(channel, now);
            if(!channel.pending.empty() && !channel.held) wake = std::min(wake, channel.next_at);
            if(channel.idle_at) wake = std::min(wake, *channel.idle_at);
            if(!channel.open) wake = std::min(wake, now + kClientPoll);
            Watched entry = {&channel, fds.size(), 0};
            fds.push_back({channel.line.peripheral->change_fd(), POLLIN, 0});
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
        now = Clock::now();
        for(const Watched& entry : watched) {
            if(fds[entry.change].revents & POLLIN) entry.channel->line.peripheral->drain_change_fd();
            if(entry.terminal && (fds[entry.terminal].revents & POLLIN)) read_terminal(*entry.channel, now, /*waiting=*/false);
        }
    }
}

} // namespace sim
