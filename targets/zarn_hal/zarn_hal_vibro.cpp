// Vibration motor: a push-pull pin that powers the motor while high.
#include "zarn_hal_vibro.h"

#include "zarn_hal_gpio.h"
#include "zarn_hal_resources.h"
#include "zarn/core/log.h"

#define TAG "ZarnHalVibro"

void zarn_hal_vibro_init(void) {
    zarn_hal_gpio_write(&gpio_vibro, false);
    zarn_hal_gpio_init_simple(&gpio_vibro, GpioModeOutputPushPull);
    ZARN_LOG_I(TAG, "Init OK");
}

void zarn_hal_vibro_on(bool value) {
    zarn_hal_gpio_write(&gpio_vibro, value);
}
