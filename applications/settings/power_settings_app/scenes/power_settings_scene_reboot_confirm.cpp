// Reboot confirmation: Cancel goes back, Reboot resets into the chosen mode.
#include "../power_settings_app_i.h"

#include "zarn/core/check.h"

namespace {

// Asks for confirmation of the reboot type left in this scene's state, then either goes back or
// resets. The enter handler and the event handler look the choice up through the same checked
// function, so the texts shown and the boot mode used come from one table row. Dialog buttons
// reach the event handler as custom events carrying the dialog result.
struct RebootChoice {
    const char* header;
    const char* text;
    PowerBootMode mode;
};

// Indexed by the reboot scene's item.
constexpr RebootChoice kChoices[] = {
    {"Reboot to DFU Mode?", "Needed for device maintenance\nor firmware upgrades", PowerBootModeDfu},
    {"Reboot Korvex?", "May help with some firmware\n issues", PowerBootModeNormal},
};

const RebootChoice& current_choice(PowerSettingsApp* app) {
    const uint32_t type = scene_manager_get_scene_state(app->scene_manager, PowerSettingsAppSceneRebootConfirm);
    // The state is a plain number, so it is checked before indexing: with two rows, 0 and 1 pass,
    // and 2 or more crashes.
    if(type >= sizeof(kChoices) / sizeof(kChoices[0])) zarn_crash("Invalid reboot type");
    return kChoices[type];
}

void power_settings_scene_reboot_confirm_callback(DialogExResult result, void* context) {
    view_dispatcher_send_custom_event(static_cast<PowerSettingsApp*>(context)->view_dispatcher, result);
}

} // namespace

void power_settings_scene_reboot_confirm_on_enter(void* context) {
    auto* app = static_cast<PowerSettingsApp*>(context);
    const RebootChoice& choice = current_choice(app);
    dialog_ex_set_header(app->dialog, choice.header, 64, 0, AlignCenter, AlignTop);
    dialog_ex_set_text(app->dialog, choice.text, 64, 14, AlignCenter, AlignTop);
    dialog_ex_set_left_button_text(app->dialog, "Cancel");
    dialog_ex_set_right_button_text(app->dialog, "Reboot");
    dialog_ex_set_result_callback(app->dialog, power_settings_scene_reboot_confirm_callback);
    // The result callback gets this pointer back and needs it to find the dispatcher.
    dialog_ex_set_context(app->dialog, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, PowerSettingsAppViewDialog);
}

bool power_settings_scene_reboot_confirm_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<PowerSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DialogExResultLeft) {
        scene_manager_previous_scene(app->scene_manager);
    } else if(event.event == DialogExResultRight) {
        power_reboot(app->power, current_choice(app).mode);
    }
    // Custom events other than left and right are consumed without any action.
    return true;
}

void power_settings_scene_reboot_confirm_on_exit(void* context) {
    dialog_ex_reset(static_cast<PowerSettingsApp*>(context)->dialog);
}
