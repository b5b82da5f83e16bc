// Bluetooth on/off setting file.
#include "bt_settings.h"

#include "lib/toolbox/saved_struct.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"

#define TAG "BtSettings"

namespace {
constexpr uint8_t kMagic = 0x19;
constexpr uint8_t kVersion = 0;
} // namespace

void bt_settings_load(BtSettings* settings) {
    zarn_check(settings);
    uint8_t enabled = 0;
    if(saved_struct_load(BT_SETTINGS_PATH, &enabled, sizeof(enabled), kMagic, kVersion) && enabled <= 1) {
        settings->enabled = enabled;
        return;
    }
    ZARN_LOG_W(TAG, "Failed to load settings, using defaults");
    settings->enabled = false;
    bt_settings_save(settings);
}

void bt_settings_save(const BtSettings* settings) {
    zarn_check(settings);
    const uint8_t enabled = settings->enabled ? 1 : 0;
    if(!saved_struct_save(BT_SETTINGS_PATH, &enabled, sizeof(enabled), kMagic, kVersion)) {
        ZARN_LOG_E(TAG, "Failed to save settings");
    }
}
