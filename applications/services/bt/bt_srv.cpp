// Bluetooth service thread: start-up, the keys and settings reload, and the message handlers.
#include "bt_i.h"

#include <cstdlib>
#include <cstring>

#include "targets/ble_glue/ble_glue.h"
#include "targets/ble_glue/profiles/serial_profile.h"
#include "targets/zarn_hal/zarn_hal_bt.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

#define TAG "BtSrv"

namespace {

constexpr uint16_t kDefaultPacketSize = 486;
constexpr int32_t kSpecialBootC2WaitMs = 1000;

void storage_callback(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if(event->type != StorageEventTypeCardMount) return;
    BtMessage reload = {};
    reload.type = BtMessageTypeReloadKeysSettings;
    bt_post(static_cast<Bt*>(context), reload);
}

void power_callback(const void* message, void* context) {
    const auto* event = static_cast<const PowerEvent*>(message);
    BtMessage update = {};
    switch(event->type) {
    case PowerEventTypeStartCharging:
        update.type = BtMessageTypeUpdatePowerState;
        update.data.power_state_charging = true;
        break;
    case PowerEventTypeStopCharging:
    case PowerEventTypeFullyCharged:
        update.type = BtMessageTypeUpdatePowerState;
        update.data.power_state_charging = false;
        break;
    case PowerEventTypeBatteryLevelChanged:
        update.type = BtMessageTypeUpdateBatteryLevel;
        update.data.battery_level = event->data.battery_level;
        break;
    }
    bt_post(static_cast<Bt*>(context), update);
}

void key_storage_changed(uint8_t* start, uint16_t size, void* context) {
    BtMessage message = {};
    message.type = BtMessageTypeKeysStorageUpdated;
    message.data.key_storage_data = {start, size};
    bt_post(static_cast<Bt*>(context), message);
}

Bt* bt_alloc() {
    auto* bt = static_cast<Bt*>(malloc(sizeof(Bt)));
    bt->max_packet_size = kDefaultPacketSize;
    bt->keys_storage = bt_keys_storage_alloc(BT_KEYS_STORAGE_PATH);
    bt->message_queue = zarn_message_queue_alloc(8, sizeof(BtMessage));
    bt->notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    bt->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    bt_views_alloc(bt);
    bt->dialogs = static_cast<DialogsApp*>(zarn_record_open(RECORD_DIALOGS));
    bt->power = static_cast<Power*>(zarn_record_open(RECORD_POWER));
    zarn_pubsub_subscribe(power_get_pubsub(bt->power), power_callback, bt);
    bt->rpc = static_cast<Rpc*>(zarn_record_open(RECORD_RPC));
    bt->rpc_event = zarn_event_flag_alloc();
    bt->api_event = zarn_event_flag_alloc();
    return bt;
}

void show_quit_dialog(Bt* bt, const char* text) {
    if(!bt->dialog_message) bt->dialog_message = dialog_message_alloc();
    dialog_message_set_text(bt->dialog_message, text, 64, 28, AlignCenter, AlignCenter);
    dialog_message_set_header(bt->dialog_message, nullptr, 0, 0, AlignCenter, AlignTop);
    dialog_message_set_icon(bt->dialog_message, nullptr, 0, 0);
    dialog_message_set_buttons(bt->dialog_message, "Quit", nullptr, nullptr);
    dialog_message_show(bt->dialogs, bt->dialog_message);
}

void set_status(Bt* bt, BtStatus status) {
    bt->status = status;
    BtMessage message = {};
    message.type = BtMessageTypeUpdateStatus;
    bt_post(bt, message);
}

void apply_enabled(Bt* bt) {
    if(bt->bt_settings.enabled) {
        zarn_hal_bt_start_advertising();
    } else {
        zarn_hal_bt_stop_advertising();
    }
}

bool start_profile(Bt* bt, const ZarnHalBleProfileTemplate* profile_template, ZarnHalBleProfileParams params) {
    bt->current_profile = zarn_hal_bt_change_app(
        profile_template, params, bt_keys_storage_get_root_keys(bt->keys_storage), bt_on_gap_event, bt);
    return bt->current_profile != nullptr;
}

void start_default_app(Bt* bt) {
    bt->current_profile = zarn_hal_bt_start_app(
        ble_profile_serial, nullptr, bt_keys_storage_get_root_keys(bt->keys_storage), bt_on_gap_event, bt);
    if(!bt->current_profile) {
        ZARN_LOG_E(TAG, "BLE App start failed");
        set_status(bt, BtStatusUnavailable);
    }
}

void reload_keys_settings(Bt* bt) {
    if(!zarn_hal_bt_is_gatt_gap_supported()) {
        set_status(bt, BtStatusUnavailable);
        show_quit_dialog(bt, "Unsupported radio stack");
        return;
    }
    if(bt_keys_storage_is_changed(bt->keys_storage)) {
        ZARN_LOG_I(TAG, "Loading new keys");
        bt_close_rpc_connection(bt);
        if(!bt_keys_storage_load(bt->keys_storage)) {
            // Nothing usable in the file: fresh keys and no bonds, in the area too. A missing file is
            // written so that the next reload finds them unchanged; a damaged one is left for a look.
            bt_keys_storage_reset(bt->keys_storage);
            zarn_hal_bt_nvm_sram_sem_acquire();
            memset(bt->bt_keys_addr_start, 0, bt->bt_keys_size);
            zarn_hal_bt_nvm_sram_sem_release();
            if(bt_keys_storage_is_missing(bt->keys_storage)) bt_keys_storage_save(bt->keys_storage);
        }
        // The profile must restart for the radio to take the keys.
        if(bt->current_profile && start_profile(bt, bt->current_profile->config, nullptr)) {
            zarn_hal_bt_set_key_storage_change_callback(key_storage_changed, bt);
        }
    } else {
        ZARN_LOG_I(TAG, "Keys unchanged");
    }
    if(!bt->current_profile) start_default_app(bt);
    bt_settings_load(&bt->bt_settings);
    apply_enabled(bt);
}

void set_profile(Bt* bt, BtMessage& message) {
    if(!zarn_hal_bt_is_gatt_gap_supported()) {
        show_quit_dialog(bt, "Radio stack doesn't support this app");
        if(message.result) *message.result = false;
        if(message.profile_instance) *message.profile_instance = nullptr;
        return;
    }
    bt_settings_load(&bt->bt_settings);
    bt_close_rpc_connection(bt);
    if(bt_keys_storage_is_changed(bt->keys_storage) && !bt_keys_storage_load(bt->keys_storage)) {
        bt_keys_storage_reset(bt->keys_storage);
    }
    const bool started = start_profile(bt, message.data.profile.template_, message.data.profile.params);
    if(started) {
        ZARN_LOG_I(TAG, "Bt App started");
        if(bt->bt_settings.enabled) zarn_hal_bt_start_advertising();
        zarn_hal_bt_set_key_storage_change_callback(key_storage_changed, bt);
    } else {
        ZARN_LOG_E(TAG, "Failed to start Bt App");
    }
    if(message.profile_instance) *message.profile_instance = bt->current_profile;
    if(message.result) *message.result = started;
}

void forget_bonded_devices(Bt* bt) {
    bt_keys_storage_delete(bt->keys_storage);
    // New root keys reach the radio only when the profile starts again.
    if(zarn_hal_bt_check_profile_type(bt->current_profile, ble_profile_serial)) {
        BtMessage restart = {};
        restart.data.profile.template_ = ble_profile_serial;
        set_profile(bt, restart);
    }
}

void handle(Bt* bt, BtMessage& message) {
    ZARN_LOG_D(TAG, "call %d, lock 0x%p, result 0x%p", message.type, static_cast<void*>(message.lock),
        static_cast<void*>(message.result));
    switch(message.type) {
    case BtMessageTypeUpdateStatus:
        bt_statusbar_update(bt);
        bt_pin_code_hide(bt);
        if(bt->status_changed_cb) bt->status_changed_cb(bt->status, bt->status_changed_ctx);
        break;
    case BtMessageTypeUpdateBatteryLevel:
        zarn_hal_bt_update_battery_level(message.data.battery_level);
        break;
    case BtMessageTypeUpdatePowerState:
        zarn_hal_bt_update_power_state(message.data.power_state_charging);
        break;
    case BtMessageTypePinCodeShow:
        bt_pin_code_show(bt, message.data.pin_code);
        break;
    case BtMessageTypeKeysStorageUpdated:
        bt_keys_storage_update(bt->keys_storage, message.data.key_storage_data.start_address,
            message.data.key_storage_data.size);
        break;
    case BtMessageTypeSetProfile:
        set_profile(bt, message);
        break;
    case BtMessageTypeDisconnect:
        bt_close_rpc_connection(bt);
        zarn_hal_bt_stop_advertising();
        break;
    case BtMessageTypeForgetBondedDevices:
        forget_bonded_devices(bt);
        break;
    case BtMessageTypeGetSettings:
        *message.data.settings = bt->bt_settings;
        break;
    case BtMessageTypeSetSettings:
        bt->bt_settings = *message.data.csettings;
        apply_enabled(bt);
        bt_settings_save(&bt->bt_settings);
        break;
    case BtMessageTypeReloadKeysSettings:
        reload_keys_settings(bt);
        break;
    }
    if(message.lock) zarn_event_flag_set(message.lock, BT_API_UNLOCK_EVENT);
}

} // namespace

void bt_post(Bt* bt, const BtMessage& message) {
    zarn_check(zarn_message_queue_put(bt->message_queue, &message, ZarnWaitForever) == ZarnStatusOk);
}

int32_t bt_srv(void* p) {
    (void)p;
    Bt* bt = bt_alloc();
    if(zarn_hal_rtc_get_boot_mode() != ZarnHalRtcBootModeNormal) {
        ZARN_LOG_W(TAG, "Skipping start in special boot mode");
        ble_glue_wait_for_c2_start(kSpecialBootC2WaitMs);
        zarn_record_create(RECORD_BT, bt);
        zarn_thread_suspend(zarn_thread_get_current_id());
        return 0;
    }
    zarn_hal_bt_get_key_storage_buff(&bt->bt_keys_addr_start, &bt->bt_keys_size);
    bt_keys_storage_set_ram_params(bt->keys_storage, bt->bt_keys_addr_start, bt->bt_keys_size);
    if(!zarn_hal_bt_start_radio_stack()) {
        ZARN_LOG_E(TAG, "Radio stack start failed");
        bt->status = BtStatusUnavailable;
    } else {
        auto* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
        zarn_pubsub_subscribe(storage_get_pubsub(storage), storage_callback, bt);
        if(storage_sd_status(storage) != FSE_OK) {
            ZARN_LOG_D(TAG, "SD Card not ready, skipping settings");
            start_default_app(bt);
        } else {
            reload_keys_settings(bt);
        }
        zarn_record_close(RECORD_STORAGE);
        zarn_hal_bt_set_key_storage_change_callback(key_storage_changed, bt);
    }
    zarn_record_create(RECORD_BT, bt);
    BtMessage message;
    while(true) {
        zarn_check(zarn_message_queue_get(bt->message_queue, &message, ZarnWaitForever) == ZarnStatusOk);
        handle(bt, message);
    }
    return 0;
}
