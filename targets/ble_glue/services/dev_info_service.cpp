// Device information service (0x180A) with fixed text values.
#include "dev_info_service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/toolbox/version.h"
#include "targets/ble_glue/ble_gatt.h"
#include "zarn/core/memmgr.h"

namespace {

constexpr char kManufacturerName[] = "Korvex Devices Corp.";
constexpr char kSerialNumber[] = "1.0";
constexpr char kRpcVersion[] = "0.25";
constexpr char kRpcVersionUuid[] = "03f6666d-ae5e-47c8-8e1a-5d873eb5a933";

enum { CharManufacturer, CharSerial, CharFirmware, CharSoftware, CharRpcVersion, CharCount };

} // namespace

struct BleServiceDevInfo {
    uint16_t service_handle;
    BleGattCharacteristicParams params[CharCount];
    BleGattCharacteristicInstance characteristics[CharCount];
    char firmware_revision[8];
    char software_revision[40];
};

BleServiceDevInfo* ble_svc_dev_info_start() {
    auto* dev_info = static_cast<BleServiceDevInfo*>(malloc(sizeof(BleServiceDevInfo)));
    const Version* version = version_get();
    snprintf(dev_info->firmware_revision, sizeof(dev_info->firmware_revision), "%d", version_get_target(version));
    snprintf(dev_info->software_revision, sizeof(dev_info->software_revision), "%s %s %s %s",
        version_get_githash(version), version_get_gitbranch(version), version_get_gitbranchnum(version),
        version_get_builddate(version));

    const uint16_t uuid = 0x180A;
    if(!ble_gatt_service_add(chip::RadioUuid16, &uuid, 1, 11, &dev_info->service_handle)) {
        free(dev_info);
        return nullptr;
    }
    const struct {
        const char* name;
        chip::RadioUuid uuid;
        const char* text;
    } rows[CharCount] = {
        {"Manufacturer Name", ble_uuid16(0x2A29), kManufacturerName},
        {"Serial Number", ble_uuid16(0x2A25), kSerialNumber},
        {"Firmware Revision", ble_uuid16(0x2A26), dev_info->firmware_revision},
        {"Software Revision", ble_uuid16(0x2A28), dev_info->software_revision},
        {"RPC Version", ble_uuid128(kRpcVersionUuid), kRpcVersion},
    };
    for(int i = 0; i < CharCount; i++) {
        BleGattCharacteristicParams& params = dev_info->params[i];
        params.name = rows[i].name;
        params.uuid = rows[i].uuid;
        params.data_prop_type = BleGattCharacteristicDataFixed;
        params.data.fixed.ptr = rows[i].text;
        params.data.fixed.length = uint16_t(strlen(rows[i].text));
        params.char_properties = chip::RadioCharRead;
        params.security_permissions = chip::RadioPermAuthenticatedRead;
        params.is_variable = false;
        ble_gatt_characteristic_init(dev_info->service_handle, &params, &dev_info->characteristics[i]);
        ble_gatt_characteristic_update(dev_info->service_handle, &dev_info->characteristics[i], nullptr);
    }
    return dev_info;
}

void ble_svc_dev_info_stop(BleServiceDevInfo* dev_info) {
    for(int i = 0; i < CharCount; i++) {
        ble_gatt_characteristic_delete(dev_info->service_handle, &dev_info->characteristics[i]);
    }
    ble_gatt_service_delete(dev_info->service_handle);
    free(dev_info);
}
