// Loader error dialogs: what a failed start shows, and showing it from the calling thread.
#pragma once

#include <optional>
#include <string>

#include "loader_i.h"

struct LoaderDialogText {
    std::string text;
    uint8_t x;
    uint8_t y;
    Align horizontal;
    Align vertical;
};

struct LoaderDialog {
    LoaderDialogText header;
    LoaderDialogText text;
    const Icon* icon;
    uint8_t icon_x;
    uint8_t icon_y;
    // Empty: no button.
    std::string right_button;
};

enum class LoaderDialogButton {
    Back,
    Left,
    Center,
    Right,
};

// The dialog for a start outcome; nothing for a success or a refusal while an application runs.
// `shortcut` is true when `name` is the label of an external shortcut, `sd_card_ok` whether the card
// is usable (only read for a shortcut).
std::optional<LoaderDialog> loader_dialog_for_status(
    LoaderMessageLoaderStatusResult status, const char* error_text, bool shortcut, bool sd_card_ok);

// As loader_dialog_for_status, for a start of `name` by this loader: tells shortcut labels and
// reads the card's state.
std::optional<LoaderDialog> loader_dialog_for_start(
    Loader* loader, LoaderMessageLoaderStatusResult status, const char* name, const ZarnString* error_message);

// Shows the dialog through the dialogs service until a button or Back is pressed; not from the GUI
// thread.
LoaderDialogButton loader_dialog_show(const LoaderDialog& dialog);
