// Serial service: the RPC byte stream between the device and a central, with credit-based flow
// control ("Flow control": big-endian count of bytes the peer may still send) and the RPC state
// ("RPC status": 0 inactive, 1 active, as a little-endian 32-bit value; a peer writing 0 asks for a
// profile restart).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define BLE_SVC_SERIAL_DATA_LEN_MAX (486)
#define BLE_SVC_SERIAL_CHAR_VALUE_LEN_MAX (243)

typedef enum {
    SerialServiceEventTypeDataReceived = 0,
    SerialServiceEventTypeDataSent = 1,
    SerialServiceEventTypesBleResetRequest = 2,
} SerialServiceEventType;

typedef struct {
    uint8_t* buffer;
    uint16_t size;
} SerialServiceData;

typedef struct {
    SerialServiceEventType event;
    SerialServiceData data;
} SerialServiceEvent;

// Answers the owner's free receive space.
typedef uint16_t (*SerialServiceEventCallback)(SerialServiceEvent event, void* context);

typedef struct BleServiceSerial BleServiceSerial;

BleServiceSerial* ble_svc_serial_start();
void ble_svc_serial_stop(BleServiceSerial* serial);
void ble_svc_serial_set_callbacks(
    BleServiceSerial* serial, uint16_t buff_size, SerialServiceEventCallback callback, void* context);
void ble_svc_serial_set_rpc_active(BleServiceSerial* serial, bool active);
void ble_svc_serial_notify_buffer_is_empty(BleServiceSerial* serial);
bool ble_svc_serial_update_tx(BleServiceSerial* serial, const uint8_t* data, uint16_t data_len);
