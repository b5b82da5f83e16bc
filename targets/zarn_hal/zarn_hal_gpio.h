// Pins: configuration, levels and edge interrupts.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A pin: its port (an opaque register block) and a 16-bit mask with one bit set.
typedef struct {
    // Holds the port's number plus one, which the pin functions convert back; it is never
    // dereferenced there.
    void* port;
    // Pin 5 is 0x0020; zero or several bits fail a check when the pin is used.
    uint16_t pin;
} GpioPin;

typedef enum {
    GpioModeInput,
    GpioModeOutputPushPull,
    GpioModeOutputOpenDrain,
    GpioModeAltFunctionPushPull,
    GpioModeAltFunctionOpenDrain,
    GpioModeAnalog,
    GpioModeInterruptRise,
    GpioModeInterruptFall,
    GpioModeInterruptRiseFall,
    GpioModeEventRise,
    GpioModeEventFall,
    GpioModeEventRiseFall,
} GpioMode;

// GpioPullDown must stay last: initialisation rejects any greater value.
typedef enum {
    GpioPullNo,
    GpioPullUp,
    GpioPullDown,
} GpioPull;

// Accepted by the initialisation functions but has no effect on the pin.
typedef enum {
    GpioSpeedLow,
    GpioSpeedMedium,
    GpioSpeedHigh,
    GpioSpeedVeryHigh,
} GpioSpeed;

// Runs from the interrupt vector, with the context given at registration.
typedef void (*GpioExtiCallback)(void* ctx);

void zarn_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
void zarn_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, uint8_t alt_fn);
void zarn_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);
void zarn_hal_gpio_write(const GpioPin* gpio, bool state);
bool zarn_hal_gpio_read(const GpioPin* gpio);
// The mode as the pin's mode register holds it: GpioModeInput (with or without edge detection),
// GpioModeOutputPushPull, GpioModeOutputOpenDrain, GpioModeAltFunctionPushPull or GpioModeAnalog.
GpioMode zarn_hal_gpio_get_mode(const GpioPin* gpio);
void zarn_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
void zarn_hal_gpio_enable_int_callback(const GpioPin* gpio);
void zarn_hal_gpio_disable_int_callback(const GpioPin* gpio);
void zarn_hal_gpio_remove_int_callback(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif
