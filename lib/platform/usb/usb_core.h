// USB device core: enumeration on the control endpoint (standard requests, descriptor and class
// hooks), bulk and interrupt endpoints, and bus events, over a full-speed controller driver.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "usb_std.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UsbCore UsbCore;

// What the controller reports; the core takes events one by one from its interrupt handler.
typedef enum {
    UsbCoreDriverEventReset,
    UsbCoreDriverEventSuspend,
    UsbCoreDriverEventWakeup,
    UsbCoreDriverEventSetup, // a SETUP packet waits on OUT endpoint 0
    UsbCoreDriverEventOut, // an OUT packet waits on `ep_address`
    UsbCoreDriverEventInDone, // the host took the IN packet of `ep_address`
} UsbCoreDriverEventType;

typedef struct {
    UsbCoreDriverEventType type;
    uint8_t ep_address;
} UsbCoreDriverEvent;

// The controller: every operation receives the driver's context.
typedef struct {
    // Clock and reset of the controller; off forgets the address and every endpoint.
    void (*enable)(void* context, bool enabled);
    // The D+ pull-up that makes the host see the device.
    void (*connect)(void* context, bool connected);
    void (*set_address)(void* context, uint8_t address);
    bool (*ep_configure)(void* context, uint8_t ep_address, uint8_t type, uint16_t size);
    void (*ep_deconfigure)(void* context, uint8_t ep_address);
    // Arms one IN packet: its size, or -1 while the previous one is still pending or the endpoint is
    // not configured.
    int32_t (*ep_write)(void* context, uint8_t ep_address, const void* data, uint16_t size);
    // Takes the received packet and re-arms the endpoint: the bytes copied, or -1 when none waits.
    int32_t (*ep_read)(void* context, uint8_t ep_address, void* buffer, uint16_t size);
    void (*ep_set_stall)(void* context, uint8_t ep_address, bool stalled);
    bool (*ep_is_stalled)(void* context, uint8_t ep_address);
    // The next pending event, false when none is left.
    bool (*take_event)(void* context, UsbCoreDriverEvent* event);
} UsbCoreDriver;

typedef enum {
    UsbCoreEventReset,
    UsbCoreEventSuspend,
    UsbCoreEventWakeup,
    UsbCoreEventCount,
} UsbCoreEvent;

typedef enum {
    UsbCoreResultStall, // refuse the request: the control endpoint stalls
    UsbCoreResultAck, // handled
    UsbCoreResultPass, // not this handler's request: the next handler or the standard one decides
} UsbCoreResult;

// One control request. For host-to-device requests `data` holds the wLength bytes of the data stage.
typedef struct {
    UsbSetupPacket setup;
    const uint8_t* data;
} UsbCoreControlRequest;

typedef void (*UsbCoreCompleteCallback)(UsbCore* core, void* context);

// What a handler answers: for device-to-host requests the data to send (the core clips it to
// wLength); `complete` runs once the status stage is done.
typedef struct {
    const void* data;
    uint16_t length;
    UsbCoreCompleteCallback complete;
    void* complete_context;
} UsbCoreControlReply;

typedef UsbCoreResult (*UsbCoreControlHandler)(
    UsbCore* core, const UsbCoreControlRequest* request, UsbCoreControlReply* reply, void* context);
// GET_DESCRIPTOR addressed to the device: `value` is type << 8 | index. False stalls.
typedef bool (*UsbCoreDescriptorHandler)(
    UsbCore* core, uint16_t value, uint16_t language, const void** data, uint16_t* length, void* context);
// SET_CONFIGURATION and the implicit configuration 0 at bus reset and controller off. False stalls.
typedef bool (*UsbCoreConfigHandler)(UsbCore* core, uint8_t configuration, void* context);
typedef void (*UsbCoreEventHandler)(UsbCore* core, UsbCoreEvent event, void* context);
// A packet arrived on an OUT endpoint, or the host took the packet of an IN endpoint.
typedef void (*UsbCoreEndpointHandler)(UsbCore* core, uint8_t ep_address, void* context);

// `control_buffer_size` bounds the data stage of host-to-device requests.
UsbCore* usb_core_alloc(const UsbCoreDriver* driver, void* driver_context, uint8_t ep0_size, size_t control_buffer_size);
void usb_core_free(UsbCore* core);

void usb_core_enable(UsbCore* core, bool enabled);
void usb_core_connect(UsbCore* core, bool connected);

// Handlers are replaced by the next call; NULL removes one.
void usb_core_set_descriptor_handler(UsbCore* core, UsbCoreDescriptorHandler handler, void* context);
void usb_core_set_control_handler(UsbCore* core, UsbCoreControlHandler handler, void* context);
void usb_core_set_config_handler(UsbCore* core, UsbCoreConfigHandler handler, void* context);
void usb_core_set_event_handler(UsbCore* core, UsbCoreEvent event, UsbCoreEventHandler handler, void* context);
void usb_core_set_endpoint_handler(UsbCore* core, uint8_t ep_address, UsbCoreEndpointHandler handler, void* context);

__attribute__((warn_unused_result)) bool usb_core_ep_configure(
    UsbCore* core, uint8_t ep_address, uint8_t type, uint16_t size);
void usb_core_ep_deconfigure(UsbCore* core, uint8_t ep_address);
// One packet of at most the endpoint's size; -1 while the previous one is pending.
int32_t usb_core_ep_write(UsbCore* core, uint8_t ep_address, const void* data, uint16_t size);
// The waiting packet (up to `size` bytes), or -1 when none waits.
int32_t usb_core_ep_read(UsbCore* core, uint8_t ep_address, void* buffer, uint16_t size);
void usb_core_ep_stall(UsbCore* core, uint8_t ep_address, bool stalled);

uint8_t usb_core_get_configuration(UsbCore* core);
uint8_t usb_core_get_address(UsbCore* core);

// The controller's interrupt handler: handles every pending event.
void usb_core_poll(UsbCore* core);

#ifdef __cplusplus
}
#endif
