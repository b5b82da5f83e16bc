// Radio operations of the hardware layer: the co-processor's start and restart, its firmware mode,
// profiles, advertising, battery updates, the shared bonding area and the controller's test modes.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "targets/ble_glue/ble_glue.h"
#include "targets/ble_glue/gap.h"
#include "targets/ble_glue/profiles/ble_profile.h"
#include "zarn/core/zarn_string.h"

typedef enum {
    ZarnHalBtStackUnknown = 0,
    ZarnHalBtStackLight,
    ZarnHalBtStackFull,
} ZarnHalBtStack;

void zarn_hal_bt_init(void);
bool zarn_hal_bt_start_radio_stack(void);
ZarnHalBtStack zarn_hal_bt_get_radio_stack(void);
bool zarn_hal_bt_is_gatt_gap_supported(void);
bool zarn_hal_bt_is_testing_supported(void);
bool zarn_hal_bt_ensure_c2_mode(BleGlueC2Mode mode);
void zarn_hal_bt_lock_core2(void);
void zarn_hal_bt_unlock_core2(void);
bool zarn_hal_bt_is_alive(void);
bool zarn_hal_bt_is_active(void);
void zarn_hal_bt_reinit(void);

ZarnHalBleProfileBase* zarn_hal_bt_start_app(const ZarnHalBleProfileTemplate* profile_template,
    ZarnHalBleProfileParams params, const GapRootSecurityKeys* root_keys, GapEventCallback event_cb, void* context);
ZarnHalBleProfileBase* zarn_hal_bt_change_app(const ZarnHalBleProfileTemplate* profile_template,
    ZarnHalBleProfileParams params, const GapRootSecurityKeys* root_keys, GapEventCallback event_cb, void* context);
bool zarn_hal_bt_check_profile_type(ZarnHalBleProfileBase* profile, const ZarnHalBleProfileTemplate* profile_template);
void zarn_hal_bt_start_advertising(void);
void zarn_hal_bt_stop_advertising(void);
void zarn_hal_bt_update_battery_level(uint8_t battery_level);
void zarn_hal_bt_update_power_state(bool charging);

void zarn_hal_bt_get_key_storage_buff(uint8_t** key_buff_addr, uint16_t* key_buff_size);
void zarn_hal_bt_set_key_storage_change_callback(BleGlueKeyStorageChangedCallback callback, void* context);
void zarn_hal_bt_nvm_sram_sem_acquire(void);
void zarn_hal_bt_nvm_sram_sem_release(void);
bool zarn_hal_bt_clear_white_list(void);

void zarn_hal_bt_dump_state(ZarnString* buffer);

void zarn_hal_bt_start_tone_tx(uint8_t channel, uint8_t power);
void zarn_hal_bt_stop_tone_tx(void);
void zarn_hal_bt_start_packet_tx(uint8_t channel, uint8_t pattern, uint8_t datarate);
void zarn_hal_bt_start_packet_rx(uint8_t channel, uint8_t datarate);
uint16_t zarn_hal_bt_stop_packet_test(void);
void zarn_hal_bt_start_rx(uint8_t channel);
void zarn_hal_bt_stop_rx(void);
float zarn_hal_bt_get_rssi(void);
uint32_t zarn_hal_bt_get_transmitted_packets(void);
// The signal strength of a raw reading (magnitude, gain step); failed reads give 0 before this.
float zarn_hal_bt_rssi_from_raw(uint16_t magnitude, uint8_t gain);
