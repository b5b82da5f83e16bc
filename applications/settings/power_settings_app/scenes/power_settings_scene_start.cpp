// Start scene: the top menu, run by the submenu settings helper.
#include "../power_settings_app_i.h"

void power_settings_scene_start_on_enter(void* context) {
    submenu_settings_helpers_scene_enter(static_cast<PowerSettingsApp*>(context)->settings_helper);
}

bool power_settings_scene_start_on_event(void* context, SceneManagerEvent event) {
    return submenu_settings_helpers_scene_event(static_cast<PowerSettingsApp*>(context)->settings_helper, event);
}

void power_settings_scene_start_on_exit(void* context) {
    submenu_settings_helpers_scene_exit(static_cast<PowerSettingsApp*>(context)->settings_helper);
}
