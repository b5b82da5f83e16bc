/* Example application in C: a full-screen view port that draws a greeting and a level bar, and
 * takes the keys on its own thread. Up and Down change the level, Back leaves. */
#include <korvex/korvex.h>

#define LEVEL_MAX 10

typedef struct {
    ZarnMessageQueue* events;
    ViewPort* view_port;
    ZarnMutex* mutex;
    int level;
} Hello;

static void hello_draw(Canvas* canvas, void* context) {
    Hello* hello = context;
    zarn_check(zarn_mutex_acquire(hello->mutex, ZarnWaitForever) == ZarnStatusOk);
    const int level = hello->level;
    zarn_check(zarn_mutex_release(hello->mutex) == ZarnStatusOk);

    canvas_clear(canvas);
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str(canvas, 2, 12, "Hello, Korvex!");
    canvas_set_font(canvas, FontSecondary);
    canvas_draw_str(canvas, 2, 26, "Up/Down: level");
    canvas_draw_str(canvas, 2, 36, "Back: leave");
    canvas_draw_frame(canvas, 2, 44, 124, 12);
    if(level > 0) canvas_draw_box(canvas, 4, 46, (size_t)level * 12, 8);
}

static void hello_input(InputEvent* event, void* context) {
    Hello* hello = context;
    zarn_check(zarn_message_queue_put(hello->events, event, ZarnWaitForever) == ZarnStatusOk);
}

int32_t hello_app(void* args) {
    (void)args;
    Hello hello = {0};
    hello.events = zarn_message_queue_alloc(8, sizeof(InputEvent));
    hello.mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    hello.view_port = view_port_alloc();
    view_port_draw_callback_set(hello.view_port, hello_draw, &hello);
    view_port_input_callback_set(hello.view_port, hello_input, &hello);
    Gui* gui = zarn_record_open(RECORD_GUI);
    gui_add_view_port(gui, hello.view_port, GuiLayerFullscreen);
    ZARN_LOG_I("Hello", "started");

    InputEvent event;
    bool running = true;
    while(running && zarn_message_queue_get(hello.events, &event, ZarnWaitForever) == ZarnStatusOk) {
        if(event.type != InputTypeShort && event.type != InputTypeRepeat) continue;
        zarn_check(zarn_mutex_acquire(hello.mutex, ZarnWaitForever) == ZarnStatusOk);
        if(event.key == InputKeyBack) {
            running = false;
        } else if(event.key == InputKeyUp && hello.level < LEVEL_MAX) {
            hello.level++;
        } else if(event.key == InputKeyDown && hello.level > 0) {
            hello.level--;
        }
        ZARN_LOG_I("Hello", "level %d", hello.level);
        zarn_check(zarn_mutex_release(hello.mutex) == ZarnStatusOk);
        view_port_update(hello.view_port);
    }

    gui_remove_view_port(gui, hello.view_port);
    zarn_record_close(RECORD_GUI);
    view_port_free(hello.view_port);
    zarn_mutex_free(hello.mutex);
    zarn_message_queue_free(hello.events);
    return 0;
}
