// Dialogs service, service side: the file picker and the message box, each in a view holder on the
// GUI until the user answers.
#include "dialogs_i.h"

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/dialog_ex.h"
#include "applications/services/gui/view_holder.h"
#include "zarn/core/record.h"

namespace {

// Shows a file picker or a message box and blocks the service thread until the user answers. Each
// process function keeps a DialogsWait on its stack and passes its address to the module as
// callback context; the callbacks go through finish(), which stores the answer and wakes
// show_until_answered(). Teardown runs in reverse: the view leaves the holder, then the module is
// freed, then the flag its callbacks use.
template <typename Result>
struct DialogsWait {
    ZarnEventFlag* done;
    Result result;
};

template <typename Result>
void finish(DialogsWait<Result>* wait, Result result) {
    // Stored before the flag is set, because the waiting thread reads the result as soon as it
    // wakes.
    wait->result = result;
    zarn_event_flag_set(wait->done, 1);
}

void file_browser_back(void* context) {
    finish(static_cast<DialogsWait<bool>*>(context), false);
}

// Reports only that a choice was made; the path itself travels through the result_path string
// given to the browser when it was allocated.
void file_browser_chosen(void* context) {
    finish(static_cast<DialogsWait<bool>*>(context), true);
}

void message_back(void* context) {
    finish(static_cast<DialogsWait<DialogMessageButton>*>(context), DialogMessageButtonBack);
}

void message_result(DialogExResult result, void* context) {
    auto* wait = static_cast<DialogsWait<DialogMessageButton>*>(context);
    switch(result) {
    case DialogExResultLeft:
        finish(wait, DialogMessageButtonLeft);
        break;
    case DialogExResultCenter:
        finish(wait, DialogMessageButtonCenter);
        break;
    case DialogExResultRight:
        finish(wait, DialogMessageButtonRight);
        break;
    // Other results are not answers, so the flag stays clear and the message remains on screen.
    default:
        break;
    }
}

// Shows `view` full screen until `wait` is answered; Back that the view leaves alone answers with
// `back`.
template <typename Result>
void show_until_answered(View* view, DialogsWait<Result>* wait, BackCallback back) {
    Gui* gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    ViewHolder* view_holder = view_holder_alloc();
    view_holder_attach_to_gui(view_holder, gui);
    // The context loses its type here, so `back` must cast it to a DialogsWait with the same
    // Result; file_browser_back uses bool, message_back uses DialogMessageButton.
    view_holder_set_back_callback(view_holder, back, wait);
    view_holder_set_view(view_holder, view);
    zarn_event_flag_wait(wait->done, 1, ZarnFlagWaitAny, ZarnWaitForever);
    // Takes the view out before the holder is freed; the view belongs to the module, which the
    // caller frees afterwards.
    view_holder_set_view(view_holder, nullptr);
    view_holder_free(view_holder);
    zarn_record_close(RECORD_GUI);
}

} // namespace

bool dialogs_app_process_module_file_browser(const DialogsAppMessageDataFileBrowser* data) {
    DialogsWait<bool> wait{zarn_event_flag_alloc(), false};
    FileBrowser* browser = file_browser_alloc(data->result_path);
    file_browser_configure(browser, data->extension, data->base_path, data->skip_assets, data->hide_dot_files,
        data->file_icon, data->hide_ext);
    file_browser_set_callback(browser, file_browser_chosen, &wait);
    file_browser_set_item_callback(browser, data->item_callback, data->item_callback_context);
    // Started only after the configuration and both callbacks are in place, so a choice always has
    // somewhere to go.
    file_browser_start(browser, data->preselected_filename);
    show_until_answered(file_browser_get_view(browser), &wait, file_browser_back);
    // By now the view is detached, so the browser is stopped and freed while nothing shows it.
    file_browser_stop(browser);
    file_browser_free(browser);
    // Freed last, since the browser's callback context points at `wait` and its flag.
    zarn_event_flag_free(wait.done);
    return wait.result;
}

DialogMessageButton dialogs_app_process_module_message(const DialogsAppMessageDataDialog* data) {
    const DialogMessage* message = data->message;
    DialogsWait<DialogMessageButton> wait{zarn_event_flag_alloc(), DialogMessageButtonBack};
    DialogEx* dialog_ex = dialog_ex_alloc();
    dialog_ex_set_result_callback(dialog_ex, message_result);
    dialog_ex_set_context(dialog_ex, &wait);
    dialog_ex_set_header(dialog_ex, message->header_text, message->header_text_x, message->header_text_y,
        message->header_horizontal, message->header_vertical);
    dialog_ex_set_text(dialog_ex, message->dialog_text, message->dialog_text_x, message->dialog_text_y,
        message->dialog_text_horizontal, message->dialog_text_vertical);
    // The position comes before the icon here, the reverse of dialog_message_set_icon().
    dialog_ex_set_icon(dialog_ex, message->icon_x, message->icon_y, message->icon);
    dialog_ex_set_left_button_text(dialog_ex, message->left_button_text);
    dialog_ex_set_center_button_text(dialog_ex, message->center_button_text);
    dialog_ex_set_right_button_text(dialog_ex, message->right_button_text);
    show_until_answered(dialog_ex_get_view(dialog_ex), &wait, message_back);
    dialog_ex_free(dialog_ex);
    zarn_event_flag_free(wait.done);
    return wait.result;
}
