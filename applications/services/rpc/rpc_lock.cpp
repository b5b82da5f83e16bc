// The PIN lock as the RPC handlers see it: a PIN is stored and the desktop's persistent lock flag is
// set, so no host drives the device past its lock screen.
#include "rpc_i.h"

#include "targets/zarn_hal/zarn_hal_rtc.h"

namespace {

// The stored PIN's length sits in the top four bits; a PIN counts as set with 4 to 10 keys.
constexpr uint32_t kPinLengthShift = 28;
constexpr uint32_t kPinLengthMin = 4;
constexpr uint32_t kPinLengthMax = 10;

} // namespace

bool rpc_is_pin_locked(void) {
    const uint32_t length = zarn_hal_rtc_get_pin_value() >> kPinLengthShift;
    const bool pin_set = length >= kPinLengthMin && length <= kPinLengthMax;
    return pin_set && zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagLock);
}
