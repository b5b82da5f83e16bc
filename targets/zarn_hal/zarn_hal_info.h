// Device information walk: identity, firmware, radio and system state as key-value pairs.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One pair of an information walk; `last` is set on the final pair only. (The power walks take the
// same callback.)
typedef void (*ZarnHalInfoValueCallback)(const char* key, const char* value, bool last, void* context);

// The version of the firmware API that external packages link against.
void zarn_hal_info_get_api_version(uint16_t* major, uint16_t* minor);

// Walks every device-information pair in order. With '_' the keys are those of the device-info
// reply ("hardware_model"); with '.' those of the property tree ("hardware.model").
void zarn_hal_info_get(ZarnHalInfoValueCallback callback, char sep, void* context);

#ifdef __cplusplus
}
#endif
