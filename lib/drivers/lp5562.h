// LP5562 LED controller: four PWM channels (red, green, blue and white, the display backlight) with
// their currents, and three program engines that run ramps and blinks on their own clock. The
// caller holds the I2C handle for every call; each returns false when the chip does not answer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "targets/zarn_hal/zarn_hal_i2c.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Channel set.
typedef enum {
    Lp5562ChannelRed = (1 << 0),
    Lp5562ChannelGreen = (1 << 1),
    Lp5562ChannelBlue = (1 << 2),
    Lp5562ChannelWhite = (1 << 3),
} Lp5562Channel;

// Where a channel takes its PWM value from: its own register, or one of the engines.
typedef enum {
    Lp5562Direct = 0,
    Lp5562Engine1 = 1,
    Lp5562Engine2 = 2,
    Lp5562Engine3 = 3,
} Lp5562Engine;

// Every register to its power-on value.
ZARN_WARN_UNUSED bool lp5562_reset(ZarnHalI2cBusHandle* handle);
// Internal clock, power save, linear PWM; then the chip enabled with every engine on hold and every
// channel on its own register.
ZARN_WARN_UNUSED bool lp5562_configure(ZarnHalI2cBusHandle* handle);
// Output current of each channel in the set, in 0.1 mA steps.
ZARN_WARN_UNUSED bool lp5562_set_channel_current(ZarnHalI2cBusHandle* handle, uint8_t channels, uint8_t value);
// PWM register of each channel in the set (seen only while the channel is on direct control).
ZARN_WARN_UNUSED bool lp5562_set_channel_value(ZarnHalI2cBusHandle* handle, uint8_t channels, uint8_t value);
// Routes the channels in the set to `source`; the other channels keep theirs.
ZARN_WARN_UNUSED bool lp5562_set_channel_source(ZarnHalI2cBusHandle* handle, uint8_t channels, Lp5562Engine source);
// Runs on `engine` a fade of the channels in the set from `from` to `to` in about `time_ms`; the
// engine holds the final value when the fade ends.
ZARN_WARN_UNUSED bool lp5562_execute_ramp(ZarnHalI2cBusHandle* handle, Lp5562Engine engine, uint8_t channels, uint8_t from,
    uint8_t to, uint16_t time_ms);
// Runs on `engine`, forever: `brightness` for `on_time` ms, then 0 for the rest of `period` ms.
ZARN_WARN_UNUSED bool lp5562_execute_blink(ZarnHalI2cBusHandle* handle, Lp5562Engine engine, uint8_t channels, uint16_t on_time,
    uint16_t period, uint8_t brightness);
// Halts `engine` and clears it (its PWM output falls to 0).
ZARN_WARN_UNUSED bool lp5562_stop_program(ZarnHalI2cBusHandle* handle, Lp5562Engine engine);

#ifdef __cplusplus
}
#endif
