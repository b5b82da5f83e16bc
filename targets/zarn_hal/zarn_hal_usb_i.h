// Parts shared by the USB driver thread and its personalities: the controller driver over the chip
// port, string descriptors and the maker's name.
#pragma once

#include "zarn_hal_usb.h"

#define ZARN_HAL_USB_MANUFACTURER "Korvex Devices"

// Control endpoint packet size and the buffer for the data stage of host-to-device requests.
#define ZARN_HAL_USB_EP0_SIZE 8
#define ZARN_HAL_USB_CONTROL_BUFFER_SIZE 120

extern const UsbCoreDriver zarn_hal_usb_driver;

// A UTF-16 string descriptor of the ASCII `text` (at most 126 characters kept), from the heap.
UsbStringDescriptor* zarn_hal_usb_string_alloc(const char* text);
void zarn_hal_usb_string_free(UsbStringDescriptor* descriptor);
