// Dialogs service, caller side: builds a request, queues it and waits for the answer; message setters.
#include "dialogs_i.h"

#include "applications/services/storage/storage.h"
#include "assets/assets_icons.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"

namespace {

// Turns each dialog call into one request for the service and blocks the calling thread until it
// is answered. The two show functions fill a DialogsAppData on their own stack; send() adds an
// event flag and a result slot, queues pointers to all of them and waits for the flag. Because the
// queue carries pointers only, none of these objects may go away before the flag is set. The
// alloc, set and free functions just manage the DialogMessage that a later show call reads.
DialogsAppReturn send(DialogsApp* context, DialogsAppCommand command, DialogsAppData* data) {
    zarn_check(context);
    DialogsAppReturn result{};
    ZarnEventFlag* lock = zarn_event_flag_alloc();
    zarn_check(lock);
    // Points at this frame's result and at the caller's data, which stay alive only because the
    // wait below keeps both frames in place.
    const DialogsAppMessage message = {lock, command, data, &result};
    zarn_check(zarn_message_queue_put(context->message_queue, &message, ZarnWaitForever) == ZarnStatusOk);
    // Waits without a timeout; the result is read only after this, so the service has to store it
    // before it sets bit 1.
    zarn_event_flag_wait(lock, 1, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_event_flag_free(lock);
    return result;
}

} // namespace

void dialog_file_browser_set_basic_options(DialogsFileBrowserOptions* options, const char* extension, const Icon* icon) {
    zarn_check(options);
    *options = {};
    // Only the pointer is stored, so the extension text must stay valid until the picker has
    // returned.
    options->extension = extension;
    options->skip_assets = true;
    options->hide_dot_files = true;
    options->icon = icon;
    options->hide_ext = true;
}

bool dialog_file_browser_show(
    DialogsApp* context, ZarnString* result_path, ZarnString* path, const DialogsFileBrowserOptions* options) {
    zarn_check(context);
    zarn_check(result_path);
    zarn_check(path);
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    ZarnString* base_path = nullptr;
    // The options are const and hold a plain C string, so the base path is resolved in a string of
    // its own that this function frees.
    if(options && options->base_path) {
        base_path = zarn_string_alloc_set_str(options->base_path);
        storage_common_resolve_path_and_ensure_app_directory(storage, base_path);
    }
    // Both caller strings are resolved before the picker opens, so they may have changed even when
    // the user backs out.
    storage_common_resolve_path_and_ensure_app_directory(storage, result_path);
    storage_common_resolve_path_and_ensure_app_directory(storage, path);
    // Closed before the blocking send, so the storage record is not held while the user browses.
    zarn_record_close(RECORD_STORAGE);

    DialogsAppData data{};
    DialogsAppMessageDataFileBrowser& request = data.file_browser;
    request.extension = options ? options->extension : "";
    request.skip_assets = options ? options->skip_assets : true;
    request.hide_ext = options ? options->hide_ext : true;
    request.hide_dot_files = options ? options->hide_dot_files : true;
    request.file_icon = options ? options->icon : nullptr;
    request.result_path = result_path;
    request.preselected_filename = path;
    request.item_callback = options ? options->item_loader_callback : nullptr;
    request.item_callback_context = options ? options->item_loader_context : nullptr;
    // Borrows the characters of base_path, which is why that string is freed only after send() has
    // returned.
    request.base_path = base_path ? zarn_string_get_cstr(base_path) : nullptr;
    const bool chosen = send(context, DialogsAppCommandFileBrowser, &data).bool_value;
    if(base_path) zarn_string_free(base_path);
    return chosen;
}

DialogMessage* dialog_message_alloc(void) {
    return new DialogMessage{};
}

void dialog_message_free(DialogMessage* message) {
    zarn_check(message);
    // Frees the struct alone; the texts and the icon it points to stay with the caller.
    delete message;
}

void dialog_message_set_header(
    DialogMessage* message, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical) {
    zarn_check(message);
    message->header_text = text;
    message->header_text_x = x;
    message->header_text_y = y;
    message->header_horizontal = horizontal;
    message->header_vertical = vertical;
}

void dialog_message_set_text(
    DialogMessage* message, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical) {
    zarn_check(message);
    message->dialog_text = text;
    message->dialog_text_x = x;
    message->dialog_text_y = y;
    message->dialog_text_horizontal = horizontal;
    message->dialog_text_vertical = vertical;
}

void dialog_message_set_icon(DialogMessage* message, const Icon* icon, uint8_t x, uint8_t y) {
    zarn_check(message);
    message->icon = icon;
    message->icon_x = x;
    message->icon_y = y;
}

void dialog_message_set_buttons(DialogMessage* message, const char* left, const char* center, const char* right) {
    zarn_check(message);
    message->left_button_text = left;
    message->center_button_text = center;
    message->right_button_text = right;
}

DialogMessageButton dialog_message_show(DialogsApp* context, const DialogMessage* message) {
    zarn_check(message);
    DialogsAppData data{};
    data.dialog.message = message;
    // The union member read here must match the command sent: dialog_value for a message,
    // bool_value for the file browser.
    return send(context, DialogsAppCommandDialog, &data).dialog_value;
}

void dialog_message_show_storage_error(DialogsApp* context, const char* error_text) {
    DialogMessage* message = dialog_message_alloc();
    // On the 128x64 screen, y 32 is the vertical middle, and x 88 centres the text right of the
    // picture that starts at x 5.
    dialog_message_set_text(message, error_text, 88, 32, AlignCenter, AlignCenter);
    dialog_message_set_icon(message, &I_SDQuestion_35x43, 5, 6);
    // With only a left button, every answer just dismisses the message, so the result below is
    // dropped.
    dialog_message_set_buttons(message, "Back", nullptr, nullptr);
    (void)dialog_message_show(context, message);
    dialog_message_free(message);
}
