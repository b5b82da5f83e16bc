// Dialogs service: modal file pickers and message boxes for any thread, shown full screen until the
// user answers.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/canvas.h"
#include "applications/services/gui/icon.h"
#include "applications/services/gui/modules/file_browser.h"
#include "zarn/core/zarn_string.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DIALOGS "dialogs"

typedef struct DialogsApp DialogsApp;

int32_t dialogs_srv(void* p);

typedef struct {
    const char* extension;
    const char* base_path;
    bool skip_assets;
    bool hide_dot_files;
    const Icon* icon;
    bool hide_ext;
    FileBrowserLoadItemCallback item_loader_callback;
    void* item_loader_context;
} DialogsFileBrowserOptions;

// `extension` and `icon`; no base path; assets folders, dot files and extensions hidden; no item loader.
void dialog_file_browser_set_basic_options(DialogsFileBrowserOptions* options, const char* extension, const Icon* icon);

// Lets the user pick a file, starting at `path` (a folder, or a file to select). True: `result_path`
// holds the chosen file; false: the user backed out. Application-path aliases in `result_path`,
// `path` and the options' base path are resolved in place. `options` may be NULL: all files, assets
// folders, dot files and extensions hidden.
ZARN_WARN_UNUSED bool dialog_file_browser_show(
    DialogsApp* context, ZarnString* result_path, ZarnString* path, const DialogsFileBrowserOptions* options);

typedef enum {
    DialogMessageButtonBack = 0,
    DialogMessageButtonLeft = 1,
    DialogMessageButtonCenter = 2,
    DialogMessageButtonRight = 3,
} DialogMessageButton;

// Texts are borrowed and must outlive the shown message; NULL means none.
typedef struct {
    const char* header_text;
    uint8_t header_text_x;
    uint8_t header_text_y;
    Align header_horizontal;
    Align header_vertical;
    const char* dialog_text;
    uint8_t dialog_text_x;
    uint8_t dialog_text_y;
    Align dialog_text_horizontal;
    Align dialog_text_vertical;
    const Icon* icon;
    uint8_t icon_x;
    uint8_t icon_y;
    const char* left_button_text;
    const char* center_button_text;
    const char* right_button_text;
} DialogMessage;

// Zeroed: no texts, no icon, no buttons.
DialogMessage* dialog_message_alloc(void);
void dialog_message_free(DialogMessage* message);
void dialog_message_set_header(
    DialogMessage* message, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical);
void dialog_message_set_text(
    DialogMessage* message, const char* text, uint8_t x, uint8_t y, Align horizontal, Align vertical);
void dialog_message_set_icon(DialogMessage* message, const Icon* icon, uint8_t x, uint8_t y);
void dialog_message_set_buttons(DialogMessage* message, const char* left, const char* center, const char* right);

// Shows the message until a button or Back is pressed.
DialogMessageButton dialog_message_show(DialogsApp* context, const DialogMessage* message);

// A storage problem: `error_text` beside a card picture, with a "Back" button.
void dialog_message_show_storage_error(DialogsApp* context, const char* error_text);

#ifdef __cplusplus
}
#endif
