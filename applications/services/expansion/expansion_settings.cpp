// Expansion settings file: load with the USART as the default, save.
#include "expansion_settings.h"

#include "lib/toolbox/saved_struct.h"
#include "zarn/core/log.h"

namespace {

constexpr const char* TAG = "ExpansionSettings";
constexpr uint8_t kMagic = 0xEA;
constexpr uint8_t kVersion = 0;

} // namespace

void expansion_settings_load(ExpansionSettings* settings) {
    if(saved_struct_load(EXPANSION_SETTINGS_PATH, settings, sizeof(*settings), kMagic, kVersion)) return;
    ZARN_LOG_W(TAG, "Failed to load file, using defaults");
    settings->uart_index = ExpansionSettingsUartUsart;
    expansion_settings_save(settings);
}

void expansion_settings_save(const ExpansionSettings* settings) {
    if(!saved_struct_save(EXPANSION_SETTINGS_PATH, settings, sizeof(*settings), kMagic, kVersion)) {
        ZARN_LOG_E(TAG, "Failed to save file");
    }
}
