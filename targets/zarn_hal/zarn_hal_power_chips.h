// Power devices: the bq25896 charger and the bq27220 fuel gauge on the power I2C bus. Every
// operation acquires and releases the bus itself, so a caller must not hold it. Getters give 0 (or
// false) when a device does not answer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZarnHalPowerICCharger = 0,
    ZarnHalPowerICFuelGauge = 1,
} ZarnHalPowerIC;

// One key/value pair of an information walk; `last` is set on the final pair.
typedef void (*ZarnHalInfoValueCallback)(const char* key, const char* value, bool last, void* context);

// Programs the gauge with the board's configuration and sets up the charger; failures are logged
// and leave the device marked as not working.
void zarn_hal_power_init(void);

bool zarn_hal_power_gauge_is_ok(void);
bool zarn_hal_power_is_shutdown_requested(void);
bool zarn_hal_power_is_charging(void);
bool zarn_hal_power_is_charging_done(void);

uint8_t zarn_hal_power_get_pct(void);
uint8_t zarn_hal_power_get_bat_health_pct(void);
// Volts, amperes (the charger's never negative, the gauge's negative while discharging), °C.
float zarn_hal_power_get_battery_voltage(ZarnHalPowerIC ic);
float zarn_hal_power_get_battery_current(ZarnHalPowerIC ic);
float zarn_hal_power_get_battery_temperature(ZarnHalPowerIC ic);
float zarn_hal_power_get_usb_voltage(void);
// mAh.
uint32_t zarn_hal_power_get_battery_remaining_capacity(void);
uint32_t zarn_hal_power_get_battery_full_capacity(void);
uint32_t zarn_hal_power_get_battery_design_capacity(void);
// Volts; the charger takes 3.840..4.208 V in 16 mV steps.
float zarn_hal_power_get_battery_charge_voltage_limit(void);
void zarn_hal_power_set_battery_charge_voltage_limit(float voltage);

// The 5 V output of the expansion connector.
bool zarn_hal_power_enable_otg(void);
void zarn_hal_power_disable_otg(void);
bool zarn_hal_power_is_otg_enabled(void);
bool zarn_hal_power_check_otg_fault(void);
void zarn_hal_power_check_otg_status(void);

// Counted reasons to keep charging off.
void zarn_hal_power_suppress_charge_enter(void);
void zarn_hal_power_suppress_charge_exit(void);

// Disconnects the battery (ship mode); the device keeps running only while USB supplies it.
void zarn_hal_power_off(void);

// Separator '_' or '.' between key parts.
void zarn_hal_power_info_get(ZarnHalInfoValueCallback callback, char separator, void* context);
void zarn_hal_power_debug_get(ZarnHalInfoValueCallback callback, void* context);

#ifdef __cplusplus
}
#endif
