// Chip port of the USB full-speed device peripheral: the D+ pull-up, the address, endpoint buffers
// (one packet per endpoint and direction) and the events it raises on its interrupt line
// (chip::Irq::UsbLp). A board implements it and installs it before the hardware layer starts USB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip {

enum class UsbEpType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

enum class UsbEventType : uint8_t {
    Reset, // the host reset the bus: address 0, every endpoint but none configured
    Suspend, // the bus has been idle for 3 ms
    Wakeup, // bus activity after a suspend
    Setup, // a SETUP packet waits on endpoint 0 OUT; it discarded any IN packet endpoint 0 still offered
    Out, // an OUT packet waits on `endpoint`
    InDone, // the host took the IN packet of `endpoint`
};

struct UsbEvent {
    UsbEventType type;
    uint8_t endpoint; // endpoint address: bit 7 set for IN
};

class UsbPort {
public:
    virtual ~UsbPort() = default;

    // Controller clock and reset; off forgets the address, the endpoints and pending events.
    virtual void enable(bool enabled) = 0;
    // The D+ pull-up: the host sees the device attached while it is on and VBUS is present.
    virtual void connect(bool connected) = 0;
    virtual void set_address(uint8_t address) = 0;
    // Endpoints by address (bit 7: IN). A configured endpoint accepts one packet of at most `size`.
    virtual bool ep_configure(uint8_t endpoint, UsbEpType type, uint16_t size) = 0;
    virtual void ep_deconfigure(uint8_t endpoint) = 0;
    // Arms one IN packet; -1 while the previous one is pending or the endpoint is not configured.
    virtual int32_t ep_write(uint8_t endpoint, const void* data, uint16_t size) = 0;
    // Copies out the waiting OUT or SETUP packet (at most `size` bytes) and lets the host send the
    // next; -1 when none waits.
    virtual int32_t ep_read(uint8_t endpoint, void* buffer, uint16_t size) = 0;
    virtual void ep_set_stall(uint8_t endpoint, bool stalled) = 0;
    virtual bool ep_is_stalled(uint8_t endpoint) = 0;
    // The oldest event not yet taken; false when none is left. The line stays raised until then.
    virtual bool take_event(UsbEvent* event) = 0;
};

// The installed peripheral.
UsbPort& usb();
void install_usb(UsbPort* port);

} // namespace chip
