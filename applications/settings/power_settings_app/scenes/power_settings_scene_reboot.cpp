// Reboot scene: the choice between the firmware upgrade mode and a plain reboot.
#include "../power_settings_app_i.h"

namespace {

// Fills a submenu with two reboot choices and hands the picked one to the confirmation scene. A
// click travels as a custom event whose number is the item index, and the event handler passes
// that number on as the next scene's state. The values here double as positions in the
// confirmation scene's table, so both must change together.
enum RebootType : uint32_t {
    RebootTypeDfu = 0,
    RebootTypeNormal = 1,
};

void power_settings_scene_reboot_callback(void* context, uint32_t index) {
    view_dispatcher_send_custom_event(static_cast<PowerSettingsApp*>(context)->view_dispatcher, index);
}

} // namespace

void power_settings_scene_reboot_on_enter(void* context) {
    auto* app = static_cast<PowerSettingsApp*>(context);
    submenu_set_header(app->submenu, "Reboot Type");
    submenu_add_item(app->submenu, "Firmware Upgrade", RebootTypeDfu, power_settings_scene_reboot_callback, app);
    submenu_add_item(app->submenu, "Reboot Korvex", RebootTypeNormal, power_settings_scene_reboot_callback, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, PowerSettingsAppViewSubmenu);
}

bool power_settings_scene_reboot_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<PowerSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    // Stored before the scene change, because the confirmation scene's enter handler reads this
    // state to choose its texts.
    scene_manager_set_scene_state(app->scene_manager, PowerSettingsAppSceneRebootConfirm, event.event);
    scene_manager_next_scene(app->scene_manager, PowerSettingsAppSceneRebootConfirm);
    return true;
}

void power_settings_scene_reboot_on_exit(void* context) {
    submenu_reset(static_cast<PowerSettingsApp*>(context)->submenu);
}
