// Archive application: the views, the scenes and the loader subscription that refreshes the list
// when an application started from here has finished.
#include "archive_i.h"

#include "applications/main/archive/helpers/archive_browser.h"
#include "zarn/core/record.h"

namespace {

bool custom_event_callback(void* context, uint32_t event) {
    return scene_manager_handle_custom_event(static_cast<ArchiveApp*>(context)->scene_manager, event);
}

bool back_event_callback(void* context) {
    return scene_manager_handle_back_event(static_cast<ArchiveApp*>(context)->scene_manager);
}

// Runs in the loader's thread.
void loader_event_callback(const void* message, void* context) {
    const auto* event = static_cast<const LoaderEvent*>(message);
    auto* app = static_cast<ArchiveApp*>(context);
    if(event->type == LoaderEventTypeApplicationStopped) {
        view_dispatcher_send_custom_event(app->view_dispatcher, ArchiveBrowserEventListRefresh);
    }
}

ArchiveApp* archive_alloc() {
    auto* app = new ArchiveApp{};
    app->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    app->loader = static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
    app->fav_move_str = zarn_string_alloc();

    app->view_dispatcher = view_dispatcher_alloc();
    app->scene_manager = scene_manager_alloc(&archive_scene_handlers, app);
    view_dispatcher_set_event_callback_context(app->view_dispatcher, app);
    view_dispatcher_set_custom_event_callback(app->view_dispatcher, custom_event_callback);
    view_dispatcher_set_navigation_event_callback(app->view_dispatcher, back_event_callback);

    app->browser = browser_alloc();
    view_dispatcher_add_view(app->view_dispatcher, ArchiveViewBrowser, archive_browser_get_view(app->browser));
    app->text_input = text_input_alloc();
    view_dispatcher_add_view(app->view_dispatcher, ArchiveViewTextInput, text_input_get_view(app->text_input));
    app->widget = widget_alloc();
    view_dispatcher_add_view(app->view_dispatcher, ArchiveViewWidget, widget_get_view(app->widget));
    view_dispatcher_attach_to_gui(app->view_dispatcher, app->gui, ViewDispatcherTypeFullscreen);

    app->loader_stop_subscription =
        zarn_pubsub_subscribe(loader_get_pubsub(app->loader), loader_event_callback, app);
    // The tab after the last is the first: Favorites when it has entries, else the next tab that does.
    {
        auto* model = static_cast<ArchiveBrowserViewModel*>(view_get_model(archive_browser_get_view(app->browser)));
        model->tab_idx = ArchiveTabBrowser;
        view_commit_model(archive_browser_get_view(app->browser), false);
    }
    archive_switch_tab(app->browser, InputKeyRight);
    return app;
}

void archive_free(ArchiveApp* app) {
    if(app->loader_stop_subscription) {
        zarn_pubsub_unsubscribe(loader_get_pubsub(app->loader), app->loader_stop_subscription);
    }
    scene_manager_stop(app->scene_manager);
    view_dispatcher_remove_view(app->view_dispatcher, ArchiveViewBrowser);
    view_dispatcher_remove_view(app->view_dispatcher, ArchiveViewTextInput);
    view_dispatcher_remove_view(app->view_dispatcher, ArchiveViewWidget);
    browser_free(app->browser);
    text_input_free(app->text_input);
    widget_free(app->widget);
    view_dispatcher_free(app->view_dispatcher);
    scene_manager_free(app->scene_manager);
    zarn_string_free(app->fav_move_str);
    zarn_record_close(RECORD_LOADER);
    zarn_record_close(RECORD_GUI);
    delete app;
}

} // namespace

int32_t archive_app(void* p) {
    ArchiveApp* app = archive_alloc();
    scene_manager_next_scene(app->scene_manager, ArchiveAppSceneBrowser);
    view_dispatcher_run(app->view_dispatcher);
    archive_free(app);
    return 0;
}
