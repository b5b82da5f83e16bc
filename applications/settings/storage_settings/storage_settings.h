// Settings application "Storage": internal storage and SD card information, mounting, formatting,
// the card speed benchmark and the factory reset.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Application body; an option's exact name as the argument opens that option. Returns 0.
int32_t storage_settings_app(void* p);

#ifdef __cplusplus
}
#endif
