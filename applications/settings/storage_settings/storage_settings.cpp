// Storage settings application: the views, the option list and the helpers the scenes share.
#include "storage_settings_i.h"

#include "assets/assets_icons.h"
#include "zarn/core/record.h"

namespace {

constexpr SubmenuSettingsHelperOption kOptions[] = {
    {"About Internal Storage", StorageSettingsInternalInfo},
    {"About SD Card", StorageSettingsSDInfo},
    {"Unmount SD Card", StorageSettingsUnmountConfirm},
    {"Format SD Card", StorageSettingsFormatConfirm},
    {"Benchmark SD Card", StorageSettingsBenchmarkConfirm},
    {"Factory Reset", StorageSettingsFactoryReset},
};

constexpr SubmenuSettingsHelperDescriptor kDescriptor = {
    "Storage",
    sizeof(kOptions) / sizeof(kOptions[0]),
    kOptions,
};

bool custom_event_callback(void* context, uint32_t event) {
    return scene_manager_handle_custom_event(static_cast<StorageSettings*>(context)->scene_manager, event);
}

bool back_event_callback(void* context) {
    return scene_manager_handle_back_event(static_cast<StorageSettings*>(context)->scene_manager);
}

StorageSettings* storage_settings_alloc(const char* args) {
    auto* app = new StorageSettings{};
    app->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    app->notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    app->fs_api = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    app->text_string = zarn_string_alloc();

    app->view_dispatcher = view_dispatcher_alloc();
    app->scene_manager = scene_manager_alloc(&storage_settings_scene_handlers, app);
    view_dispatcher_set_event_callback_context(app->view_dispatcher, app);
    view_dispatcher_set_custom_event_callback(app->view_dispatcher, custom_event_callback);
    view_dispatcher_set_navigation_event_callback(app->view_dispatcher, back_event_callback);
    view_dispatcher_attach_to_gui(app->view_dispatcher, app->gui, ViewDispatcherTypeFullscreen);

    app->submenu = submenu_alloc();
    view_dispatcher_add_view(app->view_dispatcher, StorageSettingsViewSubmenu, submenu_get_view(app->submenu));
    app->dialog_ex = dialog_ex_alloc();
    view_dispatcher_add_view(app->view_dispatcher, StorageSettingsViewDialogEx, dialog_ex_get_view(app->dialog_ex));

    app->helper_descriptor = &kDescriptor;
    app->settings_helper = submenu_settings_helpers_alloc(&kDescriptor);
    submenu_settings_helpers_assign_objects(app->settings_helper, app->view_dispatcher, app->scene_manager,
        app->submenu, StorageSettingsViewSubmenu, StorageSettingsStart);
    if(!submenu_settings_helpers_app_start(app->settings_helper, args)) {
        scene_manager_next_scene(app->scene_manager, StorageSettingsStart);
    }
    return app;
}

void storage_settings_free(StorageSettings* app) {
    scene_manager_stop(app->scene_manager);
    view_dispatcher_remove_view(app->view_dispatcher, StorageSettingsViewSubmenu);
    view_dispatcher_remove_view(app->view_dispatcher, StorageSettingsViewDialogEx);
    submenu_settings_helpers_free(app->settings_helper);
    submenu_free(app->submenu);
    dialog_ex_free(app->dialog_ex);
    view_dispatcher_free(app->view_dispatcher);
    scene_manager_free(app->scene_manager);
    zarn_string_free(app->text_string);
    zarn_record_close(RECORD_STORAGE);
    zarn_record_close(RECORD_NOTIFICATION);
    zarn_record_close(RECORD_GUI);
    delete app;
}

} // namespace

void storage_settings_dialog_callback(DialogExResult result, void* context) {
    view_dispatcher_send_custom_event(static_cast<StorageSettings*>(context)->view_dispatcher, result);
}

void storage_settings_show_not_mounted(StorageSettings* app) {
    DialogEx* dialog = app->dialog_ex;
    dialog_ex_set_icon(dialog, 83, 22, &I_WarningTamby_45x42);
    dialog_ex_set_header(dialog, "SD Card Not Mounted", 64, 3, AlignCenter, AlignTop);
    dialog_ex_set_text(dialog, "Try to reinsert\nor format SD\ncard.", 3, 19, AlignLeft, AlignTop);
    dialog_ex_set_center_button_text(dialog, "Ok");
    dialog_ex_set_result_callback(dialog, storage_settings_dialog_callback);
    dialog_ex_set_context(dialog, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, StorageSettingsViewDialogEx);
}

bool storage_settings_sd_mounted(StorageSettings* app) {
    return storage_sd_status(app->fs_api) == FSE_OK;
}

void storage_settings_back_to_start(StorageSettings* app) {
    // Opened straight at an option, there is no start scene below: the application ends.
    if(!scene_manager_search_and_switch_to_previous_scene(app->scene_manager, StorageSettingsStart)) {
        scene_manager_stop(app->scene_manager);
        view_dispatcher_stop(app->view_dispatcher);
    }
}

int32_t storage_settings_app(void* p) {
    StorageSettings* app = storage_settings_alloc(static_cast<const char*>(p));
    view_dispatcher_run(app->view_dispatcher);
    storage_settings_free(app);
    return 0;
}
