// Power-off question: Cancel goes back (or closes the application started for it), Power Off
// switches the device off.
#include "../power_settings_app_i.h"

#include "applications/services/tamby/tamby.h"
#include "assets/assets_icons.h"
#include "zarn/core/record.h"

namespace {

// Asks for confirmation in the application's dialog before switching off. The button callback
// turns the answer into a custom event, and the event handler acts on it. Happy mode, read from
// the tamby service on entry, selects a plain question without the picture and text.
bool happy_mode() {
    auto* tamby = static_cast<Tamby*>(zarn_record_open(RECORD_TAMBY));
    TambySettings settings = {};
    tamby_get_settings(tamby, &settings);
    zarn_record_close(RECORD_TAMBY);
    return settings.happy_mode;
}

// The dialog result itself is the event number, so on_event can compare it with the DialogExResult
// values.
void power_settings_scene_power_off_callback(DialogExResult result, void* context) {
    view_dispatcher_send_custom_event(static_cast<PowerSettingsApp*>(context)->view_dispatcher, result);
}

} // namespace

void power_settings_scene_power_off_on_enter(void* context) {
    auto* app = static_cast<PowerSettingsApp*>(context);
    if(happy_mode()) {
        dialog_ex_set_header(app->dialog, "Turn Off Device?", 64, 32, AlignCenter, AlignCenter);
    } else {
        dialog_ex_set_header(app->dialog, "Turn Off Device?", 64, 0, AlignCenter, AlignTop);
        dialog_ex_set_text(app->dialog, "   I will be\nwaiting for\n you here...", 78, 14, AlignLeft, AlignTop);
        dialog_ex_set_icon(app->dialog, 14, 10, &I_CryingPet_49x54);
    }
    dialog_ex_set_left_button_text(app->dialog, "Cancel");
    dialog_ex_set_right_button_text(app->dialog, "Power Off");
    dialog_ex_set_result_callback(app->dialog, power_settings_scene_power_off_callback);
    dialog_ex_set_context(app->dialog, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, PowerSettingsAppViewDialog);
}

bool power_settings_scene_power_off_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<PowerSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DialogExResultLeft) {
        // When the application was started with "off", this is the first scene and there is none
        // to go back to, so the loop is stopped instead.
        if(!scene_manager_previous_scene(app->scene_manager)) view_dispatcher_stop(app->view_dispatcher);
    } else if(event.event == DialogExResultRight) {
        power_off(app->power);
    }
    return true;
}

// Clears the dialog for its next use; the happy mode branch sets no text or icon and would
// otherwise show old ones.
void power_settings_scene_power_off_on_exit(void* context) {
    dialog_ex_reset(static_cast<PowerSettingsApp*>(context)->dialog);
}
