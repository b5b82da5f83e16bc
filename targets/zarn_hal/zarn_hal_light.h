// Status LED and display backlight, on the LED controller behind the power I2C bus. Every operation
// acquires and releases the bus itself.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Channel set; blink colours combine the three colour bits (3 yellow, 5 magenta, 6 cyan, 7 white).
typedef enum {
    LightRed = (1 << 0),
    LightGreen = (1 << 1),
    LightBlue = (1 << 2),
    LightBacklight = (1 << 3),
} Light;

// Channel currents (red, green, blue 5 mA, backlight 15 mA), every channel off.
void zarn_hal_light_init(void);

// Red, green and blue take the value at once; the backlight fades to it in about 100 ms.
void zarn_hal_light_set(Light light, uint8_t value);
// Repeats forever on the colours of `light`: `brightness` for `on_time` ms, off for the rest of
// `period` ms. Every colour returns to direct control first.
void zarn_hal_light_blink_start(Light light, uint8_t brightness, uint16_t on_time, uint16_t period);
void zarn_hal_light_blink_stop(void);
// Routes the blink to the colours of `light`; the others return to direct control.
void zarn_hal_light_blink_set_color(Light light);

// Plays a colour code: 'R', 'G', 'B' switch that colour fully on and 'W' the backlight, lower case
// switches it off, '.' waits 250 ms and ' ' separates groups ("rgb G", "rgb R.r.R.r.R.r").
void zarn_hal_light_sequence(const char* sequence);

#ifdef __cplusplus
}
#endif
