// The PIN: 4 to 10 arrow keys, kept packed in a persistent register, and the waiting time that
// growing numbers of wrong entries impose.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DESKTOP_PIN_CODE_MAX_LEN (10)
#define DESKTOP_PIN_CODE_MIN_LEN (4)

// Each key an InputKey value: Up 0, Down 1, Right 2, Left 3.
typedef struct {
    uint8_t data[DESKTOP_PIN_CODE_MAX_LEN];
    uint8_t length;
} DesktopPinCode;

// Bits 2i..2i+1 hold key i, bits 28..31 the length, the other bits 0.
uint32_t desktop_pin_code_pack(const DesktopPinCode* pin_code);

// True when the stored length is 4..10.
bool desktop_pin_code_is_set(void);
// A length above 10 or a key above 3 is a fatal check.
void desktop_pin_code_set(const DesktopPinCode* pin_code);
void desktop_pin_code_reset(void);
// True when the packed `pin_code` equals the stored value.
bool desktop_pin_code_check(const DesktopPinCode* pin_code);
// Same length and the same first `length` keys.
bool desktop_pin_code_is_equal(const DesktopPinCode* pin_code1, const DesktopPinCode* pin_code2);

// Seconds to wait after `fails` consecutive wrong entries.
uint32_t desktop_pin_lock_fail_timeout(uint32_t fails);
// The waiting time for the stored failure count.
uint32_t desktop_pin_lock_get_fail_timeout(void);

#ifdef __cplusplus
}
#endif
