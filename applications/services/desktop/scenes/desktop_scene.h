// The desktop's scenes.
#pragma once

#include "applications/services/gui/scene_manager.h"

// Expands the scene list four times: once into the enum that numbers the scenes, then into
// prototypes for their enter, event and exit handlers. A new list entry therefore needs all three
// functions defined.
#define ADD_SCENE(prefix, name, id) DesktopScene##id,
typedef enum {
#include "desktop_scene_config.h"
    // Follows the last scene, so it equals their number.
    DesktopSceneNum,
} DesktopScene;
#undef ADD_SCENE

extern const SceneManagerHandlers desktop_scene_handlers;

#define ADD_SCENE(prefix, name, id) void prefix##_scene_##name##_on_enter(void*);
#include "desktop_scene_config.h"
#undef ADD_SCENE

#define ADD_SCENE(prefix, name, id) bool prefix##_scene_##name##_on_event(void* context, SceneManagerEvent event);
#include "desktop_scene_config.h"
#undef ADD_SCENE

#define ADD_SCENE(prefix, name, id) void prefix##_scene_##name##_on_exit(void* context);
#include "desktop_scene_config.h"
#undef ADD_SCENE
