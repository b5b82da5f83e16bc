// Formatting the card: the question, then the work with the formatting lights and the outcome.
#include "../storage_settings_i.h"

#include "applications/services/notification/notification_messages.h"
#include "assets/assets_icons.h"

namespace {

// Red and blue together while the card is being formatted.
const NotificationSequence sequence_set_formatting_leds = {
    &message_red_255,
    &message_green_0,
    &message_blue_255,
    &message_do_not_reset,
    nullptr,
};

const NotificationSequence sequence_reset_formatting_leds = {
    &message_red_0,
    &message_blue_0,
    nullptr,
};

} // namespace

void storage_settings_scene_format_confirm_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    // A card without a file system can be formatted; only a missing or unmounted card cannot.
    if(storage_sd_status(app->fs_api) == FSE_NOT_READY) {
        storage_settings_show_not_mounted(app);
        return;
    }
    DialogEx* dialog = app->dialog_ex;
    dialog_ex_set_header(dialog, "Format SD Card?", 64, 0, AlignCenter, AlignTop);
    dialog_ex_set_text(dialog, "All data will be lost!", 64, 12, AlignCenter, AlignTop);
    dialog_ex_set_left_button_text(dialog, "Cancel");
    dialog_ex_set_right_button_text(dialog, "Format");
    dialog_ex_set_result_callback(dialog, storage_settings_dialog_callback);
    dialog_ex_set_context(dialog, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, StorageSettingsViewDialogEx);
}

bool storage_settings_scene_format_confirm_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<StorageSettings*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DialogExResultLeft || event.event == DialogExResultCenter) {
        storage_settings_back_to_start(app);
    } else if(event.event == DialogExResultRight) {
        scene_manager_next_scene(app->scene_manager, StorageSettingsFormatting);
    }
    return true;
}

void storage_settings_scene_format_confirm_on_exit(void* context) {
    dialog_ex_reset(static_cast<StorageSettings*>(context)->dialog_ex);
}

void storage_settings_scene_formatting_on_enter(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    DialogEx* dialog = app->dialog_ex;
    dialog_ex_set_header(dialog, "Formatting...", 70, 32, AlignCenter, AlignCenter);
    dialog_ex_set_icon(dialog, 15, 20, &I_Hourglass_24x24);
    view_dispatcher_switch_to_view(app->view_dispatcher, StorageSettingsViewDialogEx);

    notification_message_block(app->notification, &sequence_set_formatting_leds);
    const FS_Error error = storage_sd_format(app->fs_api);
    notification_message(app->notification, &sequence_reset_formatting_leds);
    notification_message(app->notification, &sequence_blink_green_10);

    dialog_ex_reset(dialog);
    if(error != FSE_OK) {
        dialog_ex_set_header(dialog, "Cannot Format SD Card", 64, 10, AlignCenter, AlignCenter);
        dialog_ex_set_text(dialog, storage_error_get_desc(error), 64, 32, AlignCenter, AlignCenter);
    } else {
        dialog_ex_set_icon(dialog, 48, 6, &I_StorageDone_80x58);
        dialog_ex_set_header(dialog, "Formatted", 5, 10, AlignLeft, AlignTop);
        notification_message(app->notification, &sequence_single_vibro);
        notification_message(app->notification, &sequence_set_green_255);
        notification_message(app->notification, &sequence_success);
    }
    dialog_ex_set_left_button_text(dialog, "Finish");
    dialog_ex_set_result_callback(dialog, storage_settings_dialog_callback);
    dialog_ex_set_context(dialog, app);
}

bool storage_settings_scene_formatting_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<StorageSettings*>(context);
    if(event.type == SceneManagerEventTypeBack ||
       (event.type == SceneManagerEventTypeCustom && event.event == DialogExResultLeft)) {
        storage_settings_back_to_start(app);
        return true;
    }
    return false;
}

void storage_settings_scene_formatting_on_exit(void* context) {
    auto* app = static_cast<StorageSettings*>(context);
    notification_message(app->notification, &sequence_reset_green);
    dialog_ex_reset(app->dialog_ex);
}
