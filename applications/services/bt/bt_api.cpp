// Client calls of the Bluetooth service: each becomes a queue message; calls that answer wait for it.
#include "bt_i.h"

#include "targets/ble_glue/profiles/serial_profile.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"

namespace {

void post_and_wait(Bt* bt, BtMessage& message) {
    message.lock = zarn_event_flag_alloc();
    bt_post(bt, message);
    zarn_event_flag_wait(message.lock, BT_API_UNLOCK_EVENT, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_event_flag_free(message.lock);
}

} // namespace

ZarnHalBleProfileBase* bt_profile_start(Bt* bt, const ZarnHalBleProfileTemplate* profile_template,
    ZarnHalBleProfileParams params) {
    zarn_check(bt && profile_template);
    ZarnHalBleProfileBase* instance = nullptr;
    bool result = false;
    BtMessage message = {};
    message.type = BtMessageTypeSetProfile;
    message.data.profile.template_ = profile_template;
    message.data.profile.params = params;
    message.result = &result;
    message.profile_instance = &instance;
    post_and_wait(bt, message);
    return result ? instance : nullptr;
}

bool bt_profile_restore_default(Bt* bt) {
    return bt_profile_start(bt, ble_profile_serial, nullptr) != nullptr;
}

void bt_disconnect(Bt* bt) {
    zarn_check(bt);
    BtMessage message = {};
    message.type = BtMessageTypeDisconnect;
    post_and_wait(bt, message);
}

void bt_forget_bonded_devices(Bt* bt) {
    zarn_check(bt);
    BtMessage message = {};
    message.type = BtMessageTypeForgetBondedDevices;
    bt_post(bt, message);
}

void bt_set_status_changed_callback(Bt* bt, BtStatusChangedCallback callback, void* context) {
    zarn_check(bt);
    bt->status_changed_cb = callback;
    bt->status_changed_ctx = context;
}

void bt_get_settings(Bt* bt, BtSettings* settings) {
    zarn_check(bt && settings);
    BtMessage message = {};
    message.type = BtMessageTypeGetSettings;
    message.data.settings = settings;
    post_and_wait(bt, message);
}

void bt_set_settings(Bt* bt, const BtSettings* settings) {
    zarn_check(bt && settings);
    BtMessage message = {};
    message.type = BtMessageTypeSetSettings;
    message.data.csettings = settings;
    post_and_wait(bt, message);
}

void bt_keys_storage_set_storage_path(Bt* bt, const char* keys_storage_path) {
    zarn_check(bt && keys_storage_path);
    auto* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    ZarnString* path = zarn_string_alloc_set_str(keys_storage_path);
    storage_common_resolve_path_and_ensure_app_directory(storage, path);
    bt_keys_storage_set_file_path(bt->keys_storage, zarn_string_get_cstr(path));
    zarn_string_free(path);
    zarn_record_close(RECORD_STORAGE);
}

void bt_keys_storage_set_default_path(Bt* bt) {
    zarn_check(bt);
    bt_keys_storage_set_file_path(bt->keys_storage, BT_KEYS_STORAGE_PATH);
}
