// Pairing store: the radio's root keys and a copy of the co-processor's bonding area, kept in a saved
// structure (magic 0x18, version 1: ERK, IRK, then the bonding data; version 0 files hold only the
// bonding data and are upgraded with the legacy keys). Key bytes never reach the log.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "targets/ble_glue/gap.h"

typedef struct BtKeysStorage BtKeysStorage;

BtKeysStorage* bt_keys_storage_alloc(const char* keys_storage_path);
void bt_keys_storage_free(BtKeysStorage* instance);
void bt_keys_storage_set_file_path(BtKeysStorage* instance, const char* path);
// The co-processor's bonding area this store mirrors.
void bt_keys_storage_set_ram_params(BtKeysStorage* instance, uint8_t* buff, uint16_t size);
const GapRootSecurityKeys* bt_keys_storage_get_root_keys(BtKeysStorage* instance);
bool bt_keys_storage_is_changed(BtKeysStorage* instance);
// No file, or an empty one.
bool bt_keys_storage_is_missing(BtKeysStorage* instance);
bool bt_keys_storage_load(BtKeysStorage* instance);
bool bt_keys_storage_update(BtKeysStorage* instance, uint8_t* start_addr, uint32_t size);
bool bt_keys_storage_save(BtKeysStorage* instance);
bool bt_keys_storage_delete(BtKeysStorage* instance);
// Fresh random root keys and no bonds, in memory only.
void bt_keys_storage_reset(BtKeysStorage* instance);
