// Applications browser thread: picks packages and scripts in the applications folder, starts each
// through the loader and comes back to the list once the loader has nothing more to run.
#include "loader_applications.h"

#include <algorithm>
#include <cstring>

#include "applications/services/dialogs/dialogs.h"
#include "applications/services/gui/icon.h"
#include "applications/services/tamby/tamby.h"
#include "assets/assets_icons.h"
#include "lib/korvex_application/korvex_application.h"
#include "lib/toolbox/path.h"
#include "zarn/core/check.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/record.h"

struct LoaderApplications {
    Loader* loader;
    ZarnThread* thread;
};

namespace {

constexpr uint32_t kStackSize = 768;
constexpr const char* kAppsFolder = "/ext/apps";
constexpr const char* kAppsFilter = ".kap|.js";
constexpr const char* kScriptRunner = "JS Runner";
constexpr uint32_t kQueueEmptyFlag = 1 << 0;

bool is_script(const char* path) {
    const size_t length = strlen(path);
    return length >= 3 && strcasecmp(path + length - 3, ".js") == 0;
}

// Packages show their manifest's name and icon, scripts their file name and the script icon; a
// package that cannot be read shows its file name and the default icon.
bool item_callback(ZarnString* path, void* context, uint8_t** icon, ZarnString* item_name) {
    path_extract_filename(path, item_name, true);
    if(!is_script(zarn_string_get_cstr(path))) {
        Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
        memset(*icon, 0, FILE_BROWSER_ICON_SIZE);
        const bool loaded = korvex_application_load_name_and_icon(path, storage, icon, item_name);
        zarn_record_close(RECORD_STORAGE);
        const uint8_t* frame = *icon;
        return loaded && std::any_of(frame, frame + FILE_BROWSER_ICON_SIZE, [](uint8_t byte) { return byte != 0; });
    }
    const uint8_t* frame = icon_get_data(&I_js_script_10px);
    // A raw frame is the header byte and 10 rows of 2 bytes; a compressed one gives its payload size.
    const size_t size = frame[0] == 0 ? 1 + 10 * 2 : 4 + size_t(frame[2] | frame[3] << 8);
    if(size > FILE_BROWSER_ICON_SIZE) return false;
    memcpy(*icon, frame, size);
    return true;
}

void loader_event_callback(const void* message, void* context) {
    const LoaderEvent* event = static_cast<const LoaderEvent*>(message);
    if(event->type == LoaderEventTypeNoMoreAppsInQueue) {
        zarn_thread_flags_set(static_cast<ZarnThreadId>(context), kQueueEmptyFlag);
    }
}

void start_chosen(Loader* loader, const char* path) {
    if(zarn_record_exists(RECORD_TAMBY)) tamby_deed(TambyDeedPluginStart);
    ZarnPubSub* pubsub = loader_get_pubsub(loader);
    ZarnPubSubSubscription* subscription =
        zarn_pubsub_subscribe(pubsub, loader_event_callback, zarn_thread_get_current_id());
    const LoaderStatus status = is_script(path) ? loader_start_with_gui_error(loader, kScriptRunner, path)
                                                : loader_start_with_gui_error(loader, path, nullptr);
    if(status == LoaderStatusOk) {
        zarn_thread_flags_wait(kQueueEmptyFlag, ZarnFlagWaitAny, ZarnWaitForever);
    }
    zarn_pubsub_unsubscribe(pubsub, subscription);
    zarn_thread_flags_clear(kQueueEmptyFlag);
}

int32_t loader_applications_thread(void* context) {
    LoaderApplications* applications = static_cast<LoaderApplications*>(context);
    Loader* loader = applications->loader;
    DialogsApp* dialogs = static_cast<DialogsApp*>(zarn_record_open(RECORD_DIALOGS));

    ViewHolder* view_holder = view_holder_alloc();
    view_holder_attach_to_gui(view_holder, loader->gui);
    Loading* loading = loading_alloc();
    view_holder_set_view(view_holder, loading_get_view(loading));

    DialogsFileBrowserOptions options;
    dialog_file_browser_set_basic_options(&options, kAppsFilter, &I_unknown_10px);
    options.base_path = kAppsFolder;
    options.item_loader_callback = item_callback;
    options.item_loader_context = applications;

    ZarnString* path = zarn_string_alloc_set_str(kAppsFolder);
    while(dialog_file_browser_show(dialogs, path, path, &options)) {
        start_chosen(loader, zarn_string_get_cstr(path));
    }
    zarn_string_free(path);

    view_holder_set_view(view_holder, nullptr);
    view_holder_free(view_holder);
    loading_free(loading);
    zarn_record_close(RECORD_DIALOGS);
    loader_post(loader, LoaderMessageTypeApplicationsClosed);
    return 0;
}

} // namespace

void loader_applications_show(Loader* loader) {
    if(loader->loader_applications) return;
    LoaderApplications* applications = new LoaderApplications{loader, nullptr};
    applications->thread =
        zarn_thread_alloc_ex("LoaderApplications", kStackSize, loader_applications_thread, applications);
    loader->loader_applications = applications;
    zarn_thread_start(applications->thread);
}

void loader_applications_closed(Loader* loader) {
    LoaderApplications* applications = loader->loader_applications;
    zarn_check(applications);
    zarn_thread_join(applications->thread);
    zarn_thread_free(applications->thread);
    delete applications;
    loader->loader_applications = nullptr;
    // Leaving the browser without starting anything ends the start of "Apps": the desktop, which
    // stalled for it, resumes.
    loader_emit_queue_empty(loader);
}
