// Scene handler tables in scene order.
#include "desktop_scene.h"

// Builds the enter, event and exit tables by including the scene list three times, with ADD_SCENE
// producing a different function name each time. The scene enum expands the same list, so a
// scene's number is its index in all three tables.
#define ADD_SCENE(prefix, name, id) prefix##_scene_##name##_on_enter,
static const AppSceneOnEnterCallback desktop_on_enter_handlers[] = {
#include "desktop_scene_config.h"
};
#undef ADD_SCENE

#define ADD_SCENE(prefix, name, id) prefix##_scene_##name##_on_event,
static const AppSceneOnEventCallback desktop_on_event_handlers[] = {
#include "desktop_scene_config.h"
};
#undef ADD_SCENE

#define ADD_SCENE(prefix, name, id) prefix##_scene_##name##_on_exit,
static const AppSceneOnExitCallback desktop_on_exit_handlers[] = {
#include "desktop_scene_config.h"
};
#undef ADD_SCENE

const SceneManagerHandlers desktop_scene_handlers = {
    .on_enter_handlers = desktop_on_enter_handlers,
    .on_event_handlers = desktop_on_event_handlers,
    .on_exit_handlers = desktop_on_exit_handlers,
    .scene_num = DesktopSceneNum,
};
