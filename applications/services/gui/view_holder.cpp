// View holder: draw and keys of one view on the GUI thread, with the held keys tracked so that the
// view is only left once every key is up.
#include "view_holder.h"

#include <atomic>

#include "applications/services/gui/gui_i.h"
#include "applications/services/gui/view_i.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"

// Hosts at most one view in a view port of its own, passing frames and keys from the port's
// callbacks to the view, and redraw requests from the view back to the port. view_holder_set_view
// does the switching: it leaves the old view, hooks update_callback to the new one and enters it
// before the port is shown. ongoing_input links the two sides, since input_callback sets and
// clears the bits that view_holder_set_view waits on. The view has to be taken off by setting null
// before view_holder_free.
#define TAG "ViewHolder"

struct ViewHolder {
    View* view;
    ViewPort* view_port;
    Gui* gui;
    FreeCallback free_callback;
    void* free_context;
    BackCallback back_callback;
    void* back_context;
    // Bit k is set while key k is held; written by the GUI thread, polled by the view's owner.
    std::atomic<uint8_t> ongoing_input;
};

namespace {

void draw_callback(Canvas* canvas, void* context) {
    ViewHolder* view_holder = static_cast<ViewHolder*>(context);
    if(view_holder->view) view_draw(view_holder->view, canvas);
}

// Bits are tracked even with no view set, so a key pressed then still counts as held later. Key
// value 3, for example, uses mask 0x08. A Short, Long or Repeat whose bit is clear has no known
// Press and is dropped, while a Release goes on to the view either way.
void input_callback(InputEvent* event, void* context) {
    ViewHolder* view_holder = static_cast<ViewHolder*>(context);
    const uint8_t key_bit = uint8_t(1u << event->key);
    if(event->type == InputTypePress) {
        view_holder->ongoing_input |= key_bit;
    } else if(event->type == InputTypeRelease) {
        view_holder->ongoing_input &= uint8_t(~key_bit);
    } else if(!(view_holder->ongoing_input & key_bit)) {
        ZARN_LOG_W(TAG, "non-complementary input, discarding key: %s, type: %s", input_get_key_name(event->key),
            input_get_type_name(event->type));
        return;
    }
    if(!view_holder->view) return;
    const bool consumed = view_input(view_holder->view, event);
    // A Short gets here only while the Back bit is still set, so a back callback that calls
    // view_holder_set_view itself on the GUI thread fails the check in wait_for_keys_released; the
    // switch has to run on another thread.
    if(!consumed && event->key == InputKeyBack && event->type == InputTypeShort && view_holder->back_callback) {
        view_holder->back_callback(view_holder->back_context);
    }
}

void update_callback(View* view, void* context) {
    ViewHolder* view_holder = static_cast<ViewHolder*>(context);
    if(view_holder->view == view) view_port_update(view_holder->view_port);
}

void wait_for_keys_released(ViewHolder* view_holder) {
    if(!view_holder->ongoing_input) return;
    // Only the GUI thread reports releases: waiting on it would never end.
    zarn_check(!view_holder->gui || zarn_thread_get_current_id() != view_holder->gui->thread_id);
    while(view_holder->ongoing_input) zarn_delay_tick(1);
}

} // namespace

ViewHolder* view_holder_alloc(void) {
    ViewHolder* view_holder = new ViewHolder{};
    view_holder->view_port = view_port_alloc();
    view_port_enabled_set(view_holder->view_port, false);
    view_port_draw_callback_set(view_holder->view_port, draw_callback, view_holder);
    view_port_input_callback_set(view_holder->view_port, input_callback, view_holder);
    return view_holder;
}

void view_holder_free(ViewHolder* view_holder) {
    zarn_check(view_holder);
    zarn_check(view_holder->view == nullptr);
    // view_port_free checks that the port has no GUI, so it is detached first.
    if(view_holder->gui) gui_remove_view_port(view_holder->gui, view_holder->view_port);
    view_port_free(view_holder->view_port);
    // Copied out because the callback runs after the holder is deleted, and so must not use the
    // holder.
    const FreeCallback free_callback = view_holder->free_callback;
    void* const free_context = view_holder->free_context;
    delete view_holder;
    if(free_callback) free_callback(free_context);
}

void view_holder_set_view(ViewHolder* view_holder, View* view) {
    zarn_check(view_holder);
    if(view_holder->view) {
        wait_for_keys_released(view_holder);
        view_exit(view_holder->view);
        view_set_update_callback(view_holder->view, nullptr);
        view_set_update_callback_context(view_holder->view, nullptr);
    }
    view_holder->view = view;
    if(!view) {
        view_port_enabled_set(view_holder->view_port, false);
        return;
    }
    // The cast below keeps the number, so both orientation enums have to use the same values.
    zarn_check(view->orientation <= ViewOrientationVerticalFlip);
    const ViewPortOrientation orientation = ViewPortOrientation(view->orientation);
    if(view_port_get_orientation(view_holder->view_port) != orientation) {
        view_port_set_orientation(view_holder->view_port, orientation);
        // A key still held across the turn now counts as up: its Short, Long or Repeat is
        // discarded until a new Press.
        view_holder->ongoing_input = 0;
    }
    view_set_update_callback(view, update_callback);
    view_set_update_callback_context(view, view_holder);
    view_enter(view);
    view_port_enabled_set(view_holder->view_port, true);
    // Enabling a port that is already enabled asks for nothing, so a swap between two views needs
    // this request to be drawn.
    view_port_update(view_holder->view_port);
}

void view_holder_set_free_callback(ViewHolder* view_holder, FreeCallback free_callback, void* free_context) {
    zarn_check(view_holder);
    view_holder->free_callback = free_callback;
    view_holder->free_context = free_context;
}

void* view_holder_get_free_context(ViewHolder* view_holder) {
    zarn_check(view_holder);
    return view_holder->free_context;
}

void view_holder_set_back_callback(ViewHolder* view_holder, BackCallback back_callback, void* back_context) {
    zarn_check(view_holder);
    view_holder->back_callback = back_callback;
    view_holder->back_context = back_context;
}

void view_holder_attach_to_gui(ViewHolder* view_holder, Gui* gui) {
    zarn_check(view_holder);
    zarn_check(gui);
    // A holder is attached once; only view_holder_free takes the port off the GUI again.
    zarn_check(view_holder->gui == nullptr);
    gui_add_view_port(gui, view_holder->view_port, GuiLayerFullscreen);
    view_holder->gui = gui;
}

void view_holder_send_to_front(ViewHolder* view_holder) {
    zarn_check(view_holder);
    zarn_check(view_holder->gui);
    gui_view_port_send_to_front(view_holder->gui, view_holder->view_port);
}

void view_holder_send_to_back(ViewHolder* view_holder) {
    zarn_check(view_holder);
    zarn_check(view_holder->gui);
    gui_view_port_send_to_back(view_holder->gui, view_holder->view_port);
}
