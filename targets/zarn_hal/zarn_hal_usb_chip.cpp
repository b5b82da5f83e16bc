// The device core's controller driver over the chip's USB peripheral, and the installed peripheral.
#include "chip_port_usb.h"
#include "zarn_hal_usb_i.h"

#include "zarn/core/check.h"

namespace chip {

namespace {
// Connects the device core to whichever USB peripheral is installed. install_usb() stores the
// pointer, and each entry of zarn_hal_usb_driver fetches it again through usb() and forwards the
// call, ignoring the context argument. A peripheral must therefore be installed before the core
// uses the driver. Events travel the other way: take_event polls the peripheral and translates the
// type with from_chip().
UsbPort* installed_usb;
}

UsbPort& usb() {
    zarn_check(installed_usb);
    return *installed_usb;
}

void install_usb(UsbPort* port) {
    // Only the pointer is kept, so the port must outlive its use by the driver.
    installed_usb = port;
}

} // namespace chip

namespace {

// The switch has no default, which lets the compiler warn when a new chip event type is not
// handled.
UsbCoreDriverEventType from_chip(chip::UsbEventType type) {
    switch(type) {
    case chip::UsbEventType::Reset:
        return UsbCoreDriverEventReset;
    case chip::UsbEventType::Suspend:
        return UsbCoreDriverEventSuspend;
    case chip::UsbEventType::Wakeup:
        return UsbCoreDriverEventWakeup;
    case chip::UsbEventType::Setup:
        return UsbCoreDriverEventSetup;
    case chip::UsbEventType::Out:
        return UsbCoreDriverEventOut;
    case chip::UsbEventType::InDone:
        break;
    }
    return UsbCoreDriverEventInDone;
}

} // namespace

const UsbCoreDriver zarn_hal_usb_driver = {
    .enable = [](void*, bool enabled) { chip::usb().enable(enabled); },
    .connect = [](void*, bool connected) { chip::usb().connect(connected); },
    .set_address = [](void*, uint8_t address) { chip::usb().set_address(address); },
    .ep_configure = [](void*, uint8_t ep, uint8_t type, uint16_t size) {
        // The low two bits of an endpoint's attributes hold the transfer type; the mask drops the
        // rest before the cast.
        return chip::usb().ep_configure(ep, chip::UsbEpType(type & 0x03), size);
    },
    .ep_deconfigure = [](void*, uint8_t ep) { chip::usb().ep_deconfigure(ep); },
    .ep_write = [](void*, uint8_t ep, const void* data, uint16_t size) { return chip::usb().ep_write(ep, data, size); },
    .ep_read = [](void*, uint8_t ep, void* buffer, uint16_t size) { return chip::usb().ep_read(ep, buffer, size); },
    .ep_set_stall = [](void*, uint8_t ep, bool stalled) { chip::usb().ep_set_stall(ep, stalled); },
    .ep_is_stalled = [](void*, uint8_t ep) { return chip::usb().ep_is_stalled(ep); },
    .take_event = [](void*, UsbCoreDriverEvent* event) {
        chip::UsbEvent chip_event;
        // With no event waiting, the caller's event stays unwritten.
        if(!chip::usb().take_event(&chip_event)) return false;
        *event = {from_chip(chip_event.type), chip_event.endpoint};
        return true;
    },
};
