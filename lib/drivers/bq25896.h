// bq25896 charger: charging, the 5 V boost output (OTG), ship mode and the measurement converter.
// The driver keeps a shadow copy of the 21 registers; single-bit settings change the shadow and are
// written back. The caller holds the I2C handle for every call; each returns false when the chip
// does not answer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "targets/zarn_hal/zarn_hal_i2c.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25896_REGISTER_COUNT 21

// Charge status (CHRG_STAT).
typedef enum {
    Bq25896ChargeStatusNotCharging = 0,
    Bq25896ChargeStatusPreCharge = 1,
    Bq25896ChargeStatusFastCharging = 2,
    Bq25896ChargeStatusDone = 3,
} Bq25896ChargeStatus;

// Boost current limit codes.
typedef enum {
    Bq25896BoostLimit500mA = 0,
    Bq25896BoostLimit750mA = 1,
    Bq25896BoostLimit1200mA = 2,
    Bq25896BoostLimit1400mA = 3,
    Bq25896BoostLimit1650mA = 4,
    Bq25896BoostLimit1875mA = 5,
    Bq25896BoostLimit2150mA = 6,
} Bq25896BoostLimit;

// Register reset, continuous conversion, watchdog off, boost at code 8 and 1400 mA; each failing
// step is logged under "Charger".
ZARN_WARN_UNUSED bool bq25896_init(ZarnHalI2cBusHandle* handle);
// Disconnects the battery from the system (ship mode).
ZARN_WARN_UNUSED bool bq25896_poweroff(ZarnHalI2cBusHandle* handle);

ZARN_WARN_UNUSED bool bq25896_get_charge_status(ZarnHalI2cBusHandle* handle, Bq25896ChargeStatus* status);
ZARN_WARN_UNUSED bool bq25896_enable_charging(ZarnHalI2cBusHandle* handle);
ZARN_WARN_UNUSED bool bq25896_disable_charging(ZarnHalI2cBusHandle* handle);

ZARN_WARN_UNUSED bool bq25896_enable_otg(ZarnHalI2cBusHandle* handle);
ZARN_WARN_UNUSED bool bq25896_disable_otg(ZarnHalI2cBusHandle* handle);
ZARN_WARN_UNUSED bool bq25896_is_otg_enabled(ZarnHalI2cBusHandle* handle, bool* enabled);
ZARN_WARN_UNUSED bool bq25896_set_boost_limit(ZarnHalI2cBusHandle* handle, Bq25896BoostLimit limit);
// The boost fault of the fault register (reading the register clears what it latched).
ZARN_WARN_UNUSED bool bq25896_check_otg_fault(ZarnHalI2cBusHandle* handle, bool* fault);

// Charge regulation voltage in mV; setting clamps to 3840..4208 mV in 16 mV steps.
ZARN_WARN_UNUSED bool bq25896_get_vreg_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts);
ZARN_WARN_UNUSED bool bq25896_set_vreg_voltage(ZarnHalI2cBusHandle* handle, uint16_t millivolts);

// Converter readings: input voltage (0 without a good input), system and battery voltage in mV,
// charge current in mA, thermistor in thousandths of a percent of the regulator voltage.
ZARN_WARN_UNUSED bool bq25896_get_vbus_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts);
ZARN_WARN_UNUSED bool bq25896_get_vsys_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts);
ZARN_WARN_UNUSED bool bq25896_get_vbat_voltage(ZarnHalI2cBusHandle* handle, uint16_t* millivolts);
ZARN_WARN_UNUSED bool bq25896_get_vbat_current(ZarnHalI2cBusHandle* handle, uint16_t* milliamperes);
ZARN_WARN_UNUSED bool bq25896_get_ntc_mpct(ZarnHalI2cBusHandle* handle, uint32_t* milli_percent);

// All registers 0x00..0x14, read now.
ZARN_WARN_UNUSED bool bq25896_read_registers(ZarnHalI2cBusHandle* handle, uint8_t registers[BQ25896_REGISTER_COUNT]);

#ifdef __cplusplus
}
#endif
