// Loader error dialogs: the dialog for each failed start, shown through the dialogs service.
#include "loader_dialog.h"

#include "applications/services/dialogs/dialogs.h"
#include "applications/services/storage/storage.h"
#include "assets/assets_icons.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "zarn/core/record.h"

#include <cstring>

namespace {

// The maker's help pages; the error code follows the slash.
constexpr const char* kHelpLink = "korvex.dev/err/";

// A failure with a fixed cause. `error` follows "Error: " in the header and carries its own line
// break where it has one; `url` is just the part appended to kHelpLink, not a full link.
struct LoaderError {
    const char* error;
    const char* description;
    const char* url;
    const Icon* icon;
};

constexpr LoaderError err_app_not_found = {"App Not Found", "Update firmware or app", "err_01", &I_err_01};
constexpr LoaderError err_invalid_flie = {"Invalid File", "Update the app", "err_02", &I_err_02};
constexpr LoaderError err_invalid_manifest = {"Invalid Manifest", "Update firmware or app", "err_03", &I_err_03};
constexpr LoaderError err_missing_imports = {"Missing Imports", "Update firmware", "err_04", &I_err_04};
constexpr LoaderError err_hw_target_mismatch = {"HW Target\nMismatch", "App not supported", "err_05", &I_err_05};
constexpr LoaderError err_outdated_app = {"Outdated App", "Update the app", "err_06", &I_err_06};
constexpr LoaderError err_outdated_firmware = {"Outdated\nFirmware", "Update firmware", "err_07", &I_err_07};

// Joins the entry into display text. The header hangs from y 0, centred on x 64. The body is
// anchored by its bottom edge at y 63 and holds the advice, "Learn more:" and the link with the
// error's code.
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

// For a shortcut label whose package was not found. With a usable card the package itself is
// absent, so the advice is a firmware update; otherwise the card is asked for. A picture 45 wide
// and 42 high placed at 83, 22 ends at 83 + 45 = 128 and 22 + 42 = 64.
LoaderDialog dialog_for_shortcut(bool sd_card_ok) {
    LoaderDialog dialog{};
    dialog.header = {sd_card_ok ? "Update needed" : "SD card needed", 64, 3, AlignCenter, AlignTop};
    dialog.text = {sd_card_ok ? "Update firmware\nto run this app" : "Install SD card\nto run this app", 3, 26,
        AlignLeft, AlignTop};
    dialog.icon = &I_WarningTambyFlip_45x42;
    dialog.icon_x = 83;
    dialog.icon_y = 22;
    return dialog;
}

// The icon stays null from the empty initialiser. loader_show_gui_error resets the device when the
// right button is chosen here, so the label and that check belong together.
LoaderDialog dialog_out_of_memory() {
    LoaderDialog dialog{};
    dialog.header = {"Error: Out of Memory", 64, 0, AlignCenter, AlignTop};
    dialog.text = {"Not enough RAM to run the\napp. Please reboot the device", 64, 13, AlignCenter, AlignTop};
    dialog.right_button = "Reboot";
    return dialog;
}

// Changes the first match and leaves later ones; a text without `needle` stays as it is.
void replace_first(std::string& text, const char* needle, const char* replacement) {
    const size_t at = text.find(needle);
    if(at != std::string::npos) text.replace(at, strlen(needle), replacement);
}

// Breaks a one-line error text into short lines. "Preload failed, /ext/apps/a.fap: Invalid file"
// loses the folder, then becomes the three lines "Preload failed", "a.fap" and "Invalid file".
LoaderDialog dialog_unknown_error(const char* error_text) {
    // A std::string cannot be built from null, so a missing text becomes an empty body.
    std::string text = error_text ? error_text : "";
    replace_first(text, "/ext/apps/", "");
    replace_first(text, ", ", "\n");
    replace_first(text, ": ", "\n");
    LoaderDialog dialog{};
    dialog.header = {"Error", 64, 0, AlignCenter, AlignTop};
    dialog.text = {text, 64, 35, AlignCenter, AlignCenter};
    return dialog;
}

// There is no default case: LoaderStatusErrorUnknown leaves the switch, and so does a value that
// matches no case. Both show the raw error text.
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

bool sd_card_ok() {
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    const bool ok = storage_sd_status(storage) == FSE_OK;
    zarn_record_close(RECORD_STORAGE);
    return ok;
}

} // namespace

// The parameter sd_card_ok hides the helper function of that name in here, so the result depends
// on the arguments alone and no service is opened.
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

LoaderDialogButton loader_dialog_show(const LoaderDialog& dialog) {
    DialogMessage* message = dialog_message_alloc();
    const LoaderDialogText& header = dialog.header;
    dialog_message_set_header(message, header.text.c_str(), header.x, header.y, header.horizontal, header.vertical);
    const LoaderDialogText& text = dialog.text;
    dialog_message_set_text(message, text.text.c_str(), text.x, text.y, text.horizontal, text.vertical);
    dialog_message_set_icon(message, dialog.icon, dialog.icon_x, dialog.icon_y);
    dialog_message_set_buttons(
        message, nullptr, nullptr, dialog.right_button.empty() ? nullptr : dialog.right_button.c_str());
    DialogsApp* dialogs = static_cast<DialogsApp*>(zarn_record_open(RECORD_DIALOGS));
    // Blocks the calling thread until the user answers; the message is freed after that, not
    // before, because it is what the service is showing.
    const DialogMessageButton button = dialog_message_show(dialogs, message);
    zarn_record_close(RECORD_DIALOGS);
    dialog_message_free(message);
    switch(button) {
    case DialogMessageButtonLeft:
        return LoaderDialogButton::Left;
    case DialogMessageButtonCenter:
        return LoaderDialogButton::Center;
    case DialogMessageButtonRight:
        return LoaderDialogButton::Right;
    case DialogMessageButtonBack:
        break;
    }
    return LoaderDialogButton::Back;
}

std::optional<LoaderDialog> loader_dialog_for_start(
    Loader* loader, LoaderMessageLoaderStatusResult status, const char* name, const ZarnString* error_message) {
    // An unknown application that has a shortcut label means the label matched but no file was
    // found at its package path.
    const bool shortcut = status.value == LoaderStatusErrorUnknownApp && loader_find_external_path(loader->tables, name) != nullptr;
    // The `&&` keeps the storage service closed unless a shortcut failed.
    return loader_dialog_for_status(
        status, error_message ? zarn_string_get_cstr(error_message) : nullptr, shortcut, shortcut && sd_card_ok());
}

void loader_show_gui_error(
    Loader* loader, LoaderMessageLoaderStatusResult status, const char* name, const ZarnString* error_message) {
    const std::optional<LoaderDialog> dialog = loader_dialog_for_start(loader, status, name, error_message);
    if(!dialog) return;
    const LoaderDialogButton button = loader_dialog_show(*dialog);
    // The detail is read together with LoaderStatusErrorInternal, so both fields are tested before
    // the reset.
    if(status.value == LoaderStatusErrorInternal && status.error == LoaderStatusErrorOutOfMemory &&
        button == LoaderDialogButton::Right) {
        zarn_hal_power_reset();
    }
}
