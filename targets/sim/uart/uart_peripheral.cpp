// Serial peripheral model. Frames take their real time on the wire: a sender is held back once the
// wire runs more than a millisecond (at least two frames) ahead of the present, which stands for the
// transmit register and shifter without a host sleep per byte. A frame from the peer that finds the
// receive register full waits on the peer's side while the receive interrupt is on, since the host
// gives the interrupt thread no real-time guarantee; with nobody taking frames by interrupt it is
// lost with an overrun, as on the chip. Other errors come with the peer's frames (decoded at another
// rate or format, a break) or from inject_errors().
#include "uart_peripheral.h"

#include <algorithm>
#include <sys/eventfd.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "uart_wire.h"

namespace sim {

namespace {

constexpr chip::UartFrame kResetFrame = {9600, chip::UartDataBits::Eight, chip::UartParity::None, chip::UartStopBits::One};
constexpr auto kTransmitAhead = std::chrono::milliseconds(1);

uint8_t data_mask(chip::UartDataBits bits) {
    switch(bits) {
    case chip::UartDataBits::Six:
        return 0x3F;
    case chip::UartDataBits::Seven:
        return 0x7F;
    default:
        return 0xFF;
    }
}

} // namespace

UartPeripheral::UartPeripheral(Wiring wiring) : wiring_(std::move(wiring)) {
    change_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    settings_.frame = kResetFrame;
}

UartPeripheral::~UartPeripheral() {
    if(change_fd_ >= 0) close(change_fd_);
}

// The caller holds mutex_, as for the other helpers that read state without locking.
bool UartPeripheral::receiving() const {
    return settings_.clock && settings_.enabled && settings_.receiver;
}

UartPeripheral::Clock::duration UartPeripheral::frame_time_locked() const {
    return uart_wire_frame_time(settings_.frame);
}

UartPeripheral::Clock::duration UartPeripheral::frame_time() {
    std::lock_guard lock(mutex_);
    return frame_time_locked();
}

// The request is a level: it holds as long as an enabled status bit is set, not just when the bit
// appears.
bool UartPeripheral::line_active() const {
    return (status_ & interrupts_) != 0;
}

// Wakes the bridge thread, which polls this descriptor, so that it offers a held frame again.
// Callers do this after releasing mutex_, when the new state can already be seen.
void UartPeripheral::changed() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(change_fd_, &one, sizeof(one));
}

void UartPeripheral::set_clock(bool on) {
    {
        std::lock_guard lock(mutex_);
        // Switching on resets the port just as switching off does, including errors injected but
        // not yet delivered. The count of lost frames survives.
        settings_ = Settings{};
        settings_.clock = on;
        settings_.frame = kResetFrame;
        interrupts_ = 0;
        status_ = 0;
        injected_ = 0;
        idle_armed_ = false;
        wire_free_ = {};
        dma_buffer_ = nullptr;
        dma_size_ = 0;
        dma_position_ = 0;
        dma_events_ = 0;
    }
    changed();
}

void UartPeripheral::set_enabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        // With the clock off the write is dropped, so the port must be clocked before it is set
        // up.
        if(settings_.clock) settings_.enabled = enabled;
    }
    changed();
}

void UartPeripheral::configure(const chip::UartFrame& frame) {
    {
        std::lock_guard lock(mutex_);
        if(settings_.clock) settings_.frame = frame;
    }
    changed();
}

void UartPeripheral::set_transmitter(bool enabled) {
    std::lock_guard lock(mutex_);
    if(settings_.clock) settings_.transmitter = enabled;
}

void UartPeripheral::set_receiver(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        if(settings_.clock) settings_.receiver = enabled;
    }
    changed();
}

void UartPeripheral::set_interrupts(uint32_t status_mask) {
    bool raise;
    {
        std::lock_guard lock(mutex_);
        if(settings_.clock) interrupts_ = status_mask;
        // A status bit that was set before its interrupt was enabled raises it now; otherwise a
        // frame already in the register would go unnoticed.
        raise = line_active();
    }
    if(raise) wiring_.raise_irq();
}

// A sender that waits for the wire keeps it: on the device nothing else runs on the core while a
// handler (a crash report, say) sends, but here the sender it interrupted goes on in parallel.
void UartPeripheral::transmit(const uint8_t* data, size_t size) {
    std::lock_guard sender(transmit_mutex_);
    std::unique_lock lock(mutex_);
    std::vector<uint8_t> frames;
    size_t sent = 0;
    while(sent < size) {
        // Checked again on each round because the lock is released during the sleep: if the port
        // was switched off meanwhile, the rest of the data is dropped.
        if(!settings_.clock || !settings_.enabled || !settings_.transmitter) return;
        const Clock::time_point now = Clock::now();
        // After a pause the wire starts from the present, so idle time does not build up as credit
        // for a later burst.
        wire_free_ = std::max(wire_free_, now);
        const Clock::duration frame = frame_time_locked();
        // With a frame of 1 ms the limit is 2 ms, so an idle wire takes two frames at once. With a
        // frame of 0.1 ms it is 1 ms, which is ten frames.
        const Clock::duration ahead = std::max<Clock::duration>(kTransmitAhead, 2 * frame);
        const Clock::duration room = ahead - (wire_free_ - now);
        const size_t fit = room.count() > 0 ? size_t(room / frame) : 0;
        if(fit == 0) {
            // The moment when exactly one more frame fits. With 1 ms frames and a 2 ms limit that
            // is 1 ms before the wire is free.
            const Clock::time_point until = wire_free_ - ahead + frame;
            lock.unlock();
            std::this_thread::sleep_until(until);
            lock.lock();
            continue;
        }
        const size_t count = std::min(fit, size - sent);
        const uint8_t mask = data_mask(settings_.frame.data_bits);
        frames.resize(count);
        for(size_t i = 0; i < count; i++) frames[i] = data[sent + i] & mask;
        wire_free_ += count * frame;
        // Runs with mutex_ held, unlike the interrupt callbacks, so it must not call back into
        // methods that lock it. The frames are handed over when they are queued, ahead of their
        // time on the wire.
        wiring_.wire_out(frames.data(), count, settings_.frame);
        sent += count;
    }
}

void UartPeripheral::wait_transmit_complete() {
    Clock::time_point until;
    {
        std::lock_guard lock(mutex_);
        // On a wire that has been idle this lies in the past and the sleep returns at once.
        until = wire_free_;
    }
    std::this_thread::sleep_until(until);
}

uint32_t UartPeripheral::status() {
    std::lock_guard lock(mutex_);
    return status_;
}

uint8_t UartPeripheral::receive() {
    uint8_t frame;
    {
        std::lock_guard lock(mutex_);
        frame = rdr_;
        // Emptying the register makes room for a held frame, which the bridge delivers once
        // changed() wakes it.
        status_ &= ~chip::UartStatusRxNotEmpty;
    }
    changed();
    return frame;
}

void UartPeripheral::clear_status(uint32_t flags) {
    std::lock_guard lock(mutex_);
    // The receive flag is masked out: it goes only when the register is read or the clock is
    // switched.
    status_ &= ~(flags & (chip::UartStatusIdle | chip::UartStatusErrors));
}

void UartPeripheral::dma_rx_start(uint8_t* buffer, uint16_t size) {
    {
        std::lock_guard lock(mutex_);
        if(!settings_.clock) return;
        dma_buffer_ = buffer;
        dma_size_ = size;
        dma_position_ = 0;
        dma_events_ = 0;
        // A null buffer or a zero size leaves DMA off, so wire_receive() never writes through
        // them. Otherwise the buffer must stay valid until dma_rx_stop() or a clock switch.
        settings_.dma = buffer && size;
    }
    changed();
}

void UartPeripheral::dma_rx_stop() {
    {
        std::lock_guard lock(mutex_);
        settings_.dma = false;
        dma_buffer_ = nullptr;
        dma_size_ = 0;
        dma_position_ = 0;
        dma_events_ = 0;
    }
    changed();
}

uint16_t UartPeripheral::dma_rx_remaining() {
    std::lock_guard lock(mutex_);
    // Counts down from the size to 1 and then starts again at the size, since the position wraps
    // as soon as the buffer is full.
    return uint16_t(dma_size_ - dma_position_);
}

uint32_t UartPeripheral::dma_rx_take_events() {
    std::lock_guard lock(mutex_);
    // Until the events are taken, every further frame raises the DMA interrupt again.
    return std::exchange(dma_events_, 0);
}

UartPeripheral::Arrival UartPeripheral::wire_receive(uint8_t frame, uint32_t errors) {
    Arrival arrival = Arrival::Lost;
    bool raise = false;
    bool raise_dma = false;
    {
        std::lock_guard lock(mutex_);
        const bool full = receiving() && !settings_.dma && (status_ & chip::UartStatusRxNotEmpty);
        // Nothing has changed at this point, not even the pin, so the caller can offer the same
        // frame again later.
        if(full && (interrupts_ & chip::UartStatusRxNotEmpty)) return Arrival::Held;
        if(full) {
            // The unread frame stays in the register and the new one is dropped. Injected errors
            // wait for a frame that is actually received.
            status_ |= chip::UartStatusOverrun;
            raise = line_active();
        } else if(receiving()) {
            const uint8_t data = frame & data_mask(settings_.frame.data_bits);
            if(settings_.dma) {
                dma_buffer_[dma_position_] = data;
                // With a size of 8 the fourth frame sets the half event and the eighth sets the
                // end event and wraps to 0. An odd size rounds down: 5 has its half at 2.
                if(++dma_position_ == dma_size_ / 2) dma_events_ |= chip::UartDmaEventHalf;
                if(dma_position_ == dma_size_) {
                    dma_position_ = 0;
                    dma_events_ |= chip::UartDmaEventEnd;
                }
                raise_dma = dma_events_ != 0;
            } else {
                rdr_ = data;
                status_ |= chip::UartStatusRxNotEmpty;
            }
            // Injected errors are used up by this one frame.
            status_ |= std::exchange(injected_, 0) | (errors & chip::UartStatusErrors);
            idle_armed_ = true;
            raise = line_active();
            arrival = Arrival::Received;
        }
    }
    // A frame that is not held shows on the pin as one low pulse, even when the port is off and
    // the frame is lost.
    wiring_.pull_rx_low(true);
    wiring_.pull_rx_low(false);
    if(arrival == Arrival::Lost) {
        {
            std::lock_guard lock(mutex_);
            // Frames that arrive while the port is not receiving count here too, not only
            // overruns.
            frames_lost_++;
        }
        lost_.notify_all();
    }
    // Raised after mutex_ is released, because a handler needs it for status() and receive().
    if(raise) wiring_.raise_irq();
    if(raise_dma) wiring_.raise_dma_irq();
    return arrival;
}

void UartPeripheral::wire_hold_low() {
    wiring_.pull_rx_low(true);
}

// A line held low past a frame reads as a break: a zero frame without its stop bit.
void UartPeripheral::wire_release_low() {
    bool raise = false;
    {
        std::lock_guard lock(mutex_);
        // With DMA on or the register full, the break changes only the pin.
        if(receiving() && !settings_.dma && !(status_ & chip::UartStatusRxNotEmpty)) {
            rdr_ = 0;
            status_ |= chip::UartStatusRxNotEmpty | chip::UartStatusFrameError;
            idle_armed_ = true;
            raise = line_active();
        }
    }
    wiring_.pull_rx_low(false);
    if(raise) wiring_.raise_irq();
}

void UartPeripheral::wire_idle() {
    bool raise;
    {
        std::lock_guard lock(mutex_);
        // Idle is reported once after received frames, not again until another arrives. Lost
        // frames do not arm it.
        if(!idle_armed_ || !receiving()) return;
        idle_armed_ = false;
        status_ |= chip::UartStatusIdle;
        raise = line_active();
    }
    if(raise) wiring_.raise_irq();
}

bool UartPeripheral::wait_frames_lost(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Pass a count read from frames_lost() beforehand: a loss between the two calls is then seen
    // at once. The result is false on timeout.
    return lost_.wait_for(lock, timeout, [&] { return frames_lost_ > count; });
}

uint64_t UartPeripheral::frames_lost() {
    std::lock_guard lock(mutex_);
    return frames_lost_;
}

void UartPeripheral::inject_errors(uint32_t flags) {
    std::lock_guard lock(mutex_);
    injected_ |= flags & chip::UartStatusErrors;
}

UartPeripheral::Settings UartPeripheral::settings() {
    std::lock_guard lock(mutex_);
    return settings_;
}

int UartPeripheral::change_fd() const {
    return change_fd_;
}

void UartPeripheral::drain_change_fd() {
    uint64_t count;
    // One read resets the counter however many changes were signalled, and it does not block when
    // there were none.
    [[maybe_unused]] const ssize_t got = read(change_fd_, &count, sizeof(count));
}

} // namespace sim
