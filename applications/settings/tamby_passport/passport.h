// Passport: the settings entry that shows the pet's identity card.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Application "Passport": shows the card until Back is pressed.
int32_t passport_app(void* p);

#ifdef __cplusplus
}
#endif
