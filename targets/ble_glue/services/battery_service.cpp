// Battery service (0x180F): "Battery Level" and "Power State" in the published battery power state
// format (battery present, level not supported; charging or discharging).
#include "battery_service.h"

#include <cstdlib>
#include <list>

#include "targets/ble_glue/ble_gatt.h"
#include "zarn/core/check.h"
#include "zarn/core/memmgr.h"

namespace {

constexpr uint8_t kPowerStateCharging = 0x7B; // present 3, charging 3, not discharging 2, level unknown 1
constexpr uint8_t kPowerStateDischarging = 0x6F; // present 3, not charging 2, discharging 3, level unknown 1

enum { CharLevel, CharPowerState, CharCount };

std::list<BleServiceBattery*>* automatic;

} // namespace

struct BleServiceBattery {
    uint16_t service_handle;
    BleGattCharacteristicParams params[CharCount];
    BleGattCharacteristicInstance characteristics[CharCount];
    uint8_t level;
    uint8_t power_state;
    bool auto_update;
};

BleServiceBattery* ble_svc_battery_start(bool auto_update) {
    auto* service = static_cast<BleServiceBattery*>(malloc(sizeof(BleServiceBattery)));
    const uint16_t uuid = 0x180F;
    if(!ble_gatt_service_add(chip::RadioUuid16, &uuid, 1, 8, &service->service_handle)) {
        free(service);
        return nullptr;
    }
    service->power_state = kPowerStateDischarging;
    const struct {
        const char* name;
        uint16_t uuid;
        const uint8_t* value;
    } rows[CharCount] = {{"Battery Level", 0x2A19, &service->level}, {"Power State", 0x2A1A, &service->power_state}};
    for(int i = 0; i < CharCount; i++) {
        BleGattCharacteristicParams& params = service->params[i];
        params.name = rows[i].name;
        params.uuid = ble_uuid16(rows[i].uuid);
        params.data_prop_type = BleGattCharacteristicDataFixed;
        params.data.fixed.ptr = rows[i].value;
        params.data.fixed.length = 1;
        params.char_properties = chip::RadioCharRead | chip::RadioCharNotify;
        params.security_permissions = chip::RadioPermAuthenticatedRead;
        ble_gatt_characteristic_init(service->service_handle, &params, &service->characteristics[i]);
        ble_gatt_characteristic_update(service->service_handle, &service->characteristics[i], nullptr);
    }
    service->auto_update = auto_update;
    if(auto_update) {
        if(!automatic) automatic = new std::list<BleServiceBattery*>();
        automatic->push_back(service);
    }
    return service;
}

void ble_svc_battery_stop(BleServiceBattery* service) {
    zarn_check(service);
    if(service->auto_update) automatic->remove(service);
    for(int i = 0; i < CharCount; i++) {
        ble_gatt_characteristic_delete(service->service_handle, &service->characteristics[i]);
    }
    ble_gatt_service_delete(service->service_handle);
    free(service);
}

bool ble_svc_battery_update_level(BleServiceBattery* service, uint8_t battery_level) {
    zarn_check(service);
    service->level = battery_level;
    return ble_gatt_characteristic_update(service->service_handle, &service->characteristics[CharLevel], nullptr);
}

bool ble_svc_battery_update_power_state(BleServiceBattery* service, bool charging) {
    zarn_check(service);
    service->power_state = charging ? kPowerStateCharging : kPowerStateDischarging;
    return ble_gatt_characteristic_update(service->service_handle, &service->characteristics[CharPowerState], nullptr);
}

void ble_svc_battery_state_update(const uint8_t* battery_level, const bool* charging) {
    if(!automatic) return;
    for(BleServiceBattery* service : *automatic) {
        if(battery_level) ble_svc_battery_update_level(service, *battery_level);
        if(charging) ble_svc_battery_update_power_state(service, *charging);
    }
}
