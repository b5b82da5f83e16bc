// Serial personalities: one or two abstract-control-model ports with their class requests (line
// coding, control line state) and 64-byte bulk data in both directions.
#include "zarn_hal_usb_cdc.h"

#include <cstring>
#include <string>

#include "zarn_hal_usb_cdc_descriptor.h"
#include "zarn_hal_usb_i.h"
#include "zarn_hal_version.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"

namespace {

// Turns the USB device into one or two serial ports. cdc_init builds the strings, installs the
// handlers and attaches; when the host selects configuration 1, cdc_config opens the endpoints of
// each port in use and ties them to its index in ports. Host requests and endpoint events then
// reach the port's owner through its callbacks, while send and receive go straight to the
// endpoints. The ports table outlives a mode change, so callbacks and line settings carry over
// from single to dual mode.
constexpr uint8_t kSetLineCoding = 0x20;
constexpr uint8_t kGetLineCoding = 0x21;
constexpr uint8_t kSetControlLineState = 0x22;
constexpr uint8_t kPortCount = 2;

struct PortEndpoints {
    uint8_t comm_interface;
    uint8_t notify;
    uint8_t out;
    uint8_t in;
};
// Bit 7 of an endpoint address marks the direction to the host: 0x83 is endpoint 3 IN and 0x01 is
// endpoint 1 OUT. The two ports share no endpoint number, so both can be open at once.
constexpr PortEndpoints kPorts[kPortCount] = {{0, 0x83, 0x01, 0x82}, {2, 0x86, 0x04, 0x85}};

// Shared by both modes. String indexes 1, 2 and 3 must match the order of the strings table in
// descriptor_handler: manufacturer, product, serial.
UsbDeviceDescriptor cdc_device_descriptor = {
    .bLength = sizeof(UsbDeviceDescriptor),
    .bDescriptorType = USB_DTYPE_DEVICE,
    .bcdUSB = 0x0200,
    .bDeviceClass = 0xEF,
    .bDeviceSubClass = 0x02,
    .bDeviceProtocol = 0x01,
    .bMaxPacketSize0 = ZARN_HAL_USB_EP0_SIZE,
    .idVendor = 0x0483,
    .idProduct = 0x5740,
    .bcdDevice = 0x0100,
    .iManufacturer = 1,
    .iProduct = 2,
    .iSerialNumber = 3,
    .bNumConfigurations = 1,
};

using namespace cdc_descriptor;

SingleConfig cdc_single_config = {
    .config = config(sizeof(SingleConfig), 2),
    .port0 = port(kPorts[0].comm_interface, kPorts[0].notify, kPorts[0].out, kPorts[0].in),
};

// Port 0 has the same interface and endpoint numbers as in the single configuration, so the
// handlers find it through the same kPorts entry.
DualConfig cdc_dual_config = {
    .config = config(sizeof(DualConfig), 4),
    .port0 = port(kPorts[0].comm_interface, kPorts[0].notify, kPorts[0].out, kPorts[0].in),
    .port1 = port(kPorts[1].comm_interface, kPorts[1].notify, kPorts[1].out, kPorts[1].in),
};

struct CdcPort {
    CdcCallbacks* callbacks;
    void* context;
    usb_cdc_line_coding line_coding;
    uint8_t ctrl_line_state;
};

// Until the host sends its own line coding, a port reports 115200 baud, one stop bit, no parity
// and 8 data bits.
CdcPort ports[kPortCount] = {
    {nullptr, nullptr, {115200, 0, 0, 8}, 0},
    {nullptr, nullptr, {115200, 0, 0, 8}, 0},
};
volatile bool connected;
UsbCore* cdc_dev;
ZarnHalUsbInterface* cdc_interface;
uint8_t port_count = 1;

void rx_endpoint(UsbCore*, uint8_t, void* context) {
    // The context is the port index itself, stored as a pointer by cdc_config, not an address.
    const CdcPort& port = ports[reinterpret_cast<uintptr_t>(context)];
    if(port.callbacks && port.callbacks->rx_ep_callback) port.callbacks->rx_ep_callback(port.context);
}

void tx_endpoint(UsbCore*, uint8_t, void* context) {
    const CdcPort& port = ports[reinterpret_cast<uintptr_t>(context)];
    if(port.callbacks && port.callbacks->tx_ep_callback) port.callbacks->tx_ep_callback(port.context);
}

bool cdc_config(UsbCore* dev, uint8_t configuration, void*) {
    switch(configuration) {
    case 0:
        // Covers both ports whatever port_count says, and also serves cdc_deinit.
        for(const PortEndpoints& endpoints : kPorts) {
            for(uint8_t ep : {endpoints.out, endpoints.in, endpoints.notify}) {
                usb_core_ep_deconfigure(dev, ep);
                usb_core_set_endpoint_handler(dev, ep, nullptr, nullptr);
            }
        }
        return true;
    case 1:
        for(uintptr_t index = 0; index < port_count; index++) {
            const PortEndpoints& endpoints = kPorts[index];
            void* context = reinterpret_cast<void*>(index);
            if(!usb_core_ep_configure(dev, endpoints.out, USB_EPTYPE_BULK, CDC_DATA_SZ) ||
                !usb_core_ep_configure(dev, endpoints.in, USB_EPTYPE_BULK, CDC_DATA_SZ) ||
                !usb_core_ep_configure(dev, endpoints.notify, USB_EPTYPE_INTERRUPT, kNotifySize)) {
                return false;
            }
            usb_core_set_endpoint_handler(dev, endpoints.out, rx_endpoint, context);
            usb_core_set_endpoint_handler(dev, endpoints.in, tx_endpoint, context);
            usb_core_ep_write(dev, endpoints.in, nullptr, 0);
        }
        return true;
    default:
        return false;
    }
}

UsbCoreResult cdc_control(UsbCore*, const UsbCoreControlRequest* request, UsbCoreControlReply* reply, void*) {
    const UsbSetupPacket& setup = request->setup;
    if((setup.bmRequestType & (USB_REQ_TYPE_MASK | USB_REQ_RECIPIENT_MASK)) !=
        (USB_REQ_TYPE_CLASS | USB_REQ_RECIPIENT_INTERFACE)) {
        return UsbCoreResultPass;
    }
    uint8_t index;
    // wIndex holds the interface number: 2 means port 1 in dual mode and is passed on in single
    // mode.
    if(setup.wIndex == kPorts[0].comm_interface) {
        index = 0;
    } else if(setup.wIndex == kPorts[1].comm_interface && port_count == 2) {
        index = 1;
    } else {
        return UsbCoreResultPass;
    }
    CdcPort& port = ports[index];
    switch(setup.bRequest) {
    case kGetLineCoding:
        reply->data = &port.line_coding;
        reply->length = sizeof(port.line_coding);
        return UsbCoreResultAck;
    case kSetControlLineState:
        // DTR is bit 0 and RTS bit 1, so a wValue of 0x0003 is stored as 3 with both raised.
        port.ctrl_line_state = uint8_t(setup.wValue & 0xFF);
        if(port.callbacks && port.callbacks->ctrl_line_callback) {
            port.callbacks->ctrl_line_callback(port.context, port.ctrl_line_state);
        }
        return UsbCoreResultAck;
    case kSetLineCoding:
        // With a shorter transfer the copy below would read past the host's data.
        if(setup.wLength < sizeof(port.line_coding)) return UsbCoreResultStall;
        memcpy(&port.line_coding, request->data, sizeof(port.line_coding));
        if(port.callbacks && port.callbacks->config_callback) {
            port.callbacks->config_callback(port.context, &port.line_coding);
        }
        return UsbCoreResultAck;
    default:
        return UsbCoreResultPass;
    }
}

void cdc_init(UsbCore* dev, ZarnHalUsbInterface* intf, void*) {
    const char* name = zarn_hal_version_get_name_ptr();
    const std::string serial = std::string("korv_") + (name ? name : "");
    intf->str_manuf_descr = zarn_hal_usb_string_alloc(ZARN_HAL_USB_MANUFACTURER);
    intf->str_prod_descr = zarn_hal_usb_string_alloc(zarn_hal_version_get_device_name_ptr());
    intf->str_serial_descr = zarn_hal_usb_string_alloc(serial.c_str());

    cdc_dev = dev;
    cdc_interface = intf;
    port_count = intf == &usb_cdc_dual ? 2 : 1;
    usb_core_set_config_handler(dev, cdc_config, nullptr);
    usb_core_set_control_handler(dev, cdc_control, nullptr);
    // Comes last, because the host may ask for descriptors and a configuration as soon as the
    // device is attached.
    usb_core_connect(dev, true);
}

void cdc_deinit(UsbCore* dev) {
    // The handlers go first, so that no control or configuration request reaches this code while
    // endpoints and strings are taken down.
    usb_core_set_control_handler(dev, nullptr, nullptr);
    usb_core_set_config_handler(dev, nullptr, nullptr);
    cdc_config(dev, 0, nullptr);
    ZarnHalUsbInterface* intf = cdc_interface;
    for(void** string : {&intf->str_manuf_descr, &intf->str_prod_descr, &intf->str_serial_descr}) {
        zarn_hal_usb_string_free(static_cast<UsbStringDescriptor*>(*string));
        *string = nullptr;
    }
    cdc_interface = nullptr;
}

void cdc_wakeup(UsbCore*) {
    connected = true;
    for(const CdcPort& port : ports) {
        if(port.callbacks && port.callbacks->state_callback) port.callbacks->state_callback(port.context, 1);
    }
}

void cdc_suspend(UsbCore*) {
    connected = false;
    for(CdcPort& port : ports) {
        // The control lines mean nothing once the host is gone; the owner learns of it from the
        // state callback, as ctrl_line_callback isn't called here.
        port.ctrl_line_state = 0;
        if(port.callbacks && port.callbacks->state_callback) port.callbacks->state_callback(port.context, 0);
    }
}

} // namespace

ZarnHalUsbInterface usb_cdc_single = {
    .init = cdc_init,
    .deinit = cdc_deinit,
    .wakeup = cdc_wakeup,
    .suspend = cdc_suspend,
    .dev_descr = &cdc_device_descriptor,
    .str_manuf_descr = nullptr,
    .str_prod_descr = nullptr,
    .str_serial_descr = nullptr,
    .cfg_descr = &cdc_single_config,
};

ZarnHalUsbInterface usb_cdc_dual = {
    .init = cdc_init,
    .deinit = cdc_deinit,
    .wakeup = cdc_wakeup,
    .suspend = cdc_suspend,
    .dev_descr = &cdc_device_descriptor,
    .str_manuf_descr = nullptr,
    .str_prod_descr = nullptr,
    .str_serial_descr = nullptr,
    .cfg_descr = &cdc_dual_config,
};

void zarn_hal_cdc_set_callbacks(uint8_t if_num, CdcCallbacks* cb, void* context) {
    zarn_check(if_num < kPortCount);
    CdcPort& port = ports[if_num];
    // The old owner is told that it is disconnected before it is replaced. The new one then gets
    // the current link and control line state, so it doesn't miss a change that came earlier.
    if(port.callbacks && connected && port.callbacks->state_callback) port.callbacks->state_callback(port.context, 0);
    {
        ZarnCriticalSection critical;
        port.callbacks = cb;
        port.context = context;
    }
    if(!cb) return;
    if(connected && cb->state_callback) cb->state_callback(context, 1);
    if(cb->ctrl_line_callback) cb->ctrl_line_callback(context, port.ctrl_line_state);
}

usb_cdc_line_coding* zarn_hal_cdc_get_port_settings(uint8_t if_num) {
    zarn_check(if_num < kPortCount);
    // Points at the live settings: a later line coding request from the host changes them under
    // the caller.
    return &ports[if_num].line_coding;
}

uint8_t zarn_hal_cdc_get_ctrl_line_state(uint8_t if_num) {
    zarn_check(if_num < kPortCount);
    return ports[if_num].ctrl_line_state;
}

void zarn_hal_cdc_send(uint8_t if_num, const uint8_t* buf, uint16_t len) {
    zarn_check(if_num < kPortCount);
    // One call is at most one packet; longer data must be split by the caller.
    zarn_check(len <= CDC_DATA_SZ);
    // cdc_dev is null until the first cdc_init, so data sent earlier is dropped.
    if(cdc_dev) usb_core_ep_write(cdc_dev, kPorts[if_num].in, buf, len);
}

int32_t zarn_hal_cdc_receive(uint8_t if_num, uint8_t* buf, uint16_t max_len) {
    zarn_check(if_num < kPortCount);
    if(!cdc_dev) return 0;
    const int32_t size = usb_core_ep_read(cdc_dev, kPorts[if_num].out, buf, max_len);
    // A negative result becomes 0, so the caller can't tell a failed read from no data.
    return size < 0 ? 0 : size;
}
