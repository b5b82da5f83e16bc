// Start scene: the option list, whose mount item reads "Mount SD Card" while no card is mounted.
#include "../storage_settings_i.h"

namespace {

constexpr uint32_t kMountItem = 2;

} // namespace

void storage_settings_scene_start_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    submenu_settings_helpers_scene_enter(app->settings_helper);
    if(storage_sd_status(app->fs_api) == FSE_NOT_READY) {
        submenu_change_item_label(app->submenu, kMountItem, "Mount SD Card");
    }
}

bool storage_settings_scene_start_on_event(void* context, SceneManagerEvent event) {
    return submenu_settings_helpers_scene_event(static_cast<StorageSettings*>(context)->settings_helper, event);
}

void storage_settings_scene_start_on_exit(void* context) {
    submenu_settings_helpers_scene_exit(static_cast<StorageSettings*>(context)->settings_helper);
}
