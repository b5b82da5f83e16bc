// The PIN as the persistent register holds it: two bits per key, the length in bits 28..31.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// A PIN is set when the stored length is between 4 and 10.
bool desktop_pin_is_set(void);

#ifdef __cplusplus
}
#endif
