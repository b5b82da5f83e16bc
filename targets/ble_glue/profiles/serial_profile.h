// The serial profile: device information, battery and the serial service.
#pragma once

#include "ble_profile.h"
#include "targets/ble_glue/services/serial_service.h"

extern const ZarnHalBleProfileTemplate* ble_profile_serial;

void ble_profile_serial_set_event_callback(
    ZarnHalBleProfileBase* profile, uint16_t buff_size, SerialServiceEventCallback callback, void* context);
void ble_profile_serial_set_rpc_active(ZarnHalBleProfileBase* profile, bool is_active);
void ble_profile_serial_notify_buffer_is_empty(ZarnHalBleProfileBase* profile);
// False above 486 bytes or when the radio refuses it.
bool ble_profile_serial_tx(ZarnHalBleProfileBase* profile, uint8_t* data, uint16_t size);
