// Device core: handler registry, endpoint operations and the dispatch of controller events.
#include "usb_core_i.h"

namespace {

// Routes controller events up to the control-endpoint code or to registered callbacks, and hands
// endpoint calls down to the driver. Events come in through usb_core_poll: those of endpoint 0 go
// to the usb_control functions, those of other endpoints to the hook for their number and
// direction, and bus events to the event hooks. One UsbCore holds the shared state, which the
// setters fill and the poll loop reads, so endpoint and event callbacks run inside usb_core_poll.
// An event whose hook is empty is dropped.
constexpr size_t direction_of(uint8_t ep_address) {
    return (ep_address & USB_EP_DIR_IN) ? 1 : 0;
}

// Bit 7 picks the row and the low four bits the column, so 0x82 selects endpoints[1][2] and 0x02
// selects endpoints[0][2]. The mask keeps the number within the 16 slots whatever the address
// holds.
UsbCoreHook<UsbCoreEndpointHandler>& endpoint_hook(UsbCore* core, uint8_t ep_address) {
    return core->endpoints[direction_of(ep_address)][ep_address & USB_EP_NUMBER_MASK];
}

// After a bus reset the host addresses the device as 0 and enumerates it again. The core's address
// and the controller's are therefore cleared together, and both directions of endpoint 0 are
// configured anew.
void bus_reset(UsbCore* core) {
    usb_control_deconfigure(core);
    core->address = 0;
    core->driver->set_address(core->driver_context, 0);
    usb_control_reset(core);
    core->driver->ep_configure(core->driver_context, 0x00, USB_EPTYPE_CONTROL, core->ep0_size);
    core->driver->ep_configure(core->driver_context, 0x80, USB_EPTYPE_CONTROL, core->ep0_size);
}

void notify(UsbCore* core, UsbCoreEvent event) {
    const auto& hook = core->events[event];
    if(hook.function) hook.function(core, event, hook.context);
}

void endpoint_event(UsbCore* core, uint8_t ep_address) {
    const auto& hook = endpoint_hook(core, ep_address);
    if(hook.function) hook.function(core, ep_address, hook.context);
}

} // namespace

UsbCore* usb_core_alloc(const UsbCoreDriver* driver, void* driver_context, uint8_t ep0_size, size_t control_buffer_size) {
    // Full-speed control endpoints carry at most 64 bytes per packet.
    const uint8_t packet = ep0_size > 64 ? 64 : ep0_size;
    // Only the pointers are stored, so the driver and its context must outlive the core. The
    // controller is not touched here, and the hooks start out empty.
    return new UsbCore{driver, driver_context, packet, std::vector<uint8_t>(control_buffer_size)};
}

void usb_core_free(UsbCore* core) {
    delete core;
}

void usb_core_enable(UsbCore* core, bool enabled) {
    if(!enabled) {
        // Runs before the driver is switched off, so the configuration handler is told while the
        // controller still knows its endpoints.
        usb_control_deconfigure(core);
        usb_control_reset(core);
        core->address = 0;
    }
    core->driver->enable(core->driver_context, enabled);
}

void usb_core_connect(UsbCore* core, bool connected) {
    core->driver->connect(core->driver_context, connected);
}

void usb_core_set_descriptor_handler(UsbCore* core, UsbCoreDescriptorHandler handler, void* context) {
    core->descriptor = {handler, context};
}

void usb_core_set_control_handler(UsbCore* core, UsbCoreControlHandler handler, void* context) {
    core->control = {handler, context};
}

void usb_core_set_config_handler(UsbCore* core, UsbCoreConfigHandler handler, void* context) {
    core->config = {handler, context};
}

void usb_core_set_event_handler(UsbCore* core, UsbCoreEvent event, UsbCoreEventHandler handler, void* context) {
    // UsbCoreEventCount and anything above it would index past the array, so such a call is
    // ignored.
    if(event < UsbCoreEventCount) core->events[event] = {handler, context};
}

void usb_core_set_endpoint_handler(UsbCore* core, uint8_t ep_address, UsbCoreEndpointHandler handler, void* context) {
    // The two directions of one number have separate hooks: 0x01 and 0x81 need a call each.
    endpoint_hook(core, ep_address) = {handler, context};
}

bool usb_core_ep_configure(UsbCore* core, uint8_t ep_address, uint8_t type, uint16_t size) {
    return core->driver->ep_configure(core->driver_context, ep_address, type, size);
}

void usb_core_ep_deconfigure(UsbCore* core, uint8_t ep_address) {
    core->driver->ep_deconfigure(core->driver_context, ep_address);
}

int32_t usb_core_ep_write(UsbCore* core, uint8_t ep_address, const void* data, uint16_t size) {
    // The IN bit is forced on, so 0x01 and 0x81 both write to 0x81.
    return core->driver->ep_write(core->driver_context, ep_address | USB_EP_DIR_IN, data, size);
}

int32_t usb_core_ep_read(UsbCore* core, uint8_t ep_address, void* buffer, uint16_t size) {
    // The direction bit is stripped, so 0x81 reads from OUT endpoint 1.
    return core->driver->ep_read(core->driver_context, ep_address & USB_EP_NUMBER_MASK, buffer, size);
}

void usb_core_ep_stall(UsbCore* core, uint8_t ep_address, bool stalled) {
    // Unlike read and write, the address goes through unchanged, so the caller must set bit 7 to
    // stall an IN endpoint.
    core->driver->ep_set_stall(core->driver_context, ep_address, stalled);
}

uint8_t usb_core_get_configuration(UsbCore* core) {
    return core->configuration;
}

uint8_t usb_core_get_address(UsbCore* core) {
    return core->address;
}

void usb_core_poll(UsbCore* core) {
    UsbCoreDriverEvent event;
    while(core->driver->take_event(core->driver_context, &event)) {
        switch(event.type) {
        case UsbCoreDriverEventReset:
            // The core's own state is reset first, so the event handler already sees address 0.
            bus_reset(core);
            notify(core, UsbCoreEventReset);
            break;
        case UsbCoreDriverEventSuspend:
            notify(core, UsbCoreEventSuspend);
            break;
        case UsbCoreDriverEventWakeup:
            notify(core, UsbCoreEventWakeup);
            break;
        case UsbCoreDriverEventSetup:
            usb_control_setup(core);
            break;
        case UsbCoreDriverEventOut:
            if((event.ep_address & USB_EP_NUMBER_MASK) == 0) {
                usb_control_out(core);
            } else {
                // The address is normalised to the OUT form here and to the IN form below, so the
                // lookup finds the right row even if the driver reports a bare endpoint number.
                endpoint_event(core, event.ep_address & USB_EP_NUMBER_MASK);
            }
            break;
        case UsbCoreDriverEventInDone:
            if((event.ep_address & USB_EP_NUMBER_MASK) == 0) {
                usb_control_in_done(core);
            } else {
                endpoint_event(core, event.ep_address | USB_EP_DIR_IN);
            }
            break;
        }
    }
}
