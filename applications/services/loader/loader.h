// Loader service: the one place where applications are started, one at a time in their own thread.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "zarn/core/pubsub.h"
#include "zarn/core/thread.h"
#include "zarn/core/zarn_string.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOADER "loader"

typedef struct Loader Loader;

typedef enum {
    LoaderStatusOk = 0,
    // An application runs or the loader is locked.
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorUnknownApp = 2,
    LoaderStatusErrorInternal = 3,
} LoaderStatus;

// Detail of an internal error, chooses the error dialog.
typedef enum {
    LoaderStatusErrorUnknown = 0,
    LoaderStatusErrorInvalidFile = 1,
    LoaderStatusErrorInvalidManifest = 2,
    LoaderStatusErrorMissingImports = 3,
    LoaderStatusErrorHWMismatch = 4,
    LoaderStatusErrorOutdatedApp = 5,
    LoaderStatusErrorOutOfMemory = 6,
    LoaderStatusErrorOutdatedFirmware = 7,
} LoaderStatusError;

typedef enum {
    LoaderEventTypeApplicationBeforeLoad = 0,
    LoaderEventTypeApplicationLoadFailed = 1,
    LoaderEventTypeApplicationStopped = 2,
    LoaderEventTypeNoMoreAppsInQueue = 3,
} LoaderEventType;

typedef struct {
    LoaderEventType type;
} LoaderEvent;

typedef enum {
    LoaderDeferredLaunchFlagNone = 0,
    // Show the error dialog if the deferred launch fails.
    LoaderDeferredLaunchFlagGui = (1 << 1),
} LoaderDeferredLaunchFlag;

// Starts `name` (application name, appid, external shortcut label, "Apps" or package path) with
// `args` (may be NULL). `error_message` (may be NULL) receives the outcome text.
ZARN_WARN_UNUSED LoaderStatus loader_start(Loader* loader, const char* name, const char* args, ZarnString* error_message);

// As loader_start, then shows the error dialog for a failure in the caller's thread.
LoaderStatus loader_start_with_gui_error(Loader* loader, const char* name, const char* args);

// Queues the start and returns at once; the loader shows any error dialog itself.
void loader_start_detached_with_gui_error(Loader* loader, const char* name, const char* args);

// True if nothing ran and the loader is now locked against starts.
ZARN_WARN_UNUSED bool loader_lock(Loader* loader);

// The loader must be locked.
void loader_unlock(Loader* loader);

// True while an application runs or the loader is locked.
bool loader_is_locked(Loader* loader);

// Opens the main menu unless it is open.
void loader_show_menu(Loader* loader);

// The channel of LoaderEvent.
ZarnPubSub* loader_get_pubsub(Loader* loader);

// Gives `thread` the name, stack size and entry of the firmware's archive application, which the
// desktop runs in a thread of its own so that it can start applications through the loader;
// false when the firmware has none.
bool loader_prepare_archive_thread(Loader* loader, ZarnThread* thread);

// The running application's answer to the signal; false when nothing runs or the loader is locked.
bool loader_signal(Loader* loader, uint32_t signal, void* arg);

// True and the running application's thread name.
ZARN_WARN_UNUSED bool loader_get_application_name(Loader* loader, ZarnString* name);

// True and the name or path the running application was started with.
ZARN_WARN_UNUSED bool loader_get_application_launch_path(Loader* loader, ZarnString* path);

// Queues a launch for after the current application ends; at most 4 wait at once.
void loader_enqueue_launch(Loader* loader, const char* name, const char* args, LoaderDeferredLaunchFlag flags);

// Discards every queued launch.
void loader_clear_launch_queue(Loader* loader);

// Service thread "LoaderSrv".
int32_t loader_srv(void* p);

// On-start hook: registers the "loader" command.
void loader_on_system_start(void);

#ifdef __cplusplus
}
#endif
