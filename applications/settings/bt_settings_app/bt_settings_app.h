// Bluetooth settings application ("Bluetooth"): on/off, handed to the service when it closes, and
// forgetting every paired device after a confirmation.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t bt_settings_app(void* p);

#ifdef __cplusplus
}
#endif
