// Battery service: level and power state, read and notified; every service started with automatic
// updates gets the power service's changes.
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef struct BleServiceBattery BleServiceBattery;

BleServiceBattery* ble_svc_battery_start(bool auto_update);
void ble_svc_battery_stop(BleServiceBattery* service);
bool ble_svc_battery_update_level(BleServiceBattery* service, uint8_t battery_level);
bool ble_svc_battery_update_power_state(BleServiceBattery* service, bool charging);
// To every service with automatic updates.
void ble_svc_battery_state_update(const uint8_t* battery_level, const bool* charging);
