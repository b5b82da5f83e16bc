// Model of the chip's USB full-speed device peripheral: the firmware drives it through the chip port,
// the virtual host through bus transactions that are answered ACK, NAK or STALL as on the wire.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "targets/zarn_hal/chip_port_usb.h"

namespace sim {

enum class UsbHandshake {
    Ack,
    Nak, // the device is not ready: try again
    Stall,
    NoResponse, // nothing answers at that address (detached, or the endpoint is not configured)
};

class UsbPeripheral final : public chip::UsbPort {
public:
    // `raise_irq` marks the USB interrupt line pending; it is called without the model's lock held.
    explicit UsbPeripheral(std::function<void()> raise_irq);
    ~UsbPeripheral() override;

    // Device side (chip port).
    void enable(bool enabled) override;
    void connect(bool connected) override;
    void set_address(uint8_t address) override;
    bool ep_configure(uint8_t endpoint, chip::UsbEpType type, uint16_t size) override;
    void ep_deconfigure(uint8_t endpoint) override;
    int32_t ep_write(uint8_t endpoint, const void* data, uint16_t size) override;
    int32_t ep_read(uint8_t endpoint, void* buffer, uint16_t size) override;
    void ep_set_stall(uint8_t endpoint, bool stalled) override;
    bool ep_is_stalled(uint8_t endpoint) override;
    bool take_event(chip::UsbEvent* event) override;

    // Bus side (the virtual host).
    // The pull-up is on with the controller enabled.
    bool attached();
    // Counts attachments, so a host can tell a detach and re-attach that it did not witness.
    uint64_t attach_count();
    uint8_t address();
    void bus_reset();
    void bus_suspend();
    void bus_resume();
    UsbHandshake setup(uint8_t address, const uint8_t (&packet)[8]);
    UsbHandshake out(uint8_t address, uint8_t endpoint, const uint8_t* data, size_t size);
    UsbHandshake in(uint8_t address, uint8_t endpoint, std::vector<uint8_t>& data);
    // The device has set up its control endpoint since the last bus reset.
    bool control_ready();
    // The OUT endpoint would take a packet now.
    bool out_ready(uint8_t endpoint);
    // Device-side changes counted: a host waits for the count to move past what it has seen.
    uint64_t changes();
    // Waits until changes() differs from `seen` or `timeout_ms` passed; true if it changed.
    bool wait_change(uint64_t seen, int timeout_ms);
    // Readable after every device-side change (an eventfd), for a host that also polls files.
    int change_fd() const;
    void drain_change_fd();
    // Wakes a host waiting for changes when its own state changed (plug, unplug, stop).
    void poke();

private:
    struct Endpoint {
        bool configured = false;
        chip::UsbEpType type = chip::UsbEpType::Control;
        uint16_t size = 0;
        bool stalled = false;
        bool full = false; // OUT: a packet waits for the device; IN: a packet waits for the host
        std::vector<uint8_t> data;
    };

    Endpoint& endpoint(uint8_t address);
    void reset_endpoints();
    // Called with the lock held; the interrupt is raised once the lock is released.
    void push_event(chip::UsbEventType type, uint8_t endpoint);
    void changed();
    void flush_irq(std::unique_lock<std::mutex>& lock);

    std::function<void()> raise_irq_;
    std::mutex mutex_;
    std::condition_variable changed_cv_;
    uint64_t changes_ = 0;
    int change_fd_ = -1;
    bool enabled_ = false;
    bool pullup_ = false;
    bool bus_suspended_ = true;
    uint64_t attach_count_ = 0;
    uint8_t address_ = 0;
    std::array<Endpoint, 16> out_;
    std::array<Endpoint, 16> in_;
    std::deque<chip::UsbEvent> events_;
    bool irq_due_ = false;
};

} // namespace sim
