// The board's I2C buses (power, header) and their device handles.
#pragma once

#include "zarn_hal_i2c_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Charger, fuel gauge and LED driver; the header's I2C pins.
extern ZarnHalI2cBus zarn_hal_i2c_bus_power;
extern ZarnHalI2cBus zarn_hal_i2c_bus_external;

extern ZarnHalI2cBusHandle zarn_hal_i2c_handle_power;
extern ZarnHalI2cBusHandle zarn_hal_i2c_handle_external;

// Power bus: early, before the kernel runs (the LED driver uses it at once).
void zarn_hal_i2c_init_early(void);
void zarn_hal_i2c_deinit_early(void);
// Header bus.
void zarn_hal_i2c_init(void);

#ifdef __cplusplus
}
#endif
