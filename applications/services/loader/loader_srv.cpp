// Loader service thread: owns every application start, the running application's life and the
// deferred launches; all state changes happen here.
#include <cstdlib>
#include <cstring>

#include "applications/services/storage/storage.h"
#include "lib/korvex_application/firmware_api.h"
#include "lib/korvex_application/korvex_application.h"
#include "lib/toolbox/path.h"
#include "loader_i.h"
#include "loader_applications.h"
#include "loader_menu.h"
#include "targets/zarn_hal/zarn_hal_debug.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/record.h"

// Serves one message at a time from a queue, so the loader's state changes in a single thread. A
// start announces BeforeLoad, then looks for the name among internal applications, the "Apps"
// list, the shortcuts and the files in storage; an internal application gets a thread. When that
// thread stops, its state callback posts AppClosed, which makes the loader join it, release its
// resources and try the next deferred launch. The steps share `app.thread`: null when idle, a
// marker when locked, otherwise the running thread.
#define TAG "Loader"

namespace {

void loader_publish(Loader* loader, LoaderEventType type) {
    LoaderEvent event{type};
    zarn_pubsub_publish(loader->pubsub, &event);
}

// The lock marker is not a real thread, so code about to use `app.thread` as one, or to read the
// name or launch path, asks this first.
bool loader_app_running(const Loader* loader) {
    return loader->app.thread && loader->app.thread != LOADER_MAGIC_THREAD_VALUE;
}

const char* loader_app_name(const Loader* loader) {
    return loader->app.name;
}


// Just posts a message; the stopped thread is joined and freed later by loader_do_app_closed, in
// the loader thread.
void loader_thread_state_callback(ZarnThread* thread, ZarnThreadState state, void* context) {
    if(state == ZarnThreadStateStopped) loader_post(static_cast<Loader*>(context), LoaderMessageTypeAppClosed);
}

void loader_start_app_thread(Loader* loader, KorvexInternalApplicationFlag flags) {
    ZarnThread* thread = loader->app.thread;
    if(zarn_hal_rtc_get_heap_track_mode() != ZarnHalRtcHeapTrackModeNone) {
        zarn_thread_enable_heap_trace(thread);
    } else {
        zarn_thread_disable_heap_trace(thread);
    }
    // Applications not flagged as insomnia-safe keep deep sleep blocked while they run.
    // `insomniac` records the enter so that loader_do_app_closed makes exactly one matching exit.
    if(!(flags & KorvexInternalApplicationFlagInsomniaSafe)) {
        zarn_hal_power_insomnia_enter();
        loader->app.insomniac = true;
    }
    // Callback and context are set before the start; a very short application could otherwise stop
    // without the loader hearing of it.
    zarn_thread_set_state_callback(thread, loader_thread_state_callback);
    zarn_thread_set_state_context(thread, loader);
    zarn_thread_start(thread);
}

// Compares the whole text, case included, with the name and the appid; the first matching row
// wins, and an empty table gives null.
const KorvexInternalApplication* loader_find_in(
    const KorvexInternalApplication* table, size_t count, const char* name) {
    for(size_t i = 0; i < count; i++) {
        if(strcmp(name, table[i].name) == 0 || strcmp(name, table[i].appid) == 0) return &table[i];
    }
    return nullptr;
}

const KorvexInternalApplication* loader_find_internal(const LoaderTables* tables, const char* name) {
    const KorvexInternalApplication* app = loader_find_in(tables->settings_apps, tables->settings_apps_count, name);
    if(!app) app = loader_find_in(tables->system_apps, tables->system_apps_count, name);
    if(!app) app = loader_find_in(tables->debug_apps, tables->debug_apps_count, name);
    return app;
}

void loader_start_internal_app(Loader* loader, const KorvexInternalApplication* app, const char* args) {
    ZARN_LOG_I(TAG, "Starting %s", app->name);
    // The previous run's arguments must have been freed by now, or the pointer to them would be
    // lost.
    zarn_check(loader->app.args == nullptr);
    // Missing and empty arguments both reach the application as null. Others are copied, because
    // the request's text belongs to the sender while the application may read its own until
    // loader_do_app_closed frees it.
    if(args && args[0] != '\0') loader->app.args = strdup(args);
    loader->app.name = app->name;
    loader->app.thread = zarn_thread_alloc_ex(
        app->name, static_cast<uint32_t>(app->stack_size), app->app, loader->app.args);
    zarn_thread_set_appid(loader->app.thread, app->appid);
    loader_start_app_thread(loader, app->flags);
}

LoaderStatusError loader_preload_detail(KorvexApplicationPreloadStatus status) {
    switch(status) {
    case KorvexApplicationPreloadStatusInvalidFile:
        return LoaderStatusErrorInvalidFile;
    case KorvexApplicationPreloadStatusNotEnoughMemory:
        return LoaderStatusErrorOutOfMemory;
    case KorvexApplicationPreloadStatusInvalidManifest:
        return LoaderStatusErrorInvalidManifest;
    case KorvexApplicationPreloadStatusApiTooOld:
        return LoaderStatusErrorOutdatedApp;
    case KorvexApplicationPreloadStatusApiTooNew:
        return LoaderStatusErrorOutdatedFirmware;
    case KorvexApplicationPreloadStatusTargetMismatch:
        return LoaderStatusErrorHWMismatch;
    default:
        return LoaderStatusErrorUnknown;
    }
}

// Preloads and maps the package; a failure leaves the package to the caller to free.
LoaderMessageLoaderStatusResult loader_load_package(KorvexApplication* kap, const char* path, ZarnString* error_message) {
    const KorvexApplicationPreloadStatus preload = korvex_application_preload(kap, path);
    if(preload != KorvexApplicationPreloadStatusSuccess) {
        if(error_message) {
            zarn_string_printf(
                error_message, "Preload failed, %s: %s", path, korvex_application_preload_status_to_string(preload));
        }
        return {LoaderStatusErrorInternal, uint8_t(loader_preload_detail(preload))};
    }
    const KorvexApplicationLoadStatus load = korvex_application_map_to_memory(kap);
    if(load != KorvexApplicationLoadStatusSuccess) {
        if(error_message) {
            zarn_string_printf(error_message, "Load failed, %s: %s", path, korvex_application_load_status_to_string(load));
        }
        return {LoaderStatusErrorInternal,
            uint8_t(load == KorvexApplicationLoadStatusMissingImports ? LoaderStatusErrorMissingImports
                                                                      : LoaderStatusErrorUnknown)};
    }
    return {LoaderStatusOk, LoaderStatusErrorUnknown};
}

LoaderMessageLoaderStatusResult loader_start_external_app(
    Loader* loader, const char* path, const char* args, ZarnString* error_message) {
    ZARN_LOG_I(TAG, "Loading %s", path);
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    KorvexApplication* kap = korvex_application_alloc(storage, firmware_api_interface);
    zarn_record_close(RECORD_STORAGE);
    const uint32_t start = zarn_get_tick();
    LoaderMessageLoaderStatusResult result = loader_load_package(kap, path, error_message);
    if(result.value == LoaderStatusOk) {
        ZARN_LOG_I(TAG, "Loaded in %zums", size_t(zarn_get_tick() - start));
        if(korvex_application_is_plugin(kap)) {
            if(error_message) zarn_string_printf(error_message, "Plugin %s is not runnable", path);
            result = {LoaderStatusErrorInternal, LoaderStatusErrorUnknown};
        }
    }
    if(result.value != LoaderStatusOk) {
        korvex_application_free(kap);
        loader_publish(loader, LoaderEventTypeApplicationLoadFailed);
        return result;
    }
    loader->app.kap = kap;
    loader->app.name = korvex_application_get_manifest(kap)->name;
    loader->app.thread = korvex_application_alloc_thread(kap, args && args[0] != '\0' ? args : nullptr);
    ZarnString* appid = zarn_string_alloc();
    path_extract_filename_no_ext(path, appid);
    zarn_thread_set_appid(loader->app.thread, zarn_string_get_cstr(appid));
    zarn_string_free(appid);
    if(zarn_hal_debug_is_gdb_session_active()) {
        ZARN_LOG_W(TAG, "Triggering BP for debugger");
        zarn_hal_debug_breakpoint();
    }
    loader_start_app_thread(loader, KorvexInternalApplicationFlagDefault);
    if(error_message) zarn_string_set_str(error_message, "App started");
    return result;
}

bool loader_file_exists(const char* path) {
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    zarn_record_close(RECORD_STORAGE);
    return exists;
}

LoaderMessageLoaderStatusResult loader_resolve_and_start(
    Loader* loader, const char* name, const char* args, ZarnString* error_message, const char** used) {
    *used = name;
    if(loader->app.thread == LOADER_MAGIC_THREAD_VALUE) {
        if(error_message) zarn_string_set_str(error_message, "Loader is locked");
        return {LoaderStatusErrorAppStarted, LoaderStatusErrorUnknown};
    }
    if(loader->app.thread) {
        if(error_message) {
            zarn_string_printf(
                error_message, "Loader is locked, please close the \"%s\" first", loader_app_name(loader));
        }
        return {LoaderStatusErrorAppStarted, LoaderStatusErrorUnknown};
    }
    if(const KorvexInternalApplication* app = loader_find_internal(loader->tables, name)) {
        loader_start_internal_app(loader, app, args);
        if(error_message) zarn_string_set_str(error_message, "App started");
        return {LoaderStatusOk, LoaderStatusErrorUnknown};
    }
    if(strcmp(name, "Apps") == 0) {
        loader_applications_show(loader);
        return {LoaderStatusOk, LoaderStatusErrorUnknown};
    }
    if(const char* path = loader_find_external_path(loader->tables, name)) *used = path;
    if(loader_file_exists(*used)) return loader_start_external_app(loader, *used, args, error_message);
    if(error_message) zarn_string_printf(error_message, "Application \"%s\" not found", name);
    return {LoaderStatusErrorUnknownApp, LoaderStatusErrorUnknown};
}

LoaderMessageLoaderStatusResult loader_do_start_by_name(
    Loader* loader, const char* name, const char* args, ZarnString* error_message) {
    // The "Apps" branch writes no text of its own, so this preset is what its requester gets.
    if(error_message) zarn_string_set_str(error_message, "App started");
    // Sent before the outcome is known, so refused and failed starts announce it too.
    loader_publish(loader, LoaderEventTypeApplicationBeforeLoad);
    const char* used = name;
    LoaderMessageLoaderStatusResult result = loader_resolve_and_start(loader, name, args, error_message, &used);
    if(result.value != LoaderStatusOk) {
        if(error_message) {
            ZARN_LOG_E(TAG, "Status [%d]: %s", result.value, zarn_string_get_cstr(error_message));
        } else {
            ZARN_LOG_E(TAG, "Status [%d]", result.value);
        }
    } else if(loader_app_running(loader)) {
        // Only a started application owns a launch path: it is freed when the application ends.
        loader->app.launch_path = zarn_string_alloc_set_str(used);
    }
    return result;
}

// Starts with an error text of its own and shows the error dialog in the loader thread.
LoaderMessageLoaderStatusResult loader_start_with_dialog(Loader* loader, const char* name, const char* args) {
    ZarnString* error_message = zarn_string_alloc();
    LoaderMessageLoaderStatusResult result = loader_do_start_by_name(loader, name, args, error_message);
    loader_show_gui_error(loader, result, name, error_message);
    zarn_string_free(error_message);
    return result;
}

void loader_loading_show(Loader* loader) {
    view_holder_set_view(loader->view_holder, loading_get_view(loader->loading));
    view_holder_send_to_front(loader->view_holder);
}

void loader_loading_hide(Loader* loader) {
    view_holder_set_view(loader->view_holder, nullptr);
}

// Tries queued records in turn until one start succeeds and leaves the rest queued: if A fails and
// B starts, C stays. When nothing could be started, the listeners are told that the queue is
// empty.
void loader_do_next_deferred_launch(Loader* loader) {
    LoaderDeferredLaunchRecord item;
    if(!loader_queue_pop(&loader->launch_queue, &item)) {
        loader_emit_queue_empty(loader);
        return;
    }
    loader_loading_show(loader);
    bool started = false;
    do {
        ZARN_LOG_I(TAG, "Deferred launch: %s", item.name_or_path);
        ZarnString* error_message = zarn_string_alloc();
        LoaderMessageLoaderStatusResult result =
            loader_do_start_by_name(loader, item.name_or_path, item.args, error_message);
        started = result.value == LoaderStatusOk;
        if(!started && (item.flags & LoaderDeferredLaunchFlagGui)) {
            loader_show_gui_error(loader, result, item.name_or_path, error_message);
        }
        zarn_string_free(error_message);
        // A started application works from copies of these texts, so the record is freed whatever
        // the outcome, but after the dialog has used the name.
        loader_queue_item_clear(&item);
    } while(!started && loader_queue_pop(&loader->launch_queue, &item));
    loader_loading_hide(loader);
    if(!started) loader_emit_queue_empty(loader);
}

void loader_do_app_closed(Loader* loader) {
    ZarnThread* thread = loader->app.thread;
    zarn_check(loader_app_running(loader));
    zarn_thread_join(thread);
    ZARN_LOG_I(TAG, "App returned: %li", static_cast<long>(zarn_thread_get_return_code(thread)));
    free(loader->app.args);
    loader->app.args = nullptr;
    if(loader->app.insomniac) {
        zarn_hal_power_insomnia_exit();
        loader->app.insomniac = false;
    }
    // A package owns its thread.
    if(loader->app.kap) {
        korvex_application_free(loader->app.kap);
        loader->app.kap = nullptr;
    } else {
        zarn_thread_free(thread);
    }
    loader->app.thread = nullptr;
    loader->app.name = nullptr;
    zarn_string_free(loader->app.launch_path);
    loader->app.launch_path = nullptr;
    ZARN_LOG_I(TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    loader_publish(loader, LoaderEventTypeApplicationStopped);
    loader_do_next_deferred_launch(loader);
}

// Fails while an application runs and also when the lock is already held, since both leave a
// non-null thread; the lock does not nest.
bool loader_do_lock(Loader* loader) {
    if(loader->app.thread) return false;
    loader->app.thread = LOADER_MAGIC_THREAD_VALUE;
    return true;
}

// The check demands a held lock, which also keeps a running application's thread pointer from
// being overwritten.
void loader_do_unlock(Loader* loader) {
    zarn_check(loader->app.thread == LOADER_MAGIC_THREAD_VALUE);
    loader->app.thread = nullptr;
}

bool loader_do_signal(Loader* loader, uint32_t signal, void* arg) {
    return loader_app_running(loader) && zarn_thread_signal(loader->app.thread, signal, arg);
}

bool loader_do_get_name(Loader* loader, ZarnString* name) {
    if(!loader_app_running(loader)) return false;
    zarn_string_set_str(name, loader_app_name(loader));
    return true;
}

bool loader_do_get_launch_path(Loader* loader, ZarnString* path) {
    if(!loader_app_running(loader)) return false;
    zarn_string_set(path, loader->app.launch_path);
    return true;
}

// Carries one request through to its end before the next is read. Results go through pointers
// supplied by the requester, so they must stay valid until the event flag is set.
void loader_handle_message(Loader* loader, LoaderMessage& message) {
    switch(message.type) {
    case LoaderMessageTypeStartByName: {
        const LoaderMessageStartByName& start = message.start;
        *message.status_value = loader_do_start_by_name(loader, start.name, start.args, start.error_message);
        // The start announced BeforeLoad, so a failure has to be followed by word that nothing is
        // coming.
        if(message.status_value->value != LoaderStatusOk) loader_emit_queue_empty(loader);
        break;
    }
    case LoaderMessageTypeStartByNameDetachedWithGuiError: {
        LoaderMessageStartByName& start = message.start;
        if(loader_start_with_dialog(loader, start.name, start.args).value != LoaderStatusOk) {
            loader_emit_queue_empty(loader);
        }
        // This message brings heap copies, freed here once the start and its dialog have used
        // them; a null `args` does no harm to free.
        free(const_cast<char*>(start.name));
        free(const_cast<char*>(start.args));
        break;
    }
    case LoaderMessageTypeAppClosed:
        loader_do_app_closed(loader);
        break;
    case LoaderMessageTypeShowMenu:
        loader_menu_show(loader);
        break;
    case LoaderMessageTypeMenuClosed:
        loader_menu_closed(loader);
        break;
    case LoaderMessageTypeApplicationsClosed:
        loader_applications_closed(loader);
        break;
    case LoaderMessageTypeLock:
        message.bool_value->value = loader_do_lock(loader);
        break;
    case LoaderMessageTypeUnlock:
        loader_do_unlock(loader);
        break;
    case LoaderMessageTypeIsLocked:
        message.bool_value->value = loader->app.thread != nullptr;
        break;
    case LoaderMessageTypeSignal:
        message.bool_value->value = loader_do_signal(loader, message.signal.signal, message.signal.arg);
        break;
    case LoaderMessageTypeGetApplicationName:
        message.bool_value->value = loader_do_get_name(loader, message.application_name);
        break;
    case LoaderMessageTypeGetApplicationLaunchPath:
        message.bool_value->value = loader_do_get_launch_path(loader, message.application_name);
        break;
    case LoaderMessageTypeEnqueueLaunch: {
        const LoaderMessageEnqueue& launch = message.defer_start;
        const LoaderDeferredLaunchRecord item = loader_queue_item_make(launch.name_or_path, launch.args, launch.flags);
        loader_queue_push(&loader->launch_queue, &item);
        break;
    }
    case LoaderMessageTypeClearLaunchQueue:
        loader_queue_clear(&loader->launch_queue);
        break;
    }
    // Stays last: once the bit is set the requester may go on and its result variables may vanish,
    // so they must be written before.
    if(message.api_lock) zarn_event_flag_set(message.api_lock, 1);
}

Loader* loader_alloc(const LoaderTables* tables) {
    // The empty braces zero the object, which means no application, no open menu and an empty
    // launch queue.
    Loader* loader = new Loader{};
    loader->pubsub = zarn_pubsub_alloc();
    // Holds one message; while this thread is busy, for example showing a dialog, a second waiting
    // request finds the queue full.
    loader->queue = zarn_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    loader->view_holder = view_holder_alloc();
    view_holder_attach_to_gui(loader->view_holder, loader->gui);
    loader->loading = loading_alloc();
    loader->tables = tables;
    return loader;
}

void loader_run_autorun(Loader* loader) {
    const char* name = loader->tables->autorun_app_name;
    if(zarn_hal_rtc_get_boot_mode() != ZarnHalRtcBootModeNormal || !name || name[0] == '\0') return;
    ZARN_LOG_I(TAG, "Starting autorun app: %s", name);
    // There is no requester to hand an error text to; a failure shows up in the log and as the
    // queue-empty event.
    if(loader_do_start_by_name(loader, name, nullptr, nullptr).value != LoaderStatusOk) {
        loader_emit_queue_empty(loader);
    }
}

} // namespace

// The lock marker counts as "no application": a start refused while locked must still let the
// listeners that saw its BeforeLoad know that nothing is coming.
void loader_emit_queue_empty(Loader* loader) {
    if(loader_app_running(loader)) return;
    ZARN_LOG_I(TAG, "Launch queue empty");
    loader_publish(loader, LoaderEventTypeNoMoreAppsInQueue);
}

int32_t loader_srv(void* p) {
    const LoaderTables* tables = p ? static_cast<const LoaderTables*>(p) : loader_firmware_tables();
    Loader* loader = loader_alloc(tables);
    // Created before the hooks and the autorun start, so code they run can already open the
    // record.
    zarn_record_create(RECORD_LOADER, loader);

    // Hooks run in this thread before the message loop, so one that waited for the loader to
    // answer a queued request would wait forever.
    tables->run_on_system_start_hooks();
    loader_run_autorun(loader);

    for(;;) {
        LoaderMessage message;
        zarn_check(zarn_message_queue_get(loader->queue, &message, ZarnWaitForever) == ZarnStatusOk);
        loader_handle_message(loader, message);
    }
}
