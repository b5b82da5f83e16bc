// Power service client: battery information, charging events, power-off, reboot and the 5 V output,
// through the record "power".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "zarn/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerBootModeNormal = 0,
    PowerBootModeDfu = 1,
    PowerBootModeUpdateStart = 2,
} PowerBootMode;

typedef enum {
    PowerEventTypeStopCharging = 0,
    PowerEventTypeStartCharging = 1,
    PowerEventTypeFullyCharged = 2,
    PowerEventTypeBatteryLevelChanged = 3,
} PowerEventType;

typedef union {
    uint8_t battery_level;
} PowerEventData;

typedef struct {
    PowerEventType type;
    PowerEventData data;
} PowerEvent;

// One snapshot of the charger and the fuel gauge; volts, amperes, mAh, °C and percent.
typedef struct {
    bool gauge_is_ok;
    bool is_charging;
    bool is_shutdown_requested;
    bool is_otg_enabled;

    float current_charger;
    float current_gauge;

    float voltage_battery_charge_limit;
    float voltage_charger;
    float voltage_gauge;
    float voltage_vbus;

    uint32_t capacity_remaining;
    uint32_t capacity_full;

    float temperature_charger;
    float temperature_gauge;

    uint8_t charge;
    uint8_t health;
} PowerInfo;

// Switches the battery off; does not wait. With USB connected the device halts instead and asks for
// the cable to be pulled.
void power_off(Power* power);

// Resets into the given mode; does not wait.
void power_reboot(Power* power, PowerBootMode mode);

// Copies the latest snapshot (refreshed once a second); waits for the service.
void power_get_info(Power* power, PowerInfo* info);

// The channel of PowerEvent: charging started, stopped or complete, and charge level changes.
ZarnPubSub* power_get_pubsub(Power* power);

// Health above 70 %; waits for the service.
bool power_is_battery_healthy(Power* power);

// Whether the low-battery warning and its power-off countdown may run.
void power_enable_low_battery_level_notification(Power* power, bool enable);

// Asks for the 5 V output on or off; returns once the service has handled the request. An output
// that cannot come on now (VBUS present, or a failed start) is retried every second.
void power_enable_otg(Power* power, bool enable);

// The requested state of the 5 V output, not the hardware's.
bool power_is_otg_enabled(Power* power);

// The service thread ("PowerSrv"): creates "power" and never returns.
int32_t power_srv(void* p);

// Registers the "power" command.
void power_on_system_start(void);

#ifdef __cplusplus
}
#endif
