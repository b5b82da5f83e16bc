// Power settings scenes: ids and the handler table.
#pragma once

#include "applications/services/gui/scene_manager.h"

// Names the scenes and declares their handlers. The ids start at 0 without gaps because they index
// the handler arrays, which makes the final PowerSettingsAppSceneNum equal to 5, the number of
// scenes.
typedef enum {
    PowerSettingsAppSceneStart = 0,
    PowerSettingsAppSceneBatteryInfo = 1,
    PowerSettingsAppSceneReboot = 2,
    PowerSettingsAppSceneRebootConfirm = 3,
    PowerSettingsAppScenePowerOff = 4,
    PowerSettingsAppSceneNum,
} PowerSettingsAppScene;

extern const SceneManagerHandlers power_settings_scene_handlers;

// For `reboot` this declares the on_enter, on_event and on_exit functions of
// power_settings_scene_reboot.
#define POWER_SETTINGS_SCENE(name)                                              \
    void power_settings_scene_##name##_on_enter(void* context);                 \
    bool power_settings_scene_##name##_on_event(void* context, SceneManagerEvent event); \
    void power_settings_scene_##name##_on_exit(void* context);

POWER_SETTINGS_SCENE(start)
POWER_SETTINGS_SCENE(battery_info)
POWER_SETTINGS_SCENE(reboot)
POWER_SETTINGS_SCENE(reboot_confirm)
POWER_SETTINGS_SCENE(power_off)

#undef POWER_SETTINGS_SCENE
