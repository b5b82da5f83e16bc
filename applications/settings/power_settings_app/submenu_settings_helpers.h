// Top menu of a settings application: one submenu item per option, each leading to its scene; a
// start argument naming an option opens that option directly.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/gui/modules/submenu.h"
#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view_dispatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* name;
    uint32_t scene_id;
} SubmenuSettingsHelperOption;

typedef struct {
    const char* app_name;
    size_t options_cnt;
    const SubmenuSettingsHelperOption* options;
} SubmenuSettingsHelperDescriptor;

typedef struct SubmenuSettingsHelper SubmenuSettingsHelper;

SubmenuSettingsHelper* submenu_settings_helpers_alloc(const SubmenuSettingsHelperDescriptor* descriptor);
void submenu_settings_helpers_free(SubmenuSettingsHelper* helper);

// `main_scene_id` is the scene that shows the submenu; its state remembers the selected item.
void submenu_settings_helpers_assign_objects(SubmenuSettingsHelper* helper, ViewDispatcher* view_dispatcher,
    SceneManager* scene_manager, Submenu* submenu, uint32_t submenu_view_id, uint32_t main_scene_id);

// Opens the option whose name equals `args` exactly; false (nothing opened) otherwise.
bool submenu_settings_helpers_app_start(SubmenuSettingsHelper* helper, const char* args);

// The main scene's handlers.
void submenu_settings_helpers_scene_enter(SubmenuSettingsHelper* helper);
bool submenu_settings_helpers_scene_event(SubmenuSettingsHelper* helper, SceneManagerEvent event);
void submenu_settings_helpers_scene_exit(SubmenuSettingsHelper* helper);

#ifdef __cplusplus
}
#endif
