// The key pins: which pin carries which key, and whether the key pulls its pin low when pressed.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "applications/services/input/input.h"
#include "targets/zarn_hal/zarn_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const GpioPin* gpio;
    InputKey key;
    // True: the key is active low.
    bool inverted;
    const char* name;
} InputPin;

// One row per key, in InputKey order.
extern const InputPin input_pins[];
extern const size_t input_pins_count;

#ifdef __cplusplus
}
#endif
