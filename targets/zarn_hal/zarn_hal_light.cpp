// Status LED and backlight over the LP5562: colours on direct control, backlight fades on engine 1,
// blinks on engine 2. The controller holds its state on its own, so an operation it missed has
// nothing to retry: the drivers' results are discarded here.
#include "zarn_hal_light.h"

#include "lib/drivers/lp5562.h"
#include "zarn_hal_i2c_guard.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"

namespace {

constexpr uint8_t kColourCurrent = 50; // 5 mA
constexpr uint8_t kBacklightCurrent = 150; // 15 mA
constexpr uint16_t kBacklightFadeMs = 100;
constexpr uint32_t kSequenceStepMs = 250;
constexpr uint8_t kColours = Lp5562ChannelRed | Lp5562ChannelGreen | Lp5562ChannelBlue;

// What the backlight shows (or fades to) now; changed only while holding the power bus.
uint8_t backlight_value;

// The backlight bit is dropped on purpose: red with backlight gives just the red channel, and
// backlight alone gives 0. This keeps the colour operations off the white channel.
uint8_t colours_of(uint8_t light) {
    uint8_t channels = 0;
    if(light & LightRed) channels |= Lp5562ChannelRed;
    if(light & LightGreen) channels |= Lp5562ChannelGreen;
    if(light & LightBlue) channels |= Lp5562ChannelBlue;
    return channels;
}

} // namespace

void zarn_hal_light_init(void) {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    (void)lp5562_reset(bus.handle());
    (void)lp5562_configure(bus.handle());
    (void)lp5562_set_channel_current(bus.handle(), kColours, kColourCurrent);
    (void)lp5562_set_channel_current(bus.handle(), Lp5562ChannelWhite, kBacklightCurrent);
    (void)lp5562_set_channel_value(bus.handle(), kColours | Lp5562ChannelWhite, 0);
    backlight_value = 0;
}

void zarn_hal_light_set(Light light, uint8_t value) {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    if(colours_of(light)) (void)lp5562_set_channel_value(bus.handle(), colours_of(light), value);
    if((light & LightBacklight) && value != backlight_value) {
        (void)lp5562_execute_ramp(
            bus.handle(), Lp5562Engine1, Lp5562ChannelWhite, backlight_value, value, kBacklightFadeMs);
        backlight_value = value;
    }
}

void zarn_hal_light_blink_start(Light light, uint8_t brightness, uint16_t on_time, uint16_t period) {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    (void)lp5562_set_channel_source(bus.handle(), kColours, Lp5562Direct);
    (void)lp5562_execute_blink(bus.handle(), Lp5562Engine2, colours_of(light), on_time, period, brightness);
}

void zarn_hal_light_blink_stop(void) {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    (void)lp5562_set_channel_source(bus.handle(), kColours, Lp5562Direct);
    (void)lp5562_stop_program(bus.handle(), Lp5562Engine2);
}

void zarn_hal_light_blink_set_color(Light light) {
    ZarnHalI2cGuard bus(&zarn_hal_i2c_handle_power);
    (void)lp5562_set_channel_source(bus.handle(), kColours, Lp5562Direct);
    (void)lp5562_set_channel_source(bus.handle(), colours_of(light), Lp5562Engine2);
}

// Upper case switches a light fully on and lower case off: "R.r" lights red, waits 250 ms and
// turns it off. Each step takes and releases the bus inside zarn_hal_light_set, so the bus is free
// during the waits. The call blocks until the whole string has been played.
void zarn_hal_light_sequence(const char* sequence) {
    zarn_check(sequence);
    for(const char* step = sequence; *step; step++) {
        switch(*step) {
        case 'R':
        case 'r':
            zarn_hal_light_set(LightRed, *step == 'R' ? 0xFF : 0);
            break;
        case 'G':
        case 'g':
            zarn_hal_light_set(LightGreen, *step == 'G' ? 0xFF : 0);
            break;
        case 'B':
        case 'b':
            zarn_hal_light_set(LightBlue, *step == 'B' ? 0xFF : 0);
            break;
        case 'W':
        case 'w':
            zarn_hal_light_set(LightBacklight, *step == 'W' ? 0xFF : 0);
            break;
        case '.':
            zarn_delay_ms(kSequenceStepMs);
            break;
        case ' ':
            break;
        default:
            // An unknown character is fatal, but only when it is reached; the steps before it have
            // already run.
            zarn_check(false);
        }
    }
}
