// The on/off setting, "/int/.bt.settings": a saved structure (magic 0x19, version 0) of one byte.
#pragma once

#include "bt.h"

#define BT_SETTINGS_PATH "/int/.bt.settings"

// Missing or invalid: Bluetooth off, and the file is written so.
void bt_settings_load(BtSettings* settings);
void bt_settings_save(const BtSettings* settings);
