// The key pin table: five keys close to ground, OK drives its pin high.
#include "input_pins.h"

#include "targets/zarn_hal/zarn_hal_resources.h"

const InputPin input_pins[] = {
    {&gpio_button_up, InputKeyUp, true, "Up"},
    {&gpio_button_down, InputKeyDown, true, "Down"},
    {&gpio_button_right, InputKeyRight, true, "Right"},
    {&gpio_button_left, InputKeyLeft, true, "Left"},
    {&gpio_button_ok, InputKeyOk, false, "OK"},
    {&gpio_button_back, InputKeyBack, true, "Back"},
};
const size_t input_pins_count = sizeof(input_pins) / sizeof(input_pins[0]);
