// Glue internals shared by the radio stack application: the system-command channel and the handler of
// BLE events.
#pragma once

#include <cstdint>

#include "targets/zarn_hal/chip_port_radio.h"

// Runs one system command with the channel held (see ble_glue.cpp).
void ble_glue_system_command_begin();
void ble_glue_system_command_end();

template <typename Command> uint8_t ble_glue_system_command(Command&& command) {
    ble_glue_system_command_begin();
    const uint8_t status = command(chip::radio());
    ble_glue_system_command_end();
    return status;
}

// The radio stack application (ble_app.cpp): the stack's configuration and start.
bool ble_app_init();
