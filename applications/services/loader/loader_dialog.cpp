// Loader error dialogs: the dialog for each failed start, shown with a dialog view in a view holder.
#include "loader_dialog.h"

#include "applications/services/gui/modules/dialog_ex.h"
#include "applications/services/storage/storage.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "zarn/core/record.h"

#include <cstring>

namespace {

// The maker's help pages; the error code follows the slash.
constexpr const char* kHelpLink = "korvex.dev/err/";

struct LoaderError {
    const char* error;
    const char* description;
    const char* url;
    const Icon* icon;
};

// Their icons are not among the firmware's assets: the dialogs show no picture.
constexpr LoaderError err_app_not_found = {"App Not Found", "Update firmware or app", "err_01", nullptr};
constexpr LoaderError err_invalid_flie = {"Invalid File", "Update the app", "err_02", nullptr};
constexpr LoaderError err_invalid_manifest = {"Invalid Manifest", "Update firmware or app", "err_03", nullptr};
constexpr LoaderError err_missing_imports = {"Missing Imports", "Update firmware", "err_04", nullptr};
constexpr LoaderError err_hw_target_mismatch = {"HW Target\nMismatch", "App not supported", "err_05", nullptr};
constexpr LoaderError err_outdated_app = {"Outdated App", "Update the app", "err_06", nullptr};
constexpr LoaderError err_outdated_firmware = {"Outdated\nFirmware", "Update firmware", "err_07", nullptr};

LoaderDialog dialog_from_error(const LoaderError& error) {
    LoaderDialog dialog{};
    dialog.header = {std::string("Error: ") + error.error, 64, 0, AlignCenter, AlignTop};
    dialog.text = {std::string(error.description) + "\nLearn more:\n" + kHelpLink + error.url, 0, 63, AlignLeft,
        AlignBottom};
    dialog.icon = error.icon;
    dialog.icon_x = 103;
    dialog.icon_y = 39;
    return dialog;
}

LoaderDialog dialog_for_shortcut(bool sd_card_ok) {
    LoaderDialog dialog{};
    dialog.header = {sd_card_ok ? "Update needed" : "SD card needed", 64, 3, AlignCenter, AlignTop};
    dialog.text = {sd_card_ok ? "Update firmware\nto run this app" : "Install SD card\nto run this app", 3, 26,
        AlignLeft, AlignTop};
    dialog.icon_x = 83;
    dialog.icon_y = 22;
    return dialog;
}

LoaderDialog dialog_out_of_memory() {
    LoaderDialog dialog{};
    dialog.header = {"Error: Out of Memory", 64, 0, AlignCenter, AlignTop};
    dialog.text = {"Not enough RAM to run the\napp. Please reboot the device", 64, 13, AlignCenter, AlignTop};
    dialog.right_button = "Reboot";
    return dialog;
}

void replace_first(std::string& text, const char* needle, const char* replacement) {
    const size_t at = text.find(needle);
    if(at != std::string::npos) text.replace(at, strlen(needle), replacement);
}

LoaderDialog dialog_unknown_error(const char* error_text) {
    std::string text = error_text ? error_text : "";
    replace_first(text, "/ext/apps/", "");
    replace_first(text, ", ", "\n");
    replace_first(text, ": ", "\n");
    LoaderDialog dialog{};
    dialog.header = {"Error", 64, 0, AlignCenter, AlignTop};
    dialog.text = {text, 64, 35, AlignCenter, AlignCenter};
    return dialog;
}

std::optional<LoaderDialog> dialog_for_internal_error(LoaderStatusError detail, const char* error_text) {
    switch(detail) {
    case LoaderStatusErrorInvalidFile:
        return dialog_from_error(err_invalid_flie);
    case LoaderStatusErrorInvalidManifest:
        return dialog_from_error(err_invalid_manifest);
    case LoaderStatusErrorMissingImports:
        return dialog_from_error(err_missing_imports);
    case LoaderStatusErrorHWMismatch:
        return dialog_from_error(err_hw_target_mismatch);
    case LoaderStatusErrorOutdatedApp:
        return dialog_from_error(err_outdated_app);
    case LoaderStatusErrorOutdatedFirmware:
        return dialog_from_error(err_outdated_firmware);
    case LoaderStatusErrorOutOfMemory:
        return dialog_out_of_memory();
    case LoaderStatusErrorUnknown:
        break;
    }
    return dialog_unknown_error(error_text);
}

struct DialogWait {
    ZarnEventFlag* done;
    LoaderDialogButton button;
};

void dialog_result(DialogExResult result, void* context) {
    DialogWait* wait = static_cast<DialogWait*>(context);
    switch(result) {
    case DialogExResultLeft:
        wait->button = LoaderDialogButton::Left;
        break;
    case DialogExResultCenter:
        wait->button = LoaderDialogButton::Center;
        break;
    case DialogExResultRight:
        wait->button = LoaderDialogButton::Right;
        break;
    default:
        return;
    }
    zarn_event_flag_set(wait->done, 1);
}

void dialog_back(void* context) {
    DialogWait* wait = static_cast<DialogWait*>(context);
    wait->button = LoaderDialogButton::Back;
    zarn_event_flag_set(wait->done, 1);
}

bool sd_card_ok() {
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    const bool ok = storage_sd_status(storage) == FSE_OK;
    zarn_record_close(RECORD_STORAGE);
    return ok;
}

} // namespace

std::optional<LoaderDialog> loader_dialog_for_status(
    LoaderMessageLoaderStatusResult status, const char* error_text, bool shortcut, bool sd_card_ok) {
    switch(status.value) {
    case LoaderStatusErrorUnknownApp:
        return shortcut ? dialog_for_shortcut(sd_card_ok) : dialog_from_error(err_app_not_found);
    case LoaderStatusErrorInternal:
        return dialog_for_internal_error(LoaderStatusError(status.error), error_text);
    default:
        return std::nullopt;
    }
}

LoaderDialogButton loader_dialog_show(Gui* gui, const LoaderDialog& dialog) {
    DialogWait wait{zarn_event_flag_alloc(), LoaderDialogButton::Back};
    DialogEx* dialog_ex = dialog_ex_alloc();
    dialog_ex_set_context(dialog_ex, &wait);
    dialog_ex_set_result_callback(dialog_ex, dialog_result);
    const LoaderDialogText& header = dialog.header;
    dialog_ex_set_header(dialog_ex, header.text.c_str(), header.x, header.y, header.horizontal, header.vertical);
    const LoaderDialogText& text = dialog.text;
    dialog_ex_set_text(dialog_ex, text.text.c_str(), text.x, text.y, text.horizontal, text.vertical);
    dialog_ex_set_icon(dialog_ex, dialog.icon_x, dialog.icon_y, dialog.icon);
    dialog_ex_set_right_button_text(dialog_ex, dialog.right_button.c_str());

    ViewHolder* view_holder = view_holder_alloc();
    view_holder_attach_to_gui(view_holder, gui);
    view_holder_set_back_callback(view_holder, dialog_back, &wait);
    view_holder_set_view(view_holder, dialog_ex_get_view(dialog_ex));
    zarn_event_flag_wait(wait.done, 1, ZarnFlagWaitAny, ZarnWaitForever);
    view_holder_set_view(view_holder, nullptr);
    view_holder_free(view_holder);
    dialog_ex_free(dialog_ex);
    zarn_event_flag_free(wait.done);
    return wait.button;
}

std::optional<LoaderDialog> loader_dialog_for_start(
    Loader* loader, LoaderMessageLoaderStatusResult status, const char* name, const ZarnString* error_message) {
    const bool shortcut = status.value == LoaderStatusErrorUnknownApp && loader_find_external_path(loader->tables, name) != nullptr;
    return loader_dialog_for_status(
        status, error_message ? zarn_string_get_cstr(error_message) : nullptr, shortcut, shortcut && sd_card_ok());
}

void loader_show_gui_error(
    Loader* loader, LoaderMessageLoaderStatusResult status, const char* name, const ZarnString* error_message) {
    const std::optional<LoaderDialog> dialog = loader_dialog_for_start(loader, status, name, error_message);
    if(!dialog) return;
    const LoaderDialogButton button = loader_dialog_show(loader->gui, *dialog);
    if(status.value == LoaderStatusErrorInternal && status.error == LoaderStatusErrorOutOfMemory &&
        button == LoaderDialogButton::Right) {
        zarn_hal_power_reset();
    }
}
