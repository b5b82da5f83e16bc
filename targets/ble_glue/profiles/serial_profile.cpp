// Serial profile: its three services and the GAP configuration it advertises with.
#include "serial_profile.h"

#include <cstdlib>
#include <cstring>

#include "targets/ble_glue/services/battery_service.h"
#include "targets/ble_glue/services/dev_info_service.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "zarn/core/check.h"
#include "zarn/core/memmgr.h"

namespace {

constexpr uint16_t kAdvServiceUuidBase = 0x3080;
constexpr uint16_t kAppearance = 0x8600;

struct BleProfileSerial {
    ZarnHalBleProfileBase base;
    BleServiceDevInfo* dev_info_svc;
    BleServiceBattery* battery_svc;
    BleServiceSerial* serial_svc;
};

ZarnHalBleProfileBase* serial_start(ZarnHalBleProfileParams) {
    auto* profile = static_cast<BleProfileSerial*>(malloc(sizeof(BleProfileSerial)));
    profile->base.config = ble_profile_serial;
    profile->dev_info_svc = ble_svc_dev_info_start();
    profile->battery_svc = ble_svc_battery_start(true);
    profile->serial_svc = ble_svc_serial_start();
    return &profile->base;
}

void serial_stop(ZarnHalBleProfileBase* base) {
    zarn_check(base && base->config == ble_profile_serial);
    auto* profile = reinterpret_cast<BleProfileSerial*>(base);
    if(profile->serial_svc) ble_svc_serial_stop(profile->serial_svc);
    if(profile->battery_svc) ble_svc_battery_stop(profile->battery_svc);
    if(profile->dev_info_svc) ble_svc_dev_info_stop(profile->dev_info_svc);
    free(profile);
}

void serial_get_gap_config(GapConfig* config, ZarnHalBleProfileParams) {
    zarn_check(config);
    memset(config, 0, sizeof(GapConfig));
    config->adv_service.UUID_Type = 1;
    config->adv_service.Service_UUID_16 = uint16_t(kAdvServiceUuidBase | zarn_hal_version_get_hw_color());
    config->appearance_char = kAppearance;
    config->bonding_mode = true;
    config->pairing_method = GapPairingPinCodeShow;
    memcpy(config->mac_address, zarn_hal_version_get_ble_mac(), sizeof(config->mac_address));
    strncpy(config->adv_name, zarn_hal_version_get_ble_local_device_name_ptr(), sizeof(config->adv_name) - 1);
    config->conn_param.conn_int_min = 0x06; // 7.5 ms
    config->conn_param.conn_int_max = 0x24; // 45 ms
}

const ZarnHalBleProfileTemplate serial_template = {serial_start, serial_stop, serial_get_gap_config};

BleServiceSerial* serial_of(ZarnHalBleProfileBase* base) {
    zarn_check(base && base->config == ble_profile_serial);
    BleServiceSerial* service = reinterpret_cast<BleProfileSerial*>(base)->serial_svc;
    zarn_check(service);
    return service;
}

} // namespace

const ZarnHalBleProfileTemplate* ble_profile_serial = &serial_template;

void ble_profile_serial_set_event_callback(
    ZarnHalBleProfileBase* profile, uint16_t buff_size, SerialServiceEventCallback callback, void* context) {
    ble_svc_serial_set_callbacks(serial_of(profile), buff_size, callback, context);
}

void ble_profile_serial_set_rpc_active(ZarnHalBleProfileBase* profile, bool is_active) {
    ble_svc_serial_set_rpc_active(serial_of(profile), is_active);
}

void ble_profile_serial_notify_buffer_is_empty(ZarnHalBleProfileBase* profile) {
    ble_svc_serial_notify_buffer_is_empty(serial_of(profile));
}

bool ble_profile_serial_tx(ZarnHalBleProfileBase* profile, uint8_t* data, uint16_t size) {
    BleServiceSerial* service = serial_of(profile);
    if(size > BLE_SVC_SERIAL_DATA_LEN_MAX) return false;
    return ble_svc_serial_update_tx(service, data, size);
}
