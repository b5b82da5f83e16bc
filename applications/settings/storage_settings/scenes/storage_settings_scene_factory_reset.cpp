// Factory reset: five presses of "Erase" clear the persistent registers, ask for the internal storage
// to be wiped at the next mount and reboot; "Cancel" starts the count again.
#include "../storage_settings_i.h"

#include <cinttypes>

#include "applications/services/power/power.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/record.h"

namespace {

constexpr uint32_t kPresses = 5;

void show_question(StorageSettings* app) {
    DialogEx* dialog = app->dialog_ex;
    dialog_ex_set_header(dialog, "Confirm Factory Reset?", 64, 0, AlignCenter, AlignTop);
    dialog_ex_set_text(dialog, "Internal storage will be erased\ndata and settings will be lost!", 64, 14, AlignCenter,
        AlignTop);
    dialog_ex_set_left_button_text(dialog, "Cancel");
    dialog_ex_set_right_button_text(dialog, "Erase");
    dialog_ex_set_result_callback(dialog, storage_settings_dialog_callback);
    dialog_ex_set_context(dialog, app);
}

} // namespace

void storage_settings_scene_factory_reset_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    scene_manager_set_scene_state(app->scene_manager, StorageSettingsFactoryReset, 0);
    show_question(app);
    view_dispatcher_switch_to_view(app->view_dispatcher, StorageSettingsViewDialogEx);
}

bool storage_settings_scene_factory_reset_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<StorageSettings*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DialogExResultLeft) {
        scene_manager_set_scene_state(app->scene_manager, StorageSettingsFactoryReset, 0);
        storage_settings_back_to_start(app);
    } else if(event.event == DialogExResultRight) {
        const uint32_t pressed = scene_manager_get_scene_state(app->scene_manager, StorageSettingsFactoryReset) + 1;
        scene_manager_set_scene_state(app->scene_manager, StorageSettingsFactoryReset, pressed);
        if(pressed < kPresses) {
            zarn_string_printf(app->text_string, "%" PRId32 " presses left", int32_t(kPresses - pressed));
            dialog_ex_set_text(app->dialog_ex, zarn_string_get_cstr(app->text_string), 64, 32, AlignCenter,
                AlignCenter);
        } else {
            zarn_hal_rtc_reset_registers();
            zarn_hal_rtc_set_flag(ZarnHalRtcFlagStorageFormatInternal);
            Power* power = static_cast<Power*>(zarn_record_open(RECORD_POWER));
            power_reboot(power, PowerBootModeNormal);
        }
    }
    return true;
}

void storage_settings_scene_factory_reset_on_exit(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    dialog_ex_reset(app->dialog_ex);
    zarn_string_reset(app->text_string);
}
