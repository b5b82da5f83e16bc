// Dialogs service internals: the request queue and the message that carries one request.
#pragma once

#include "dialogs.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/message_queue.h"

// Defines what passes between a calling thread and the dialogs service: a queue of small messages
// that point at the request, the result slot and the flag that wakes the caller. The command
// decides which member of the request union and of the result union is valid.
struct DialogsApp {
    ZarnMessageQueue* message_queue;
};

typedef enum {
    DialogsAppCommandFileBrowser = 0,
    DialogsAppCommandDialog = 1,
} DialogsAppCommand;

typedef struct {
    const char* extension;
    bool skip_assets;
    bool hide_ext;
    bool hide_dot_files;
    const Icon* file_icon;
    ZarnString* result_path;
    ZarnString* preselected_filename;
    FileBrowserLoadItemCallback item_callback;
    void* item_callback_context;
    const char* base_path;
} DialogsAppMessageDataFileBrowser;

typedef struct {
    const DialogMessage* message;
} DialogsAppMessageDataDialog;

typedef union {
    DialogsAppMessageDataFileBrowser file_browser;
    DialogsAppMessageDataDialog dialog;
} DialogsAppData;

typedef union {
    bool bool_value;
    DialogMessageButton dialog_value;
} DialogsAppReturn;

typedef struct {
    // Created and freed by the caller; setting it ends the caller's wait, so return_data must be
    // written first.
    ZarnEventFlag* lock;
    DialogsAppCommand command;
    DialogsAppData* data;
    DialogsAppReturn* return_data;
} DialogsAppMessage;

// Run by the service thread; each blocks until the user answers.
bool dialogs_app_process_module_file_browser(const DialogsAppMessageDataFileBrowser* data);
DialogMessageButton dialogs_app_process_module_message(const DialogsAppMessageDataDialog* data);
