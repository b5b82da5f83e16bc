// Mounting and unmounting the card: the question, then the outcome with a short green or red blink.
#include "../storage_settings_i.h"

#include "applications/services/notification/notification_messages.h"
#include "assets/assets_icons.h"

namespace {

bool card_unmounted(StorageSettings* app) {
    return storage_sd_status(app->fs_api) == FSE_NOT_READY;
}

} // namespace

void storage_settings_scene_unmount_confirm_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    const bool mount = card_unmounted(app);
    DialogEx* dialog = app->dialog_ex;
    dialog_ex_set_header(dialog, mount ? "Mount SD Card?" : "Unmount SD Card?", 64, 10, AlignCenter, AlignCenter);
    dialog_ex_set_text(dialog, mount ? "This may turn off power\nfor external modules" : "SD card will be\nunavailable", 64,
        32, AlignCenter, AlignCenter);
    dialog_ex_set_left_button_text(dialog, "Cancel");
    dialog_ex_set_right_button_text(dialog, mount ? "Mount" : "Unmount");
    dialog_ex_set_result_callback(dialog, storage_settings_dialog_callback);
    dialog_ex_set_context(dialog, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, StorageSettingsViewDialogEx);
}

bool storage_settings_scene_unmount_confirm_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<StorageSettings*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DialogExResultLeft) {
        storage_settings_back_to_start(app);
    } else if(event.event == DialogExResultRight) {
        scene_manager_next_scene(app->scene_manager, StorageSettingsUnmounted);
    }
    return true;
}

void storage_settings_scene_unmount_confirm_on_exit(void* context) {
    dialog_ex_reset(static_cast<StorageSettings*>(context)->dialog_ex);
}

void storage_settings_scene_unmounted_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    const bool mount = card_unmounted(app);
    const FS_Error error = mount ? storage_sd_mount(app->fs_api) : storage_sd_unmount(app->fs_api);
    DialogEx* dialog = app->dialog_ex;
    if(error == FSE_OK) {
        dialog_ex_set_header(dialog, mount ? "SD Card Mounted" : "SD Card Unmounted", 64, 3, AlignCenter, AlignTop);
        dialog_ex_set_text(dialog, mount ? "Korvex can use\nSD card now." : "You can remove\nSD card now.", 3, 22,
            AlignLeft, AlignTop);
        notification_message(app->notification, &sequence_blink_green_10);
    } else {
        dialog_ex_set_header(
            dialog, mount ? "Cannot Mount SD Card" : "Cannot Unmount SD Card", 64, 3, AlignCenter, AlignTop);
        dialog_ex_set_text(dialog, storage_error_get_desc(error), 3, 22, AlignLeft, AlignTop);
        notification_message(app->notification, &sequence_blink_red_10);
    }
    dialog_ex_set_icon(dialog, 83, 22, &I_WarningTamby_45x42);
    dialog_ex_set_center_button_text(dialog, "OK");
    dialog_ex_set_result_callback(dialog, storage_settings_dialog_callback);
    dialog_ex_set_context(dialog, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, StorageSettingsViewDialogEx);
}

bool storage_settings_scene_unmounted_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<StorageSettings*>(context);
    if(event.type == SceneManagerEventTypeBack ||
       (event.type == SceneManagerEventTypeCustom && event.event == DialogExResultCenter)) {
        storage_settings_back_to_start(app);
        return true;
    }
    return false;
}

void storage_settings_scene_unmounted_on_exit(void* context) {
    dialog_ex_reset(static_cast<StorageSettings*>(context)->dialog_ex);
}
