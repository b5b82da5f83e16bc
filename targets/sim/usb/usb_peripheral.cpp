// USB peripheral model: one packet buffer per endpoint and direction, an event queue behind the USB
// interrupt line, and the handshakes the host sees.
#include "usb_peripheral.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

#include "targets/zarn_hal/chip_port.h"

namespace sim {

namespace {
// Passes packets between firmware calls and bus transactions that may run on different threads,
// with one mutex guarding all shared state. A host OUT or SETUP fills an endpoint's buffer and
// queues an event; the firmware takes the event, then empties the buffer with ep_read. In the
// other direction ep_write fills the buffer and the host's in() empties it, which queues InDone.
// Firmware calls that alter endpoints or attachment wake the host through changed(), while bus
// calls that queue an event finish in flush_irq.
constexpr uint8_t kDirIn = 0x80;
constexpr uint8_t kNumberMask = 0x0F;
} // namespace

UsbPeripheral::UsbPeripheral(std::function<void()> raise_irq)
    : raise_irq_(std::move(raise_irq)), change_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
}

UsbPeripheral::~UsbPeripheral() {
    if(change_fd_ >= 0) close(change_fd_);
}

UsbPeripheral::Endpoint& UsbPeripheral::endpoint(uint8_t address) {
    // Bit 7 picks the direction and the low four bits the slot: 0x82 is in_[2], 0x02 is out_[2].
    // The mask keeps the index inside the 16-entry arrays.
    return (address & kDirIn) ? in_[address & kNumberMask] : out_[address & kNumberMask];
}

// Leaves every endpoint unconfigured, so transactions get NoResponse until the firmware configures
// them again.
void UsbPeripheral::reset_endpoints() {
    out_.fill({});
    in_.fill({});
}

void UsbPeripheral::push_event(chip::UsbEventType type, uint8_t endpoint) {
    events_.push_back({type, endpoint});
    // Only noted here, since the caller still holds the mutex; flush_irq does the raising.
    irq_due_ = true;
}

void UsbPeripheral::poke() {
    std::lock_guard lock(mutex_);
    changed();
}

// Call with the mutex held. The counter serves wait_change, the eventfd a host that polls
// descriptors.
void UsbPeripheral::changed() {
    changes_++;
    changed_cv_.notify_all();
    const uint64_t one = 1;
    // Fails only when the counter is saturated, and then a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t written = write(change_fd_, &one, sizeof(one));
}

// Unlocks before raising, because interrupt handling may call back into methods that take the same
// mutex. The lock is gone on return, so callers must finish with the state first.
void UsbPeripheral::flush_irq(std::unique_lock<std::mutex>& lock) {
    const bool due = irq_due_;
    irq_due_ = false;
    lock.unlock();
    if(due) raise_irq_();
}

void UsbPeripheral::enable(bool enabled) {
    // Declared before the lock so that it outlives it and covers each allocation made or freed in
    // the body.
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    enabled_ = enabled;
    // The pull-up setting survives a disable, so enabling again with it still on counts as a new
    // attachment.
    if(!enabled) {
        reset_endpoints();
        events_.clear();
        address_ = 0;
        bus_suspended_ = true;
    } else if(pullup_) {
        attach_count_++;
    }
    changed();
}

void UsbPeripheral::connect(bool connected) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    // Counts only the off-to-on step; with the controller disabled, the count is left to enable().
    if(connected && !pullup_ && enabled_) attach_count_++;
    // Without the pull-up the host has gone: whatever comes next starts from an idle bus.
    if(!connected) bus_suspended_ = true;
    pullup_ = connected;
    changed();
}

void UsbPeripheral::set_address(uint8_t address) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    address_ = address & 0x7F;
    changed();
}

bool UsbPeripheral::ep_configure(uint8_t address, chip::UsbEpType type, uint16_t size) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    // Accepts sizes 1 to 64, and the control type on endpoint 0 alone: 0x00 and 0x80 pass, 0x81 is
    // refused.
    if(size == 0 || size > 64 || (type == chip::UsbEpType::Control && (address & kNumberMask) != 0)) return false;
    Endpoint& ep = endpoint(address);
    // Reconfiguring also drops a waiting packet and lifts a stall.
    ep = {};
    ep.configured = true;
    ep.type = type;
    ep.size = size;
    changed();
    return true;
}

void UsbPeripheral::ep_deconfigure(uint8_t address) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    endpoint(address) = {};
    changed();
}

int32_t UsbPeripheral::ep_write(uint8_t address, const void* data, uint16_t size) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    Endpoint& ep = endpoint(address | kDirIn);
    if(!ep.configured || ep.full || size > ep.size) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    ep.data.assign(bytes, bytes + (bytes ? size : 0));
    // Set for size 0 too, so an empty packet still reaches the host as a zero-length one.
    ep.full = true;
    changed();
    return size;
}

int32_t UsbPeripheral::ep_read(uint8_t address, void* buffer, uint16_t size) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    Endpoint& ep = endpoint(address & kNumberMask);
    // -1 means no packet, whereas 0 can be a zero-length packet that was consumed.
    if(!ep.full) return -1;
    // The buffer is released whole: reading a 64-byte packet with size 16 returns 16 and drops the
    // other 48.
    const size_t copied = std::min<size_t>(size, ep.data.size());
    if(copied) memcpy(buffer, ep.data.data(), copied);
    ep.full = false;
    ep.data.clear();
    changed();
    return int32_t(copied);
}

void UsbPeripheral::ep_set_stall(uint8_t address, bool stalled) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    Endpoint& ep = endpoint(address);
    ep.stalled = stalled;
    // Withdraws the unsent packet, so once the stall is lifted the host gets Nak, not old data. An
    // OUT packet already accepted stays readable.
    if(stalled && (address & kDirIn)) ep.full = false;
    changed();
}

bool UsbPeripheral::ep_is_stalled(uint8_t address) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    return endpoint(address).stalled;
}

bool UsbPeripheral::take_event(chip::UsbEvent* event) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    if(events_.empty()) return false;
    *event = events_.front();
    events_.pop_front();
    return true;
}

bool UsbPeripheral::attached() {
    std::unique_lock lock(mutex_);
    return pullup_ && enabled_;
}

uint64_t UsbPeripheral::attach_count() {
    std::unique_lock lock(mutex_);
    return attach_count_;
}

uint8_t UsbPeripheral::address() {
    std::unique_lock lock(mutex_);
    return address_;
}

void UsbPeripheral::bus_reset() {
    std::unique_lock lock(mutex_);
    if(!pullup_ || !enabled_) return;
    address_ = 0;
    reset_endpoints();
    push_event(chip::UsbEventType::Reset, 0);
    flush_irq(lock);
}

void UsbPeripheral::bus_suspend() {
    std::unique_lock lock(mutex_);
    // Repeated suspends queue no second event. The flag starts true, so the first resume of an
    // attached device reports Wakeup.
    if(!pullup_ || !enabled_ || bus_suspended_) return;
    bus_suspended_ = true;
    push_event(chip::UsbEventType::Suspend, 0);
    flush_irq(lock);
}

void UsbPeripheral::bus_resume() {
    std::unique_lock lock(mutex_);
    if(!pullup_ || !enabled_ || !bus_suspended_) return;
    bus_suspended_ = false;
    push_event(chip::UsbEventType::Wakeup, 0);
    flush_irq(lock);
}

UsbHandshake UsbPeripheral::setup(uint8_t address, const uint8_t (&packet)[8]) {
    std::unique_lock lock(mutex_);
    Endpoint& ep = out_[0];
    if(!pullup_ || !enabled_ || address != address_ || !ep.configured) return UsbHandshake::NoResponse;
    // A SETUP is always taken, even over a waiting packet or a stall, and cancels what endpoint 0
    // still offered the host. A packet it overwrites is gone, and so is the event announcing it.
    if(ep.full) {
        std::erase_if(events_, [](const chip::UsbEvent& event) {
            return event.type == chip::UsbEventType::Out && (event.endpoint & kNumberMask) == 0;
        });
    }
    ep.data.assign(packet, packet + sizeof(packet));
    ep.full = true;
    in_[0].full = false;
    in_[0].data.clear();
    push_event(chip::UsbEventType::Setup, 0);
    flush_irq(lock);
    return UsbHandshake::Ack;
}

UsbHandshake UsbPeripheral::out(uint8_t address, uint8_t endpoint, const uint8_t* data, size_t size) {
    std::unique_lock lock(mutex_);
    Endpoint& ep = out_[endpoint & kNumberMask];
    if(!pullup_ || !enabled_ || address != address_ || !ep.configured) return UsbHandshake::NoResponse;
    if(ep.stalled || size > ep.size) return UsbHandshake::Stall;
    // Nak leaves the waiting packet untouched; the ep_read that frees the buffer also wakes the
    // host to retry.
    if(ep.full) return UsbHandshake::Nak;
    ep.data.assign(data, data + size);
    ep.full = true;
    push_event(chip::UsbEventType::Out, endpoint & kNumberMask);
    flush_irq(lock);
    return UsbHandshake::Ack;
}

UsbHandshake UsbPeripheral::in(uint8_t address, uint8_t endpoint, std::vector<uint8_t>& data) {
    std::unique_lock lock(mutex_);
    Endpoint& ep = in_[endpoint & kNumberMask];
    if(!pullup_ || !enabled_ || address != address_ || !ep.configured) return UsbHandshake::NoResponse;
    if(ep.stalled) return UsbHandshake::Stall;
    if(!ep.full) return UsbHandshake::Nak;
    data.swap(ep.data);
    ep.data.clear();
    ep.full = false;
    // The direction bit tells this apart from Out: endpoint 2 is reported as 0x82 here and as 0x02
    // there.
    push_event(chip::UsbEventType::InDone, kDirIn | (endpoint & kNumberMask));
    flush_irq(lock);
    return UsbHandshake::Ack;
}

bool UsbPeripheral::control_ready() {
    std::unique_lock lock(mutex_);
    return pullup_ && enabled_ && out_[0].configured && in_[0].configured;
}

bool UsbPeripheral::out_ready(uint8_t endpoint) {
    std::unique_lock lock(mutex_);
    const Endpoint& ep = out_[endpoint & kNumberMask];
    return pullup_ && enabled_ && ep.configured && !ep.stalled && !ep.full;
}

uint64_t UsbPeripheral::changes() {
    std::unique_lock lock(mutex_);
    return changes_;
}

bool UsbPeripheral::wait_change(uint64_t seen, int timeout_ms) {
    std::unique_lock lock(mutex_);
    // Read changes() before trying a transaction: if `seen` is 7 and the device moves it to 8
    // before this call, the wait returns at once and no wake-up is lost.
    return changed_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return changes_ != seen; });
}

int UsbPeripheral::change_fd() const {
    return change_fd_;
}

void UsbPeripheral::drain_change_fd() {
    uint64_t count;
    // The first read returns the count and zeroes it; the next fails because the descriptor is
    // non-blocking, which ends the loop.
    while(read(change_fd_, &count, sizeof(count)) > 0) {
    }
}

} // namespace sim
