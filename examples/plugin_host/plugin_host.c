/* Example application that loads plug-ins of its own: every ".kal" file in its data folder goes
 * through the plug-in manager, and each one's operation is applied to 7 and shown. */
#include <korvex/korvex.h>

#include "plugin_host_api.h"

#define INPUT_VALUE 7
#define MAX_LINES 4

typedef struct {
    char lines[MAX_LINES][32];
    size_t count;
} PluginHostScreen;

static void plugin_host_draw(Canvas* canvas, void* context) {
    const PluginHostScreen* screen = context;
    canvas_clear(canvas);
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str(canvas, 2, 12, "Plug-ins");
    canvas_set_font(canvas, FontSecondary);
    if(screen->count == 0) canvas_draw_str(canvas, 2, 26, "No plug-ins loaded");
    for(size_t i = 0; i < screen->count; i++) canvas_draw_str(canvas, 2, 26 + 10 * (int32_t)i, screen->lines[i]);
}

static void plugin_host_input(InputEvent* event, void* context) {
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        zarn_thread_flags_set(zarn_thread_get_id(context), 1);
    }
}

int32_t plugin_host_app(void* args) {
    (void)args;
    PluginHostScreen screen = {0};
    PluginManager* manager = plugin_manager_alloc(PLUGIN_HOST_APPID, PLUGIN_HOST_API_VERSION, NULL);
    plugin_manager_load_all(manager, PLUGIN_HOST_FOLDER);
    const uint32_t count = plugin_manager_get_count(manager);
    for(uint32_t i = 0; i < count && screen.count < MAX_LINES; i++) {
        const PluginHostOperation* operation = plugin_manager_get_ep(manager, i);
        const int32_t result = operation->transform(INPUT_VALUE);
        snprintf(screen.lines[screen.count++], sizeof(screen.lines[0]), "%s(%d) = %ld", operation->name,
            INPUT_VALUE, (long)result);
        ZARN_LOG_I("PluginHost", "%s(%d) = %ld", operation->name, INPUT_VALUE, (long)result);
    }
    ZARN_LOG_I("PluginHost", "%lu plug-ins", (unsigned long)count);

    ViewPort* view_port = view_port_alloc();
    view_port_draw_callback_set(view_port, plugin_host_draw, &screen);
    view_port_input_callback_set(view_port, plugin_host_input, zarn_thread_get_current());
    Gui* gui = zarn_record_open(RECORD_GUI);
    gui_add_view_port(gui, view_port, GuiLayerFullscreen);
    zarn_thread_flags_wait(1, ZarnFlagWaitAny, ZarnWaitForever);
    gui_remove_view_port(gui, view_port);
    zarn_record_close(RECORD_GUI);
    view_port_free(view_port);
    plugin_manager_free(manager);
    return 0;
}
