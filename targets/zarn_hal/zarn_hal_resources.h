// The board's pins: named pins, the header pin table and their start-up state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zarn_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the board's pins as constant GpioPin objects that drivers use by address: the SD card
// driver drives gpio_sdcard_cs, and the serial driver's port table points at gpio_usart_tx and
// gpio_ext_pc0. Next to them stand the gpio_pins table, whose records add a name, a number and the
// analog and PWM roles of a pin, and the calls that set up the pins and look up records.
typedef enum {
    ZarnHalAdcChannelNone = 0xFF,
} ZarnHalAdcChannelNoneValue;
// One byte wide, so a record stores the channel compactly and 0xFF still fits as the value for no
// channel.
typedef uint8_t ZarnHalAdcChannel;

typedef enum {
    ZarnHalPwmOutputIdTim1PA7,
    ZarnHalPwmOutputIdLptim2PA4,
    // Comes last and so equals 2. A record left at zero would mean ZarnHalPwmOutputIdTim1PA7, so a
    // pin without PWM has to name this value.
    ZarnHalPwmOutputIdNone,
} ZarnHalPwmOutputId;

typedef struct {
    const GpioPin* pin;
    const char* name;
    ZarnHalAdcChannel channel;
    ZarnHalPwmOutputId pwm_output;
    uint8_t number;
    bool debug;
} GpioPinRecord;

extern const GpioPin gpio_button_up;
extern const GpioPin gpio_button_down;
extern const GpioPin gpio_button_right;
extern const GpioPin gpio_button_left;
extern const GpioPin gpio_button_ok;
extern const GpioPin gpio_button_back;
extern const GpioPin gpio_display_cs;
extern const GpioPin gpio_display_rst_n;
extern const GpioPin gpio_display_di;
extern const GpioPin gpio_sdcard_cs;
extern const GpioPin gpio_sdcard_cd;
extern const GpioPin gpio_spi_d_sck;
extern const GpioPin gpio_spi_d_mosi;
extern const GpioPin gpio_spi_d_miso;
extern const GpioPin gpio_i2c_power_scl;
extern const GpioPin gpio_i2c_power_sda;
extern const GpioPin gpio_periph_power;
extern const GpioPin gpio_vibro;
extern const GpioPin gpio_speaker;
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_usb_dp;
extern const GpioPin gpio_swclk;
extern const GpioPin gpio_swdio;
extern const GpioPin gpio_usart_tx;
extern const GpioPin gpio_usart_rx;
extern const GpioPin gpio_one_wire;
extern const GpioPin gpio_ext_pa0, gpio_ext_pa1, gpio_ext_pa2, gpio_ext_pa4, gpio_ext_pa5, gpio_ext_pa6,
    gpio_ext_pa7, gpio_ext_pa15, gpio_ext_pb2, gpio_ext_pb3, gpio_ext_pb4, gpio_ext_pb5, gpio_ext_pb9,
    gpio_ext_pb13, gpio_ext_pc0, gpio_ext_pc1, gpio_ext_pc3, gpio_ext_pc4, gpio_ext_pc5, gpio_ext_pd0,
    gpio_ext_pe4;

// The array's length isn't visible here, so sizeof won't work on it and loops need gpio_pins_count
// as their limit.
extern const GpioPinRecord gpio_pins[];
extern const size_t gpio_pins_count;

void zarn_hal_resources_init_early(void);
void zarn_hal_resources_init(void);
const GpioPinRecord* zarn_hal_resources_pin_by_name(const char* name);
const GpioPinRecord* zarn_hal_resources_pin_by_number(uint8_t number);
int32_t zarn_hal_resources_get_ext_pin_number(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif
