// Pin map of the board and the start-up configuration of its pins.
#include "zarn_hal_resources.h"

#include <strings.h>

#include "chip_port.h"
#include "zarn/core/log.h"

// Defines the board's pins and a table of named pins with their ADC channel, connector number and
// debug flag. The early start-up step configures keys, display lines, the external supply switch
// and the table's non-debug pins; the later step adds the card-detect input. The lookups scan the
// same table from the top and return the first match, so the order of rows matters where a pin or
// number appears twice.
#define TAG "ZarnHalResources"

namespace {
// A port handle is the port's index plus one, so no pin has a null port.
constexpr void* port_handle(chip::GpioPort port) {
    return reinterpret_cast<void*>(uintptr_t(port) + 1);
}
// Stores a bit mask, not the pin number: PIN(B, 10) holds 1 << 10 = 0x0400 together with the
// handle of port B.
#define PIN(port, n) {port_handle(chip::GpioPort::port), uint16_t(1u << (n))}
} // namespace

const GpioPin gpio_button_up = PIN(B, 10);
const GpioPin gpio_button_down = PIN(C, 6);
const GpioPin gpio_button_right = PIN(B, 12);
const GpioPin gpio_button_left = PIN(B, 11);
const GpioPin gpio_button_ok = PIN(H, 3);
const GpioPin gpio_button_back = PIN(C, 13);
const GpioPin gpio_display_cs = PIN(C, 11);
const GpioPin gpio_display_rst_n = PIN(B, 0);
const GpioPin gpio_display_di = PIN(B, 1);
const GpioPin gpio_sdcard_cs = PIN(C, 12);
const GpioPin gpio_sdcard_cd = PIN(C, 10);
const GpioPin gpio_spi_d_sck = PIN(D, 1);
const GpioPin gpio_spi_d_mosi = PIN(B, 15);
const GpioPin gpio_spi_d_miso = PIN(C, 2);
const GpioPin gpio_i2c_power_scl = PIN(A, 9);
const GpioPin gpio_i2c_power_sda = PIN(A, 10);
const GpioPin gpio_periph_power = PIN(A, 3);
const GpioPin gpio_vibro = PIN(A, 8);
const GpioPin gpio_speaker = PIN(B, 8);
const GpioPin gpio_usb_dm = PIN(A, 11);
const GpioPin gpio_usb_dp = PIN(A, 12);
const GpioPin gpio_swclk = PIN(A, 14);
const GpioPin gpio_swdio = PIN(A, 13);
const GpioPin gpio_usart_tx = PIN(B, 6);
const GpioPin gpio_usart_rx = PIN(B, 7);
const GpioPin gpio_one_wire = PIN(B, 14);
const GpioPin gpio_ext_pa0 = PIN(A, 0);
const GpioPin gpio_ext_pa1 = PIN(A, 1);
const GpioPin gpio_ext_pa2 = PIN(A, 2);
const GpioPin gpio_ext_pa4 = PIN(A, 4);
const GpioPin gpio_ext_pa5 = PIN(A, 5);
const GpioPin gpio_ext_pa6 = PIN(A, 6);
const GpioPin gpio_ext_pa7 = PIN(A, 7);
const GpioPin gpio_ext_pa15 = PIN(A, 15);
const GpioPin gpio_ext_pb2 = PIN(B, 2);
const GpioPin gpio_ext_pb3 = PIN(B, 3);
const GpioPin gpio_ext_pb4 = PIN(B, 4);
const GpioPin gpio_ext_pb5 = PIN(B, 5);
const GpioPin gpio_ext_pb9 = PIN(B, 9);
const GpioPin gpio_ext_pb13 = PIN(B, 13);
const GpioPin gpio_ext_pc0 = PIN(C, 0);
const GpioPin gpio_ext_pc1 = PIN(C, 1);
const GpioPin gpio_ext_pc3 = PIN(C, 3);
const GpioPin gpio_ext_pc4 = PIN(C, 4);
const GpioPin gpio_ext_pc5 = PIN(C, 5);
const GpioPin gpio_ext_pd0 = PIN(D, 0);
const GpioPin gpio_ext_pe4 = PIN(E, 4);

// PB7 is listed twice, first with number 14 and later with 0, so searches by name or by pin end at
// the row with 14. Number 0 is shared by the last two rows. The final field keeps a row out of the
// analog set-up at start.
const GpioPinRecord gpio_pins[] = {
    {&gpio_ext_pa7, "PA7", 12, ZarnHalPwmOutputIdNone, 2, false},
    {&gpio_ext_pa6, "PA6", 11, ZarnHalPwmOutputIdNone, 3, false},
    {&gpio_ext_pa4, "PA4", 9, ZarnHalPwmOutputIdNone, 4, false},
    {&gpio_ext_pb3, "PB3", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 5, false},
    {&gpio_ext_pb2, "PB2", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 6, false},
    {&gpio_ext_pc3, "PC3", 4, ZarnHalPwmOutputIdNone, 7, false},
    {&gpio_swclk, "PA14", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 10, true},
    {&gpio_swdio, "PA13", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 12, true},
    {&gpio_usart_tx, "PB6", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 13, true},
    {&gpio_usart_rx, "PB7", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 14, true},
    {&gpio_ext_pc1, "PC1", 2, ZarnHalPwmOutputIdNone, 15, false},
    {&gpio_ext_pc0, "PC0", 1, ZarnHalPwmOutputIdNone, 16, false},
    {&gpio_one_wire, "PB14", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 17, true},
    {&gpio_ext_pc5, "PC5", 14, ZarnHalPwmOutputIdNone, 20, false},
    {&gpio_ext_pc4, "PC4", 13, ZarnHalPwmOutputIdNone, 21, false},
    {&gpio_ext_pa5, "PA5", 10, ZarnHalPwmOutputIdNone, 22, false},
    {&gpio_ext_pb9, "PB9", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 23, false},
    {&gpio_ext_pa0, "PA0", 5, ZarnHalPwmOutputIdNone, 24, false},
    {&gpio_ext_pa1, "PA1", 6, ZarnHalPwmOutputIdNone, 25, false},
    {&gpio_ext_pa15, "PA15", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 28, false},
    {&gpio_ext_pe4, "PE4", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 30, false},
    {&gpio_ext_pa2, "PA2", 7, ZarnHalPwmOutputIdNone, 31, false},
    {&gpio_ext_pb4, "PB4", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 32, false},
    {&gpio_ext_pb5, "PB5", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 33, false},
    {&gpio_ext_pd0, "PD0", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 34, false},
    {&gpio_ext_pb13, "PB13", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 35, false},
    {&gpio_usart_rx, "PB7", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 0, true},
    {&gpio_speaker, "PB8", ZarnHalAdcChannelNone, ZarnHalPwmOutputIdNone, 0, true},
};
// Derived from the table, so added rows are covered by every loop without further changes.
const size_t gpio_pins_count = sizeof(gpio_pins) / sizeof(gpio_pins[0]);

void zarn_hal_resources_init_early(void) {
    const GpioPin* keys[] = {&gpio_button_up, &gpio_button_down, &gpio_button_right, &gpio_button_left,
        &gpio_button_back};
    for(const GpioPin* key : keys) zarn_hal_gpio_init(key, GpioModeInput, GpioPullUp, GpioSpeedLow);
    // The only key without an internal pull-up; the four in the list above have one.
    zarn_hal_gpio_init(&gpio_button_ok, GpioModeInput, GpioPullNo, GpioSpeedLow);

    // The level is set before the pin becomes an output, so the line starts high and gives no
    // short low pulse.
    zarn_hal_gpio_write(&gpio_display_rst_n, true);
    zarn_hal_gpio_init_simple(&gpio_display_rst_n, GpioModeOutputPushPull);
    zarn_hal_gpio_init_simple(&gpio_display_di, GpioModeOutputPushPull);
    // Released open drain: the external 3.3 V supply is on.
    zarn_hal_gpio_write(&gpio_periph_power, true);
    // Switched to output only after the high level was written; in the opposite order the line
    // could be pulled low for a moment and interrupt the supply.
    zarn_hal_gpio_init_simple(&gpio_periph_power, GpioModeOutputOpenDrain);

    for(size_t i = 0; i < gpio_pins_count; i++) {
        // Debug rows are skipped, so the SWD, USART, one-wire and speaker pins keep the
        // configuration they have.
        if(!gpio_pins[i].debug) zarn_hal_gpio_init_simple(gpio_pins[i].pin, GpioModeAnalog);
    }
}

void zarn_hal_resources_init(void) {
    // No internal pull is enabled on the card-detect input.
    zarn_hal_gpio_init(&gpio_sdcard_cd, GpioModeInput, GpioPullNo, GpioSpeedLow);
    ZARN_LOG_I(TAG, "Init OK");
}

// Case is ignored, so "pa7" finds PA7. `name` must not be null; an unknown name gives nullptr. The
// result points into the constant table and needs no release.
const GpioPinRecord* zarn_hal_resources_pin_by_name(const char* name) {
    for(size_t i = 0; i < gpio_pins_count; i++) {
        if(strcasecmp(gpio_pins[i].name, name) == 0) return &gpio_pins[i];
    }
    return nullptr;
}

const GpioPinRecord* zarn_hal_resources_pin_by_number(uint8_t number) {
    for(size_t i = 0; i < gpio_pins_count; i++) {
        // Number 0 is not unique: asking for it returns the second PB7 row, never the speaker.
        if(gpio_pins[i].number == number) return &gpio_pins[i];
    }
    return nullptr;
}

int32_t zarn_hal_resources_get_ext_pin_number(const GpioPin* gpio) {
    for(size_t i = 0; i < gpio_pins_count; i++) {
        // Compares port and mask, not addresses, so a copy of a GpioPin matches too. PB7 gives 14
        // and the speaker pin gives 0.
        if(gpio_pins[i].pin->port == gpio->port && gpio_pins[i].pin->pin == gpio->pin) return gpio_pins[i].number;
    }
    // Pins outside the table, such as the keys, end here; -1 cannot clash with a real number
    // because those are never negative.
    return -1;
}
