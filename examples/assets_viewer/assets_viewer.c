/* Example package with assets: the files under assets/ travel inside the package and are unpacked
 * to /ext/apps_assets/assets_viewer on its first start; the application shows one of them. */
#include <korvex/korvex.h>

#define GREETING "/ext/apps_assets/assets_viewer/texts/greeting.txt"

static bool assets_viewer_back(void* context) {
    view_dispatcher_stop(context);
    return true;
}

int32_t assets_viewer_app(void* args) {
    (void)args;
    char text[64] = "Asset missing";
    Storage* storage = zarn_record_open(RECORD_STORAGE);
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, GREETING, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const size_t read = storage_file_read(file, text, sizeof(text) - 1);
        text[read] = '\0';
        char* end = strchr(text, '\n');
        if(end) *end = '\0';
    }
    storage_file_free(file);
    zarn_record_close(RECORD_STORAGE);
    ZARN_LOG_I("AssetsViewer", "%s", text);

    Gui* gui = zarn_record_open(RECORD_GUI);
    ViewDispatcher* dispatcher = view_dispatcher_alloc();
    Widget* widget = widget_alloc();
    widget_add_string_element(widget, 64, 10, AlignCenter, AlignCenter, FontPrimary, "Assets");
    widget_add_text_box_element(widget, 0, 20, 128, 40, AlignCenter, AlignCenter, text, false);
    view_dispatcher_add_view(dispatcher, 0, widget_get_view(widget));
    view_dispatcher_set_event_callback_context(dispatcher, dispatcher);
    view_dispatcher_set_navigation_event_callback(dispatcher, assets_viewer_back);
    view_dispatcher_attach_to_gui(dispatcher, gui, ViewDispatcherTypeFullscreen);
    view_dispatcher_switch_to_view(dispatcher, 0);
    view_dispatcher_run(dispatcher);
    view_dispatcher_remove_view(dispatcher, 0);
    widget_free(widget);
    view_dispatcher_free(dispatcher);
    zarn_record_close(RECORD_GUI);
    return 0;
}
