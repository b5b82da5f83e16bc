// PIN packing, comparison and the failure waiting times.
#include "pin_code.h"

#include <algorithm>
#include <array>

#include "applications/services/input/input.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"

namespace {

// Packs a PIN into one 32-bit value, which is what gets stored and compared, so one comparison
// covers the length and all the keys. The register's top four bits alone decide whether a PIN is
// set. The failure count is read separately and turned into a waiting time.
constexpr uint32_t kLengthShift = 28;

// Seconds after 0..9 consecutive failures; from 10 on each failure adds a minute.
constexpr std::array<uint32_t, 10> desktop_helpers_fails_timeout = {0, 0, 0, 0, 30, 60, 90, 120, 150, 180};

bool length_is_set(uint32_t length) {
    return length >= DESKTOP_PIN_CODE_MIN_LEN && length <= DESKTOP_PIN_CODE_MAX_LEN;
}

} // namespace

uint32_t desktop_pin_code_pack(const DesktopPinCode* pin_code) {
    zarn_check(pin_code);
    zarn_check(pin_code->length <= DESKTOP_PIN_CODE_MAX_LEN);
    uint32_t packed = uint32_t(pin_code->length) << kLengthShift;
    // Up, Down, Right, Left (0, 1, 2, 3) give 0 + 4 + 32 + 192 = 0xE4, and with length 4 the
    // result is 0x400000E4. Ten keys end at bit 19, well below the length.
    for(uint32_t i = 0; i < pin_code->length; i++) {
        // A value above 3 would spill into the next key's bits.
        zarn_check(pin_code->data[i] <= InputKeyLeft);
        packed |= uint32_t(pin_code->data[i]) << (2 * i);
    }
    return packed;
}

bool desktop_pin_code_is_set(void) {
    return length_is_set(zarn_hal_rtc_get_pin_value() >> kLengthShift);
}

void desktop_pin_code_set(const DesktopPinCode* pin_code) {
    zarn_hal_rtc_set_pin_value(desktop_pin_code_pack(pin_code));
}

void desktop_pin_code_reset(void) {
    zarn_hal_rtc_set_pin_value(0);
}

bool desktop_pin_code_check(const DesktopPinCode* pin_code) {
    // Up is 0, so four Ups and five Ups differ only in their length bits.
    return desktop_pin_code_pack(pin_code) == zarn_hal_rtc_get_pin_value();
}

bool desktop_pin_code_is_equal(const DesktopPinCode* pin_code1, const DesktopPinCode* pin_code2) {
    zarn_check(pin_code1 && pin_code2);
    if(pin_code1->length != pin_code2->length) return false;
    // Equal lengths may still exceed the array; the cap keeps the comparison inside it.
    const uint32_t length = std::min<uint32_t>(pin_code1->length, DESKTOP_PIN_CODE_MAX_LEN);
    return std::equal(pin_code1->data, pin_code1->data + length, pin_code2->data);
}

uint32_t desktop_pin_lock_fail_timeout(uint32_t fails) {
    if(fails < desktop_helpers_fails_timeout.size()) return desktop_helpers_fails_timeout[fails];
    // Saturates rather than wrapping round to a short wait.
    constexpr uint32_t kLast = desktop_helpers_fails_timeout.back();
    // Ten failures give 1 * 60 + 180 = 240 seconds. The product needs 64 bits for large counts.
    const uint64_t timeout = uint64_t(fails - 9) * 60 + kLast;
    return uint32_t(std::min<uint64_t>(timeout, UINT32_MAX));
}

uint32_t desktop_pin_lock_get_fail_timeout(void) {
    return desktop_pin_lock_fail_timeout(zarn_hal_rtc_get_pin_fails());
}
