// GATT support layer over the co-processor's GATT server commands.
#include "ble_gatt.h"

#include <cstring>

#include "gap.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"

#define TAG "GattChar"

chip::RadioUuid ble_uuid16(uint16_t value) {
    chip::RadioUuid uuid{};
    uuid.type = chip::RadioUuid16;
    uuid.bytes[0] = uint8_t(value);
    uuid.bytes[1] = uint8_t(value >> 8);
    return uuid;
}

chip::RadioUuid ble_uuid128(const char* text) {
    chip::RadioUuid uuid{};
    uuid.type = chip::RadioUuid128;
    int nibbles = 0;
    uint8_t big_endian[16] = {};
    for(const char* at = text; *at && nibbles < 32; at++) {
        const char c = *at;
        int value;
        if(c >= '0' && c <= '9') {
            value = c - '0';
        } else if(c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if(c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            continue;
        }
        big_endian[nibbles / 2] = uint8_t(big_endian[nibbles / 2] << 4 | value);
        nibbles++;
    }
    zarn_check(nibbles == 32);
    for(int i = 0; i < 16; i++) uuid.bytes[i] = big_endian[15 - i];
    return uuid;
}

bool ble_gatt_service_add(uint8_t Service_UUID_Type, const void* Service_UUID, uint8_t Service_Type,
    uint8_t Max_Attribute_Records, uint16_t* Service_Handle) {
    (void)Service_Type; // primary services only
    chip::RadioUuid uuid{};
    uuid.type = chip::RadioUuidType(Service_UUID_Type);
    memcpy(uuid.bytes, Service_UUID, Service_UUID_Type == chip::RadioUuid128 ? 16 : 2);
    const uint8_t status = chip::radio().aci_gatt_add_service(uuid, Max_Attribute_Records, Service_Handle);
    if(status) {
        ZARN_LOG_E(TAG, "Failed to add service: %x", status);
        return false;
    }
    return true;
}

bool ble_gatt_service_delete(uint16_t svc_handle) {
    const uint8_t status = chip::radio().aci_gatt_del_service(svc_handle);
    if(status) {
        ZARN_LOG_E(TAG, "Failed to delete service: %x", status);
        return false;
    }
    return true;
}

void ble_gatt_characteristic_init(uint16_t svc_handle, const BleGattCharacteristicParams* params,
    BleGattCharacteristicInstance* instance) {
    zarn_check(params && instance);
    uint16_t length = params->max_length;
    if(params->data_prop_type == BleGattCharacteristicDataFixed) length = params->data.fixed.length;
    const uint8_t status = chip::radio().aci_gatt_add_char(svc_handle, params->uuid, length,
        params->char_properties, params->security_permissions, params->gatt_evt_mask, 10, params->is_variable,
        &instance->handle);
    if(status) ZARN_LOG_E(TAG, "Failed to add %s char: %d", params->name, status);
    instance->characteristic = params;
}

bool ble_gatt_characteristic_update(uint16_t svc_handle, BleGattCharacteristicInstance* instance, const void* source) {
    zarn_check(instance && instance->characteristic);
    const BleGattCharacteristicParams* params = instance->characteristic;
    ZARN_LOG_T(TAG, "Updating %s char", params->name);
    const uint8_t* data = nullptr;
    uint16_t length = 0;
    if(params->data_prop_type == BleGattCharacteristicDataFixed) {
        data = static_cast<const uint8_t*>(source ? source : params->data.fixed.ptr);
        length = params->data.fixed.length;
    } else {
        if(!params->data.callback.fn(source ? source : params->data.callback.context, &data, &length)) {
            ZARN_LOG_E(TAG, "Insufficient resources for %s characteristic", params->name);
            return false;
        }
    }
    chip::RadioUpdate update = chip::RadioUpdate::Local;
    if(params->char_properties & chip::RadioCharNotify) update = chip::RadioUpdate::Notify;
    if(params->char_properties & chip::RadioCharIndicate) update = chip::RadioUpdate::Indicate;
    const uint8_t status = chip::radio().aci_gatt_update_char_value_ext(
        gap_get_connection_handle(), svc_handle, instance->handle, update, length, 0, length, data);
    if(status) {
        ZARN_LOG_E(TAG, "Failed updating %s characteristic: %d", params->name, status);
        return false;
    }
    return true;
}

void ble_gatt_characteristic_delete(uint16_t svc_handle, BleGattCharacteristicInstance* instance) {
    const uint8_t status = chip::radio().aci_gatt_del_char(svc_handle, instance->handle);
    if(status) ZARN_LOG_E(TAG, "Failed to delete %s char: %d", instance->characteristic->name, status);
}
