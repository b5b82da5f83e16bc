// Descriptors of the serial personalities: the device descriptor and the configurations with one or
// two ports (communication interface with its functional descriptors, data interface).
#pragma once

#include "lib/platform/usb/usb_std.h"

namespace cdc_descriptor {

// Builds the USB configuration descriptors at compile time, as packed structs whose memory layout
// is the byte sequence the host reads. port() fills the block of one port from its first interface
// number and three endpoint addresses, with endpoint() making the endpoint descriptors. config()
// makes the header that goes in front. SingleConfig and DualConfig place that header and the ports
// back to back, so a whole configuration can be sent as one object.
constexpr uint8_t kClassComm = 0x02;
constexpr uint8_t kSubclassAcm = 0x02;
constexpr uint8_t kClassData = 0x0A;
constexpr uint8_t kSubtypeHeader = 0x00;
constexpr uint8_t kSubtypeCallManagement = 0x01;
constexpr uint8_t kSubtypeAcm = 0x02;
constexpr uint8_t kSubtypeUnion = 0x06;
// Abstract control management capabilities: SET/GET_LINE_CODING and SET_CONTROL_LINE_STATE.
constexpr uint8_t kAcmLineRequests = 0x02;
constexpr uint8_t kNotifySize = 8;
// For a full-speed interrupt endpoint the interval counts 1 ms frames, so 255 is the slowest
// polling a host can be asked for.
constexpr uint8_t kNotifyInterval = 255;
// Has to stay equal to CDC_DATA_SZ, the packet size the data path promises its callers; 64 is also
// the largest bulk packet at full speed.
constexpr uint16_t kDataSize = 64;

// Packing matters here: bcdCDC starts at offset 3, where an unpacked struct would insert a padding
// byte.
struct __attribute__((packed)) Header {
    uint8_t bFunctionLength;
    uint8_t bDescriptorType;
    uint8_t bDescriptorSubType;
    uint16_t bcdCDC;
};

struct __attribute__((packed)) CallManagement {
    uint8_t bFunctionLength;
    uint8_t bDescriptorType;
    uint8_t bDescriptorSubType;
    uint8_t bmCapabilities;
    uint8_t bDataInterface;
};

struct __attribute__((packed)) Acm {
    uint8_t bFunctionLength;
    uint8_t bDescriptorType;
    uint8_t bDescriptorSubType;
    uint8_t bmCapabilities;
};

struct __attribute__((packed)) Union {
    uint8_t bFunctionLength;
    uint8_t bDescriptorType;
    uint8_t bDescriptorSubType;
    uint8_t bMasterInterface0;
    uint8_t bSlaveInterface0;
};

// One port: an association of its communication and data interfaces.
struct __attribute__((packed)) Port {
    UsbInterfaceAssocDescriptor association;
    UsbInterfaceDescriptor comm;
    Header header;
    CallManagement call_management;
    Acm acm;
    Union union_;
    UsbEndpointDescriptor notify;
    UsbInterfaceDescriptor data;
    UsbEndpointDescriptor data_out;
    UsbEndpointDescriptor data_in;
};

struct __attribute__((packed)) SingleConfig {
    UsbConfigDescriptor config;
    Port port0;
};

struct __attribute__((packed)) DualConfig {
    UsbConfigDescriptor config;
    Port port0;
    Port port1;
};

// The header takes 9 bytes and a port 66 (8 + 9 + 5 + 5 + 4 + 5 + 7 + 9 + 7 + 7), giving 75 for
// one port and 141 for two.
static_assert(sizeof(SingleConfig) == 75);
static_assert(sizeof(DualConfig) == 141);

constexpr UsbEndpointDescriptor endpoint(uint8_t address, uint8_t type, uint16_t size, uint8_t interval) {
    return {sizeof(UsbEndpointDescriptor), USB_DTYPE_ENDPOINT, address, type, size, interval};
}

// The data interface is always the one after comm_interface, so a second port has to start two
// numbers later: 0 and 1 for the first, 2 and 3 for the second.
constexpr Port port(uint8_t comm_interface, uint8_t ep_notify, uint8_t ep_out, uint8_t ep_in) {
    const uint8_t data_interface = comm_interface + 1;
    return {
        .association = {sizeof(UsbInterfaceAssocDescriptor), USB_DTYPE_INTERFACE_ASSOC, comm_interface, 2, kClassComm,
            kSubclassAcm, 0, 0},
        .comm = {sizeof(UsbInterfaceDescriptor), USB_DTYPE_INTERFACE, comm_interface, 0, 1, kClassComm, kSubclassAcm, 0, 0},
        .header = {sizeof(Header), USB_DTYPE_CS_INTERFACE, kSubtypeHeader, 0x0110},
        .call_management = {sizeof(CallManagement), USB_DTYPE_CS_INTERFACE, kSubtypeCallManagement, 0, data_interface},
        .acm = {sizeof(Acm), USB_DTYPE_CS_INTERFACE, kSubtypeAcm, kAcmLineRequests},
        .union_ = {sizeof(Union), USB_DTYPE_CS_INTERFACE, kSubtypeUnion, comm_interface, data_interface},
        .notify = endpoint(ep_notify, USB_EPTYPE_INTERRUPT, kNotifySize, kNotifyInterval),
        .data = {sizeof(UsbInterfaceDescriptor), USB_DTYPE_INTERFACE, data_interface, 0, 2, kClassData, 0, 0, 0},
        .data_out = endpoint(ep_out, USB_EPTYPE_BULK, kDataSize, 0),
        .data_in = endpoint(ep_in, USB_EPTYPE_BULK, kDataSize, 0),
    };
}

// total_length covers the header and everything behind it: 75 bytes with 2 interfaces for one
// port, 141 with 4 for two.
constexpr UsbConfigDescriptor config(uint16_t total_length, uint8_t interfaces) {
    return {sizeof(UsbConfigDescriptor), USB_DTYPE_CONFIGURATION, total_length, interfaces, 1, 0,
        USB_CFG_ATTR_RESERVED | USB_CFG_ATTR_SELFPOWERED, USB_CFG_POWER_MA(500)};
}

} // namespace cdc_descriptor
