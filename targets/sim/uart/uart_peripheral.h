// Model of one of the chip's serial peripherals with its receive DMA channel. The firmware drives it
// through the chip port; the wire side takes frames from the peer at the line's pace and hands the
// transmitted frames on as they leave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "targets/zarn_hal/chip_port_uart.h"

namespace sim {

class UartPeripheral {
public:
    using Clock = std::chrono::steady_clock;

    // Called without the model's lock held, except `wire_out`, which keeps the frames in order.
    struct Wiring {
        std::function<void()> raise_irq;
        std::function<void()> raise_dma_irq;
        // The peer's start bit pulls the receive pin low (true); the idle line lets it go (false).
        std::function<void(bool low)> pull_rx_low;
        // The frames as the port sends them, with the port's frame format.
        std::function<void(const uint8_t* data, size_t size, const chip::UartFrame& frame)> wire_out;
    };

    explicit UartPeripheral(Wiring wiring);
    ~UartPeripheral();
    UartPeripheral(const UartPeripheral&) = delete;
    UartPeripheral& operator=(const UartPeripheral&) = delete;

    // Chip side (see chip::UartPort).
    void set_clock(bool on);
    void set_enabled(bool enabled);
    void configure(const chip::UartFrame& frame);
    void set_transmitter(bool enabled);
    void set_receiver(bool enabled);
    void set_interrupts(uint32_t status_mask);
    void transmit(const uint8_t* data, size_t size);
    void wait_transmit_complete();
    uint32_t status();
    uint8_t receive();
    void clear_status(uint32_t flags);
    void dma_rx_start(uint8_t* buffer, uint16_t size);
    void dma_rx_stop();
    uint16_t dma_rx_remaining();
    uint32_t dma_rx_take_events();

    // Wire side.
    enum class Arrival {
        Received,
        Lost, // nothing was receiving (the peripheral off or its receiver disabled), or an overrun
        Held, // the receive register still holds the last frame for the interrupt; the peer waits
    };
    // A frame from the peer has arrived in full, with the errors the receiver found in it
    // (chip::UartStatusErrors).
    Arrival wire_receive(uint8_t frame, uint32_t errors = 0);
    // The peer holds the line low (a break) / lets it go; a receiver that is on takes the break as a
    // zero frame with a framing error.
    void wire_hold_low();
    void wire_release_low();
    // The line stayed idle for a frame's time after the last frame.
    void wire_idle();
    // The next frame received carries these error flags (chip::UartStatusErrors).
    void inject_errors(uint32_t flags);
    Clock::duration frame_time();
    // Waits until more than `count` frames have arrived with nothing receiving them; false on time-out.
    bool wait_frames_lost(uint64_t count, std::chrono::milliseconds timeout);
    uint64_t frames_lost();

    struct Settings {
        bool clock = false;
        bool enabled = false;
        bool transmitter = false;
        bool receiver = false;
        bool dma = false;
        chip::UartFrame frame{};
    };
    Settings settings();

    // Readable (an eventfd) after the firmware read the receive register or changed a setting.
    int change_fd() const;
    void drain_change_fd();

private:
    bool receiving() const;
    Clock::duration frame_time_locked() const;
    // The interrupt line is raised while an enabled flag is set; returns whether to raise it now.
    bool line_active() const;
    void changed();

    Wiring wiring_;
    int change_fd_ = -1;
    // Held through a whole transmit call, so two senders never mix their frames.
    std::mutex transmit_mutex_;
    std::mutex mutex_;
    Settings settings_;
    uint32_t interrupts_ = 0;
    uint32_t status_ = 0;
    uint32_t injected_ = 0;
    uint8_t rdr_ = 0;
    bool idle_armed_ = false;
    Clock::time_point wire_free_{};
    uint8_t* dma_buffer_ = nullptr;
    uint16_t dma_size_ = 0;
    uint16_t dma_position_ = 0;
    uint32_t dma_events_ = 0;
    uint64_t frames_lost_ = 0;
    std::condition_variable lost_;
};

} // namespace sim
