// Power settings application: builds the views and scenes, opens the scene the argument names and
// runs until the last scene is left.
#include "power_settings_app_i.h"

#include <cstring>

#include "zarn/core/record.h"

namespace {

// Sets up the application around one view dispatcher and one scene manager. Custom, back and tick
// events arrive at the dispatcher, and small callbacks hand them to the scene manager for the
// current scene. The option table pairs each name with a scene, and the settings helper uses it
// both for the start menu and for matching the start argument. All views are registered before the
// first scene opens.
constexpr SubmenuSettingsHelperOption kOptions[] = {
    {"Battery Info", PowerSettingsAppSceneBatteryInfo},
    {"Reboot", PowerSettingsAppSceneReboot},
    {"Power OFF", PowerSettingsAppScenePowerOff},
};

// The count is computed from the table, so a new option needs no change here.
constexpr SubmenuSettingsHelperDescriptor kDescriptor = {
    "Power",
    sizeof(kOptions) / sizeof(kOptions[0]),
    kOptions,
};

bool power_settings_app_custom_event_callback(void* context, uint32_t event) {
    return scene_manager_handle_custom_event(static_cast<PowerSettingsApp*>(context)->scene_manager, event);
}

// Handing the result back tells the dispatcher when no scene is left to return to, which ends the
// run.
bool power_settings_app_back_event_callback(void* context) {
    return scene_manager_handle_back_event(static_cast<PowerSettingsApp*>(context)->scene_manager);
}

void power_settings_app_tick_event_callback(void* context) {
    scene_manager_handle_tick_event(static_cast<PowerSettingsApp*>(context)->scene_manager);
}

PowerSettingsApp* power_settings_app_alloc(const char* args) {
    auto* app = new PowerSettingsApp{};
    app->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    app->power = static_cast<Power*>(zarn_record_open(RECORD_POWER));

    app->view_dispatcher = view_dispatcher_alloc();
    app->scene_manager = scene_manager_alloc(&power_settings_scene_handlers, app);
    view_dispatcher_set_event_callback_context(app->view_dispatcher, app);
    view_dispatcher_set_custom_event_callback(app->view_dispatcher, power_settings_app_custom_event_callback);
    view_dispatcher_set_navigation_event_callback(app->view_dispatcher, power_settings_app_back_event_callback);
    view_dispatcher_set_tick_event_callback(
        app->view_dispatcher, power_settings_app_tick_event_callback, POWER_SETTINGS_APP_TICK_PERIOD_MS);
    view_dispatcher_attach_to_gui(app->view_dispatcher, app->gui, ViewDispatcherTypeFullscreen);

    // Each module is registered under its view id before a scene starts, since the scenes switch
    // views by id.
    app->batery_info = battery_info_alloc();
    view_dispatcher_add_view(
        app->view_dispatcher, PowerSettingsAppViewBatteryInfo, battery_info_get_view(app->batery_info));
    app->submenu = submenu_alloc();
    view_dispatcher_add_view(app->view_dispatcher, PowerSettingsAppViewSubmenu, submenu_get_view(app->submenu));
    app->dialog = dialog_ex_alloc();
    view_dispatcher_add_view(app->view_dispatcher, PowerSettingsAppViewDialog, dialog_ex_get_view(app->dialog));

    // The helper gets the dispatcher, scene manager and submenu, so it is set up once all three
    // exist.
    app->settings_helper = submenu_settings_helpers_alloc(&kDescriptor);
    submenu_settings_helpers_assign_objects(app->settings_helper, app->view_dispatcher, app->scene_manager,
        app->submenu, PowerSettingsAppViewSubmenu, PowerSettingsAppSceneStart);

    // If the helper opens a scene for the argument, nothing is left to do. Otherwise "off" opens
    // the power-off question, and a null or other argument opens the start menu. The null test
    // comes first because strcmp needs a valid string.
    if(!submenu_settings_helpers_app_start(app->settings_helper, args)) {
        const bool off = args && strcmp(args, "off") == 0;
        scene_manager_next_scene(app->scene_manager, off ? PowerSettingsAppScenePowerOff : PowerSettingsAppSceneStart);
    }
    return app;
}

// The scenes are stopped first, while the dialog and submenu that their exit handlers use still
// exist. Views are removed from the dispatcher before their modules are freed, and the records are
// closed last.
void power_settings_app_free(PowerSettingsApp* app) {
    scene_manager_stop(app->scene_manager);
    view_dispatcher_remove_view(app->view_dispatcher, PowerSettingsAppViewBatteryInfo);
    view_dispatcher_remove_view(app->view_dispatcher, PowerSettingsAppViewSubmenu);
    view_dispatcher_remove_view(app->view_dispatcher, PowerSettingsAppViewDialog);
    submenu_settings_helpers_free(app->settings_helper);
    battery_info_free(app->batery_info);
    submenu_free(app->submenu);
    dialog_ex_free(app->dialog);
    view_dispatcher_free(app->view_dispatcher);
    scene_manager_free(app->scene_manager);
    zarn_record_close(RECORD_POWER);
    zarn_record_close(RECORD_GUI);
    delete app;
}

} // namespace

int32_t power_settings_app(void* p) {
    PowerSettingsApp* app = power_settings_app_alloc(static_cast<const char*>(p));
    view_dispatcher_run(app->view_dispatcher);
    power_settings_app_free(app);
    return 0;
}
