// USB 2.0 wire formats shared by the device core and its classes: request codes, descriptor types
// and the packed layouts of the standard descriptors.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// bmRequestType fields.
#define USB_REQ_DIRECTION_IN 0x80
#define USB_REQ_TYPE_MASK 0x60
#define USB_REQ_TYPE_STANDARD 0x00
#define USB_REQ_TYPE_CLASS 0x20
#define USB_REQ_TYPE_VENDOR 0x40
#define USB_REQ_RECIPIENT_MASK 0x1F
#define USB_REQ_RECIPIENT_DEVICE 0x00
#define USB_REQ_RECIPIENT_INTERFACE 0x01
#define USB_REQ_RECIPIENT_ENDPOINT 0x02

// Standard request codes.
#define USB_REQ_GET_STATUS 0x00
#define USB_REQ_CLEAR_FEATURE 0x01
#define USB_REQ_SET_FEATURE 0x03
#define USB_REQ_SET_ADDRESS 0x05
#define USB_REQ_GET_DESCRIPTOR 0x06
#define USB_REQ_GET_CONFIGURATION 0x08
#define USB_REQ_SET_CONFIGURATION 0x09
#define USB_REQ_GET_INTERFACE 0x0A
#define USB_REQ_SET_INTERFACE 0x0B

// Feature selectors.
#define USB_FEAT_ENDPOINT_HALT 0x00
#define USB_FEAT_REMOTE_WAKEUP 0x01

// Descriptor types.
#define USB_DTYPE_DEVICE 0x01
#define USB_DTYPE_CONFIGURATION 0x02
#define USB_DTYPE_STRING 0x03
#define USB_DTYPE_INTERFACE 0x04
#define USB_DTYPE_ENDPOINT 0x05
#define USB_DTYPE_INTERFACE_ASSOC 0x0B
#define USB_DTYPE_CS_INTERFACE 0x24

// Endpoint addresses: bit 7 set for IN (device to host).
#define USB_EP_DIR_IN 0x80
#define USB_EP_NUMBER_MASK 0x0F

// Endpoint transfer types, as in bmAttributes.
#define USB_EPTYPE_CONTROL 0x00
#define USB_EPTYPE_ISOCHRONOUS 0x01
#define USB_EPTYPE_BULK 0x02
#define USB_EPTYPE_INTERRUPT 0x03

// Configuration attributes.
#define USB_CFG_ATTR_RESERVED 0x80
#define USB_CFG_ATTR_SELFPOWERED 0x40
// bMaxPower counts units of 2 mA.
#define USB_CFG_POWER_MA(ma) ((ma) / 2)

#define USB_LANGID_ENG_US 0x0409

typedef struct __attribute__((packed)) {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
} UsbSetupPacket;

typedef struct __attribute__((packed)) {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
} UsbDeviceDescriptor;

typedef struct __attribute__((packed)) {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t bMaxPower;
} UsbConfigDescriptor;

typedef struct __attribute__((packed)) {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bFirstInterface;
    uint8_t bInterfaceCount;
    uint8_t bFunctionClass;
    uint8_t bFunctionSubClass;
    uint8_t bFunctionProtocol;
    uint8_t iFunction;
} UsbInterfaceAssocDescriptor;

typedef struct __attribute__((packed)) {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
} UsbInterfaceDescriptor;

typedef struct __attribute__((packed)) {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
} UsbEndpointDescriptor;

// A string descriptor: UTF-16LE text, or the list of language ids for index 0.
typedef struct __attribute__((packed)) {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wString[];
} UsbStringDescriptor;

#ifdef __cplusplus
}
#endif
