// Top menu of a settings application: items, selection memory and the jump to an option's scene.
#include "submenu_settings_helpers.h"

#include <cstring>

#include "applications/main/archive/favorites/archive_favorites.h"
#include "zarn/core/check.h"

// Runs the top menu of a settings application from a descriptor table. An option's position in
// that table serves as submenu item index, custom event number and remembered selection, so one
// number is carried from the click to the scene change. The helper must be given its dispatcher,
// scene manager and submenu before a start or scene function is used; it borrows these and the
// descriptor and frees none of them.
struct SubmenuSettingsHelper {
    const SubmenuSettingsHelperDescriptor* descriptor;
    ViewDispatcher* view_dispatcher;
    SceneManager* scene_manager;
    Submenu* submenu;
    uint32_t submenu_view_id;
    uint32_t main_scene_id;
};

namespace {

// A short press opens the option, a long one pins or unpins it as a favourite.
void submenu_settings_helpers_item_callback(void* context, InputType input_type, uint32_t index) {
    auto* helper = static_cast<SubmenuSettingsHelper*>(context);
    if(input_type == InputTypeShort) {
        view_dispatcher_send_custom_event(helper->view_dispatcher, index);
    } else if(input_type == InputTypeLong && index < helper->descriptor->options_cnt) {
        archive_favorites_handle_setting_pin_unpin(helper->descriptor->app_name, helper->descriptor->options[index].name);
    }
}

} // namespace

SubmenuSettingsHelper* submenu_settings_helpers_alloc(const SubmenuSettingsHelperDescriptor* descriptor) {
    zarn_check(descriptor);
    // Value-initialised, so the borrowed pointers stay null until they are assigned.
    auto* helper = new SubmenuSettingsHelper{};
    helper->descriptor = descriptor;
    return helper;
}

void submenu_settings_helpers_free(SubmenuSettingsHelper* helper) {
    delete helper;
}

void submenu_settings_helpers_assign_objects(SubmenuSettingsHelper* helper, ViewDispatcher* view_dispatcher,
    SceneManager* scene_manager, Submenu* submenu, uint32_t submenu_view_id, uint32_t main_scene_id) {
    helper->view_dispatcher = view_dispatcher;
    helper->scene_manager = scene_manager;
    helper->submenu = submenu;
    helper->submenu_view_id = submenu_view_id;
    helper->main_scene_id = main_scene_id;
}

bool submenu_settings_helpers_app_start(SubmenuSettingsHelper* helper, const char* args) {
    if(!args) return false;
    const SubmenuSettingsHelperDescriptor* descriptor = helper->descriptor;
    for(size_t i = 0; i < descriptor->options_cnt; i++) {
        if(strcmp(args, descriptor->options[i].name) == 0) {
            scene_manager_next_scene(helper->scene_manager, descriptor->options[i].scene_id);
            return true;
        }
    }
    return false;
}

void submenu_settings_helpers_scene_enter(SubmenuSettingsHelper* helper) {
    const SubmenuSettingsHelperDescriptor* descriptor = helper->descriptor;
    for(size_t i = 0; i < descriptor->options_cnt; i++) {
        submenu_add_item_ex(helper->submenu, descriptor->options[i].name, uint32_t(i),
            submenu_settings_helpers_item_callback, helper);
    }
    // Done after the items are added, so the remembered index has an item to refer to.
    submenu_set_selected_item(
        helper->submenu, scene_manager_get_scene_state(helper->scene_manager, helper->main_scene_id));
    view_dispatcher_switch_to_view(helper->view_dispatcher, helper->submenu_view_id);
}

bool submenu_settings_helpers_scene_event(SubmenuSettingsHelper* helper, SceneManagerEvent event) {
    // An event number at or beyond the option count is left unhandled: with three options, 0 to 2
    // are accepted and 3 returns false.
    if(event.type != SceneManagerEventTypeCustom || event.event >= helper->descriptor->options_cnt) return false;
    // Kept in the main scene's state so that the next enter highlights the option the user came
    // from.
    scene_manager_set_scene_state(helper->scene_manager, helper->main_scene_id, event.event);
    scene_manager_next_scene(helper->scene_manager, helper->descriptor->options[event.event].scene_id);
    return true;
}

void submenu_settings_helpers_scene_exit(SubmenuSettingsHelper* helper) {
    // Enter adds every option again, so without this reset each return to the menu would duplicate
    // the items.
    submenu_reset(helper->submenu);
}
