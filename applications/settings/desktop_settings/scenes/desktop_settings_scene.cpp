// Scene handler tables of the desktop settings application in scene order.
#include "desktop_settings_scene.h"

// Expands one scene list three times, into the enter, event and exit tables, and bundles them for
// the scene manager. The scene ID is the index into the tables, so they must keep the list's
// order, which the shared include ensures. An entry with prefix desktop_settings and name pin_menu
// yields desktop_settings_scene_pin_menu_on_enter.
#define ADD_SCENE(prefix, name, id) prefix##_scene_##name##_on_enter,
static const AppSceneOnEnterCallback desktop_settings_on_enter_handlers[] = {
#include "desktop_settings_scene_config.h"
};
#undef ADD_SCENE

#define ADD_SCENE(prefix, name, id) prefix##_scene_##name##_on_event,
static const AppSceneOnEventCallback desktop_settings_on_event_handlers[] = {
#include "desktop_settings_scene_config.h"
};
#undef ADD_SCENE

#define ADD_SCENE(prefix, name, id) prefix##_scene_##name##_on_exit,
static const AppSceneOnExitCallback desktop_settings_on_exit_handlers[] = {
#include "desktop_settings_scene_config.h"
};
#undef ADD_SCENE

const SceneManagerHandlers desktop_settings_scene_handlers = {
    .on_enter_handlers = desktop_settings_on_enter_handlers,
    .on_event_handlers = desktop_settings_on_event_handlers,
    .on_exit_handlers = desktop_settings_on_exit_handlers,
    .scene_num = DesktopSettingsAppSceneNum,
};
