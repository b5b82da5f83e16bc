// Loader internals: the service state, its messages and the application tables it searches.
#pragma once

#include <cstddef>

#include "applications/applications.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/loading.h"
#include "applications/services/gui/view_holder.h"
#include "lib/korvex_application/korvex_application.h"
#include "loader.h"
#include "loader_queue.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/thread.h"

struct LoaderMenu;
struct LoaderApplications;

// Where the loader finds what it starts. The firmware's tables are the default; a test service
// passes its own as the thread context.
struct LoaderTables {
    const KorvexInternalApplication* settings_apps;
    size_t settings_apps_count;
    const KorvexInternalApplication* system_apps;
    size_t system_apps_count;
    const KorvexInternalApplication* debug_apps;
    size_t debug_apps_count;
    // Main-menu applications.
    const KorvexInternalApplication* menu_apps;
    size_t menu_apps_count;
    const KorvexExternalApplication* external_apps;
    size_t external_apps_count;
    void (*run_on_system_start_hooks)(void);
    const char* autorun_app_name;
    // The file manager, run outside the loader; may be null.
    const KorvexInternalApplication* archive;
};

const LoaderTables* loader_firmware_tables(void);

// The package path of the external shortcut labelled `label`, or null.
const char* loader_find_external_path(const LoaderTables* tables, const char* label);

// `thread` holds this while the loader is locked.
#define LOADER_MAGIC_THREAD_VALUE reinterpret_cast<ZarnThread*>(uintptr_t(0xDEADBEEF))

struct LoaderAppData {
    // The running application's name from its table entry: its thread may be gone before the
    // loader hears that it ended.
    const char* name;
    ZarnString* launch_path;
    char* args;
    ZarnThread* thread;
    // The loader holds the deep-sleep block for this application.
    bool insomniac;
    // The loaded package of an external application (it owns `thread`), or null.
    KorvexApplication* kap;
};

struct Loader {
    ZarnPubSub* pubsub;
    ZarnMessageQueue* queue;
    LoaderMenu* loader_menu;
    LoaderApplications* loader_applications;
    LoaderAppData app;
    LoaderLaunchQueue launch_queue;
    Gui* gui;
    ViewHolder* view_holder;
    Loading* loading;
    const LoaderTables* tables;
};

typedef enum {
    LoaderMessageTypeStartByName = 0,
    LoaderMessageTypeAppClosed = 1,
    LoaderMessageTypeShowMenu = 2,
    LoaderMessageTypeMenuClosed = 3,
    LoaderMessageTypeApplicationsClosed = 4,
    LoaderMessageTypeLock = 5,
    LoaderMessageTypeUnlock = 6,
    LoaderMessageTypeIsLocked = 7,
    LoaderMessageTypeStartByNameDetachedWithGuiError = 8,
    LoaderMessageTypeSignal = 9,
    LoaderMessageTypeGetApplicationName = 10,
    LoaderMessageTypeGetApplicationLaunchPath = 11,
    LoaderMessageTypeEnqueueLaunch = 12,
    LoaderMessageTypeClearLaunchQueue = 13,
} LoaderMessageType;

// Status and detail; carried as one 16-bit value (low byte status, high byte detail).
struct LoaderMessageLoaderStatusResult {
    uint8_t value;
    uint8_t error;
};

struct LoaderMessageBoolResult {
    bool value;
};

struct LoaderMessageStartByName {
    const char* name;
    const char* args;
    ZarnString* error_message;
};

// Borrowed texts: the loader thread keeps copies of its own, so they are not counted against the
// requester's heap.
struct LoaderMessageEnqueue {
    const char* name_or_path;
    const char* args;
    LoaderDeferredLaunchFlag flags;
};

struct LoaderMessageSignal {
    uint32_t signal;
    void* arg;
};

// Copied by value through the queue.
struct LoaderMessage {
    // The requester waits for bit 0; null for asynchronous messages.
    ZarnEventFlag* api_lock;
    LoaderMessageType type;
    union {
        LoaderMessageStartByName start;
        LoaderMessageSignal signal;
        ZarnString* application_name;
        LoaderMessageEnqueue defer_start;
    };
    union {
        LoaderMessageLoaderStatusResult* status_value;
        LoaderMessageBoolResult* bool_value;
    };
};

// Posted by the application's state callback (scrubbing thread) and the menu threads.
void loader_post(Loader* loader, LoaderMessageType type);

// In the loader thread: tells the listeners that nothing more is starting, unless an application runs.
void loader_emit_queue_empty(Loader* loader);

// Shows the dialog for a failed start in the calling thread; nothing for other statuses.
void loader_show_gui_error(
    Loader* loader, LoaderMessageLoaderStatusResult status, const char* name, const ZarnString* error_message);
