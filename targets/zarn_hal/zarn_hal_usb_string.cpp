// USB string descriptors built at run time from ASCII text.
#include <cstdlib>
#include <cstring>

#include "zarn_hal_usb_i.h"

#include "zarn/core/check.h"

namespace {
// bLength is one byte: two header bytes and at most 126 UTF-16 units.
constexpr size_t kMaxCharacters = 126;
} // namespace

UsbStringDescriptor* zarn_hal_usb_string_alloc(const char* text) {
    zarn_check(text);
    const size_t characters = strnlen(text, kMaxCharacters);
    const size_t size = sizeof(UsbStringDescriptor) + characters * sizeof(uint16_t);
    auto* descriptor = static_cast<UsbStringDescriptor*>(malloc(size));
    zarn_check(descriptor);
    descriptor->bLength = uint8_t(size);
    descriptor->bDescriptorType = USB_DTYPE_STRING;
    for(size_t i = 0; i < characters; i++) {
        descriptor->wString[i] = uint8_t(text[i]);
    }
    return descriptor;
}

void zarn_hal_usb_string_free(UsbStringDescriptor* descriptor) {
    free(descriptor);
}
