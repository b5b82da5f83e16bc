// The desktop settings application's scenes.
#pragma once

#include "applications/services/gui/scene_manager.h"

// Expands the scene list into the scene IDs and then into the handler declarations, redefining
// ADD_SCENE before each pass.
#define ADD_SCENE(prefix, name, id) DesktopSettingsAppScene##id,
typedef enum {
#include "desktop_settings_scene_config.h"
    // Comes after the last generated ID, so its value is the number of scenes as long as the list
    // numbers them from 0.
    DesktopSettingsAppSceneNum,
} DesktopSettingsAppScene;
#undef ADD_SCENE

extern const SceneManagerHandlers desktop_settings_scene_handlers;

#define ADD_SCENE(prefix, name, id) void prefix##_scene_##name##_on_enter(void*);
#include "desktop_settings_scene_config.h"
#undef ADD_SCENE

#define ADD_SCENE(prefix, name, id) bool prefix##_scene_##name##_on_event(void* context, SceneManagerEvent event);
#include "desktop_settings_scene_config.h"
#undef ADD_SCENE

#define ADD_SCENE(prefix, name, id) void prefix##_scene_##name##_on_exit(void* context);
#include "desktop_settings_scene_config.h"
#undef ADD_SCENE
