// GUI service: the record object, its operations and the thread that routes keys and draws frames.
#include "gui_i.h"

#include <algorithm>

#include "applications/services/gui/view_port_i.h"
#include "canvas_display.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"

namespace {

// Runs the GUI service around one Gui object, one mutex and one thread. Operations that change
// layers or flags do so under GuiLock, then call gui_update, which only sets a thread flag;
// gui_srv wakes on it and redraws under the same lock. Key events enter through
// gui_input_events_callback, wait in the queue and are passed to gui_input before any redraw of
// that wake-up. While direct_draw is set, the canvas belongs to the caller that acquired it and
// redraw requests are ignored.
constexpr uint32_t kInputQueueSize = 8;
constexpr size_t kViewPortsPerLayer = 8;

// Holds the GUI mutex for a scope. Copying is deleted because each copy would release the mutex
// again in its destructor.
class GuiLock {
public:
    explicit GuiLock(Gui* gui) : gui_(gui) {
        gui_lock(gui_);
    }
    ~GuiLock() {
        gui_unlock(gui_);
    }
    GuiLock(const GuiLock&) = delete;
    GuiLock& operator=(const GuiLock&) = delete;

private:
    Gui* gui_;
};

bool is_vertical(ViewPortOrientation orientation) {
    return orientation == ViewPortOrientationVertical || orientation == ViewPortOrientationVerticalFlip;
}

// The layer holding the view port; it must be in exactly one.
ViewPortArray& layer_of(Gui* gui, ViewPort* view_port) {
    // Counts over all layers, so a view port in no layer (0) fails the check just as one present
    // twice (2) does. The caller holds the lock, since the returned reference points into
    // gui->layers.
    ViewPortArray* found = nullptr;
    size_t count = 0;
    for(ViewPortArray& layer : gui->layers) {
        const auto occurrences = std::count(layer.begin(), layer.end(), view_port);
        if(occurrences > 0) found = &layer;
        count += size_t(occurrences);
    }
    zarn_check(count == 1);
    return *found;
}

// Must run on the service thread, because the current thread's id becomes the target of the
// wake-up flags. Subscribing comes last: the callback uses the queue and the thread id as soon as
// an event is published.
Gui* gui_alloc() {
    Gui* gui = new Gui{};
    // Room for the view ports up front: an array that grows while an application adds its view
    // port would keep that memory after the application has gone, on the application's account.
    for(ViewPortArray& layer : gui->layers) layer.reserve(kViewPortsPerLayer);
    gui->thread_id = zarn_thread_get_current_id();
    gui->mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    gui->canvas = canvas_init();
    gui->input_queue = zarn_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    gui->input_events = static_cast<ZarnPubSub*>(zarn_record_open(RECORD_INPUT_EVENTS));
    gui->input_events_subscription = zarn_pubsub_subscribe(gui->input_events, gui_input_events_callback, gui);
    return gui;
}

} // namespace

void gui_lock(Gui* gui) {
    zarn_check(gui);
    zarn_check(zarn_mutex_acquire(gui->mutex, ZarnWaitForever) == ZarnStatusOk);
}

void gui_unlock(Gui* gui) {
    zarn_check(gui);
    zarn_check(zarn_mutex_release(gui->mutex) == ZarnStatusOk);
}

void gui_update(Gui* gui) {
    zarn_check(gui);
    if(!gui->direct_draw) zarn_thread_flags_set(gui->thread_id, GUI_THREAD_FLAG_DRAW);
}

void gui_input_events_callback(const void* value, void* context) {
    zarn_check(value);
    zarn_check(context);
    Gui* gui = static_cast<Gui*>(context);
    // The event is queued before the flag is set, so the woken thread finds it there.
    zarn_check(zarn_message_queue_put(gui->input_queue, value, ZarnWaitForever) == ZarnStatusOk);
    zarn_thread_flags_set(gui->thread_id, GUI_THREAD_FLAG_INPUT);
}

ViewPort* gui_view_port_find_enabled(const ViewPortArray& layer) {
    // Walks from the back because the last element is the top of the layer.
    for(auto it = layer.rbegin(); it != layer.rend(); ++it) {
        if(view_port_is_enabled(*it)) return *it;
    }
    return nullptr;
}

void gui_add_view_port(Gui* gui, ViewPort* view_port, GuiLayer layer) {
    zarn_check(gui);
    zarn_check(view_port);
    zarn_check(layer < GuiLayerMAX);
    if(layer != GuiLayerFullscreen) zarn_check(!is_vertical(view_port_get_orientation(view_port)));
    {
        GuiLock lock(gui);
        // Keeps each view port in at most one layer and there only once, which layer_of depends
        // on.
        for(const ViewPortArray& any_layer : gui->layers) {
            zarn_check(std::find(any_layer.begin(), any_layer.end(), view_port) == any_layer.end());
        }
        gui->layers[layer].push_back(view_port);
        view_port_gui_set(view_port, gui);
    }
    // Requested after the lock is released, so the GUI thread does not wake just to wait for it.
    gui_update(gui);
}

void gui_remove_view_port(Gui* gui, ViewPort* view_port) {
    zarn_check(gui);
    zarn_check(view_port);
    {
        GuiLock lock(gui);
        view_port_gui_set(view_port, nullptr);
        for(ViewPortArray& layer : gui->layers) std::erase(layer, view_port);
        // gui_input sends a Release to this pointer even when the target has changed, so it must
        // not outlive the removal.
        if(gui->ongoing_input_view_port == view_port) gui->ongoing_input_view_port = nullptr;
    }
    gui_update(gui);
}

void gui_view_port_send_to_front(Gui* gui, ViewPort* view_port) {
    zarn_check(gui);
    zarn_check(view_port);
    {
        GuiLock lock(gui);
        ViewPortArray& layer = layer_of(gui, view_port);
        // The others keep their order: moving A to the front of [A, B, C] gives [B, C, A].
        std::erase(layer, view_port);
        layer.push_back(view_port);
    }
    gui_update(gui);
}

void gui_view_port_send_to_back(Gui* gui, ViewPort* view_port) {
    zarn_check(gui);
    zarn_check(view_port);
    {
        GuiLock lock(gui);
        ViewPortArray& layer = layer_of(gui, view_port);
        std::erase(layer, view_port);
        layer.insert(layer.begin(), view_port);
    }
    gui_update(gui);
}

size_t gui_active_view_port_count(Gui* gui, GuiLayer layer) {
    zarn_check(gui);
    zarn_check(layer < GuiLayerMAX);
    GuiLock lock(gui);
    const ViewPortArray& view_ports = gui->layers[layer];
    return size_t(std::count_if(view_ports.begin(), view_ports.end(), view_port_is_enabled));
}

void gui_set_lcd_contrast(Gui* gui, int8_t offset) {
    zarn_check(gui);
    // Under the GUI lock, so the command never lands inside a frame transfer.
    GuiLock lock(gui);
    u8x8_d_st756x_set_contrast(canvas_get_display(gui->canvas), offset);
}

void gui_set_lockdown(Gui* gui, bool lockdown) {
    zarn_check(gui);
    {
        GuiLock lock(gui);
        gui->lockdown = lockdown;
    }
    gui_update(gui);
}

Canvas* gui_direct_draw_acquire(Gui* gui) {
    zarn_check(gui);
    {
        // Taking the lock waits for a draw pass in progress, and later passes see the flag and
        // return. That is why the canvas can be used below without the lock.
        GuiLock lock(gui);
        gui->direct_draw = true;
    }
    // The last draw pass may have left another orientation or a smaller frame on the canvas.
    canvas_set_orientation(gui->canvas, CanvasOrientationHorizontal);
    canvas_frame_set(gui->canvas, 0, 0, GUI_DISPLAY_WIDTH, GUI_DISPLAY_HEIGHT);
    canvas_reset(gui->canvas);
    canvas_commit(gui->canvas);
    return gui->canvas;
}

void gui_direct_draw_release(Gui* gui) {
    zarn_check(gui);
    // Blanked while direct_draw is still set, so the GUI thread does not draw at the same time.
    // The flag must be cleared before gui_update, which would otherwise drop the request.
    canvas_reset(gui->canvas);
    canvas_commit(gui->canvas);
    {
        GuiLock lock(gui);
        gui->direct_draw = false;
    }
    gui_update(gui);
}

void gui_add_framebuffer_callback(Gui* gui, GuiCanvasCommitCallback callback, void* context) {
    zarn_check(gui);
    canvas_add_framebuffer_callback(gui->canvas, callback, context);
    gui_update(gui);
}

void gui_remove_framebuffer_callback(Gui* gui, GuiCanvasCommitCallback callback, void* context) {
    zarn_check(gui);
    canvas_remove_framebuffer_callback(gui->canvas, callback, context);
}

size_t gui_get_framebuffer_size(const Gui* gui) {
    zarn_check(gui);
    return canvas_get_buffer_size(gui->canvas);
}

int32_t gui_srv(void* p) {
    Gui* gui = gui_alloc();
    zarn_record_create(RECORD_GUI, gui);
    for(;;) {
        const uint32_t flags = zarn_thread_flags_wait(GUI_THREAD_FLAG_ALL, ZarnFlagWaitAny, ZarnWaitForever);
        zarn_check(!(flags & ZarnFlagError));
        if(flags & GUI_THREAD_FLAG_INPUT) {
            // Empties the queue without waiting, since several events may stand behind a single
            // set flag.
            InputEvent event;
            while(zarn_message_queue_get(gui->input_queue, &event, 0) == ZarnStatusOk) gui_input(gui, &event);
        }
        if(flags & GUI_THREAD_FLAG_DRAW) {
            // A redraw asked for while the keys were handled is folded into this pass.
            zarn_thread_flags_clear(GUI_THREAD_FLAG_DRAW);
            GuiLock lock(gui);
            gui_redraw(gui);
        }
    }
}
