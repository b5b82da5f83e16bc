// GATT support: services and characteristics described by parameter tables, their values taken from
// fixed data or a callback.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "targets/zarn_hal/chip_port_radio.h"

// Fills `data` (when not null) and answers the value's length; `context` is the caller's.
typedef bool (*cbBleGattCharacteristicData)(const void* context, const uint8_t** data, uint16_t* data_len);

typedef enum {
    BleGattCharacteristicDataFixed,
    BleGattCharacteristicDataCallback,
} BleGattCharacteristicDataType;

typedef struct {
    const char* name;
    union {
        struct {
            const void* ptr;
            uint16_t length;
        } fixed;
        struct {
            cbBleGattCharacteristicData fn;
            const void* context;
        } callback;
    } data;
    chip::RadioUuid uuid;
    BleGattCharacteristicDataType data_prop_type;
    uint16_t max_length; // for callback values
    uint8_t char_properties;
    uint8_t security_permissions;
    uint8_t gatt_evt_mask;
    bool is_variable;
} BleGattCharacteristicParams;

typedef struct {
    const BleGattCharacteristicParams* characteristic;
    uint16_t handle;
} BleGattCharacteristicInstance;

bool ble_gatt_service_add(uint8_t Service_UUID_Type, const void* Service_UUID, uint8_t Service_Type,
    uint8_t Max_Attribute_Records, uint16_t* Service_Handle);
bool ble_gatt_service_delete(uint16_t svc_handle);
void ble_gatt_characteristic_init(uint16_t svc_handle, const BleGattCharacteristicParams* params,
    BleGattCharacteristicInstance* instance);
// The value from `source` (null: the parameters' fixed data or callback), notified or indicated as the
// characteristic's properties say.
bool ble_gatt_characteristic_update(uint16_t svc_handle, BleGattCharacteristicInstance* instance, const void* source);
void ble_gatt_characteristic_delete(uint16_t svc_handle, BleGattCharacteristicInstance* instance);

// A 16-bit UUID in the chip's form.
chip::RadioUuid ble_uuid16(uint16_t value);
// A 128-bit UUID from its text form "xxxxxxxx-xxxx-..." (on air its bytes go in reverse).
chip::RadioUuid ble_uuid128(const char* text);
