// Bluetooth service: the radio's application profile (the serial profile by default, or an
// application's own), the status-bar icon, the pairing screens, the on/off setting and the stored
// pairings, and the RPC session of a phone connected over the serial profile.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "targets/ble_glue/profiles/ble_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BT "bt"

typedef struct Bt Bt;

typedef enum {
    BtStatusUnavailable = 0,
    BtStatusOff = 1,
    BtStatusAdvertising = 2,
    BtStatusConnected = 3,
} BtStatus;

typedef struct {
    bool enabled;
} BtSettings;

typedef void (*BtStatusChangedCallback)(BtStatus status, void* context);

// Service thread body ("BtSrv"); never returns.
int32_t bt_srv(void* p);
// On-start hook: registers the "bt" command with the command line.
void bt_on_system_start(void);

ZarnHalBleProfileBase* bt_profile_start(Bt* bt, const ZarnHalBleProfileTemplate* profile_template,
    ZarnHalBleProfileParams params);
bool bt_profile_restore_default(Bt* bt);
void bt_disconnect(Bt* bt);
void bt_forget_bonded_devices(Bt* bt);
void bt_set_status_changed_callback(Bt* bt, BtStatusChangedCallback callback, void* context);
void bt_get_settings(Bt* bt, BtSettings* settings);
void bt_set_settings(Bt* bt, const BtSettings* settings);
void bt_keys_storage_set_storage_path(Bt* bt, const char* keys_storage_path);
void bt_keys_storage_set_default_path(Bt* bt);

#ifdef __cplusplus
}
#endif
