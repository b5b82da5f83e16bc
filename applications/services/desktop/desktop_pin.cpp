// The PIN register: bits 2i..2i+1 hold key i, bits 28..31 the length; 0 means no PIN.
#include "desktop_pin.h"

#include "targets/zarn_hal/zarn_hal_rtc.h"

bool desktop_pin_is_set(void) {
    const uint32_t length = zarn_hal_rtc_get_pin_value() >> 28;
    return length >= 4 && length <= 10;
}
