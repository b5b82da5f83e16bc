// Power settings scenes: the handler table, in scene id order.
#include "power_settings_scene.h"

namespace {

// Joins the scenes' handlers into the table the scene manager works with. The scene id is the
// index into all three arrays, so id 2 has to find the reboot handlers at position 2 in each.
constexpr AppSceneOnEnterCallback kOnEnter[] = {
    power_settings_scene_start_on_enter,
    power_settings_scene_battery_info_on_enter,
    power_settings_scene_reboot_on_enter,
    power_settings_scene_reboot_confirm_on_enter,
    power_settings_scene_power_off_on_enter,
};

constexpr AppSceneOnEventCallback kOnEvent[] = {
    power_settings_scene_start_on_event,
    power_settings_scene_battery_info_on_event,
    power_settings_scene_reboot_on_event,
    power_settings_scene_reboot_confirm_on_event,
    power_settings_scene_power_off_on_event,
};

constexpr AppSceneOnExitCallback kOnExit[] = {
    power_settings_scene_start_on_exit,
    power_settings_scene_battery_info_on_exit,
    power_settings_scene_reboot_on_exit,
    power_settings_scene_reboot_confirm_on_exit,
    power_settings_scene_power_off_on_exit,
};

// Stops the build if kOnEnter and the scene ids differ in number; kOnEvent and kOnExit need the
// same length and order.
static_assert(sizeof(kOnEnter) / sizeof(kOnEnter[0]) == PowerSettingsAppSceneNum);

} // namespace

const SceneManagerHandlers power_settings_scene_handlers = {kOnEnter, kOnEvent, kOnExit, PowerSettingsAppSceneNum};
