// View dispatcher: the view port's callbacks on the GUI thread only queue; keys, custom events and
// the tick are handled on the loop's thread, with keys paired to the view that got their Press.
#include "view_dispatcher_i.h"

#include <cstdint>

#include "applications/services/gui/gui_i.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"

#define TAG "ViewDispatcher"

namespace {

// Both queues hold 16 messages. Senders wait without limit when one is full, so a slow handler on
// the loop's thread holds them up instead of losing events.
constexpr uint32_t kInputQueueSize = 16;
constexpr uint32_t kEventQueueSize = 16;
constexpr size_t kViewsInitialBuckets = 16;

// Widened to uintptr_t first so that the number can be printed with %p in the log lines; the
// pointer is never followed.
void* sequence_of(const InputEvent* event) {
    return reinterpret_cast<void*>(uintptr_t(event->sequence));
}

ViewPortOrientation view_port_orientation_of(ViewOrientation orientation) {
    switch(orientation) {
    case ViewOrientationHorizontal: return ViewPortOrientationHorizontal;
    case ViewOrientationHorizontalFlip: return ViewPortOrientationHorizontalFlip;
    case ViewOrientationVertical: return ViewPortOrientationVertical;
    case ViewOrientationVerticalFlip: return ViewPortOrientationVerticalFlip;
    }
    // Reached only by a value outside the enumeration, as each named orientation returns above.
    zarn_crash("Unknown orientation");
}

void draw_callback(Canvas* canvas, void* context) {
    ViewDispatcher* view_dispatcher = static_cast<ViewDispatcher*>(context);
    // No view is current before the first switch and after a switch to VIEW_ID_NONE.
    if(view_dispatcher->current_view) view_draw(view_dispatcher->current_view, canvas);
}

void input_callback(InputEvent* event, void* context) {
    ViewDispatcher* view_dispatcher = static_cast<ViewDispatcher*>(context);
    // Called on the GUI thread, which waits here while the queue is full. The view sees the event
    // later, from run_input_callback.
    zarn_check(zarn_message_queue_put(view_dispatcher->input_queue, event, ZarnWaitForever) == ZarnStatusOk);
}

void update_callback(View* view, void* context) {
    ViewDispatcher* view_dispatcher = static_cast<ViewDispatcher*>(context);
    // Requests from views that are not shown are dropped. Nothing is lost, because
    // set_current_view asks for a redraw whenever it shows a view.
    if(view_dispatcher->current_view == view) view_port_update(view_dispatcher->view_port);
}

// Each change of view goes through here, with the exit callback of the old view before the enter
// callback of the new one. Switching to the view already shown runs both callbacks on it again.
void set_current_view(ViewDispatcher* view_dispatcher, View* view) {
    if(view_dispatcher->current_view) view_exit(view_dispatcher->current_view);
    view_dispatcher->current_view = view;
    if(!view) {
        view_port_enabled_set(view_dispatcher->view_port, false);
        // A null view ends the loop. ongoing_input is left alone on this path, so
        // view_dispatcher_run still knows which keys to wait for.
        view_dispatcher_stop(view_dispatcher);
        return;
    }
    const ViewPortOrientation orientation = view_port_orientation_of(view->orientation);
    if(view_port_get_orientation(view_dispatcher->view_port) != orientation) {
        view_port_set_orientation(view_dispatcher->view_port, orientation);
        // Keys are remapped from now on: the events of a key still held no longer belong together.
        view_dispatcher->ongoing_input = 0;
    }
    // The enter callback runs before the port is enabled, so a port that was hidden does not draw
    // the view until that callback has prepared it.
    view_enter(view);
    view_port_enabled_set(view_dispatcher->view_port, true);
    view_port_update(view_dispatcher->view_port);
}

// Gives the event to the current view, which must exist, and turns an unconsumed Back into
// navigation. The view's previous callback is asked first; only VIEW_ID_IGNORE leads on to the
// navigation callback.
void deliver(ViewDispatcher* view_dispatcher, InputEvent* event) {
    View* view = view_dispatcher->current_view;
    const bool consumed = view_input(view, event);
    if(consumed || event->key != InputKeyBack) return;
    // Of the Back events only Short and Long navigate. Press, Repeat and Release also pass through
    // here, and would otherwise navigate several times for one key stroke.
    if(event->type != InputTypeShort && event->type != InputTypeLong) return;
    const uint32_t view_id = view_previous(view_dispatcher->current_view);
    if(view_id != VIEW_ID_IGNORE) {
        // VIEW_ID_NONE takes this path too: it hides the port and stops the loop.
        view_dispatcher_switch_to_view(view_dispatcher, view_id);
    } else if(view_dispatcher->navigation_event_callback &&
              !view_dispatcher->navigation_event_callback(view_dispatcher->event_context)) {
        view_dispatcher_stop(view_dispatcher);
    }
}

// Ties a key stroke to the view that was current at its Press. If a Press on view A switches to B,
// the following Short is dropped and the Release goes to A, so A can finish its stroke and B never
// sees half of one.
void handle_input(ViewDispatcher* view_dispatcher, InputEvent* event) {
    // One bit per key: key 3 gives 1 << 3 = 8. The 8-bit mask has room for key values 0 to 7.
    const uint8_t key_bit = uint8_t(1u << event->key);
    View* current = view_dispatcher->current_view;
    // The null test matters: with no view shown and none recorded, the two pointers would compare
    // equal and deliver would run without a view.
    const bool current_is_ongoing = current && current == view_dispatcher->ongoing_input_view;
    if(event->type == InputTypePress) {
        view_dispatcher->ongoing_input |= key_bit;
        // True when no other key is held. With key 0 down (mask 1) and key 3 pressed, the mask is
        // 9 and 9 & ~8 = 1, so the recorded view stays. Only the first key of a chord chooses the
        // view; later ones reach it only while it is still current.
        if(!(view_dispatcher->ongoing_input & ~key_bit)) {
            // Recorded even when null, so that a Press made with no view shown also leaves its
            // Release without a receiver.
            view_dispatcher->ongoing_input_view = current;
            if(current) deliver(view_dispatcher, event);
        } else if(current_is_ongoing) {
            deliver(view_dispatcher, event);
        }
    } else if(event->type == InputTypeRelease) {
        // Cleared before delivery, so a handler that stops the loop on Release does not leave
        // view_dispatcher_run waiting for this key.
        view_dispatcher->ongoing_input &= uint8_t(~key_bit);
        if(current_is_ongoing) {
            deliver(view_dispatcher, event);
        } else if(view_dispatcher->ongoing_input_view) {
            ZARN_LOG_D(TAG, "View changed while key press %p -> %p. Sending key: %s, type: %s, sequence: %p to previous view",
                static_cast<void*>(view_dispatcher->ongoing_input_view), static_cast<void*>(current),
                input_get_key_name(event->key), input_get_type_name(event->type), sequence_of(event));
            // Uses view_input rather than deliver, which would send the event to the current view
            // instead of the one that got the Press.
            view_input(view_dispatcher->ongoing_input_view, event);
        }
    } else if(!(view_dispatcher->ongoing_input & key_bit)) {
        // The key has no bit set: its Press was never seen, its Release has already come, or an
        // orientation change cleared the mask. Short and Long must therefore arrive before Release
        // to be delivered.
        ZARN_LOG_D(TAG, "non-complementary input, discarding key: %s, type: %s, sequence: %p",
            input_get_key_name(event->key), input_get_type_name(event->type), sequence_of(event));
    } else if(current_is_ongoing) {
        // When the view has changed since the Press, the event is dropped without a log line; only
        // Release is still sent to the old view.
        deliver(view_dispatcher, event);
    }
}

void handle_custom_event(ViewDispatcher* view_dispatcher, uint32_t event) {
    // The view has the first say. The dispatcher's own callback gets the event only if no view is
    // shown or the view did not consume it.
    if(view_dispatcher->current_view && view_custom(view_dispatcher->current_view, event)) return;
    if(view_dispatcher->custom_event_callback) {
        view_dispatcher->custom_event_callback(view_dispatcher->event_context, event);
    }
}

void run_input_callback(ZarnEventLoopObject* object, void* context) {
    ViewDispatcher* view_dispatcher = static_cast<ViewDispatcher*>(context);
    InputEvent event;
    // A zero timeout is enough because the loop calls this when the queue has a message. One
    // message is taken per call, so nothing else may read this queue while the loop runs.
    zarn_check(zarn_message_queue_get(view_dispatcher->input_queue, &event, 0) == ZarnStatusOk);
    handle_input(view_dispatcher, &event);
}

void run_event_callback(ZarnEventLoopObject* object, void* context) {
    ViewDispatcher* view_dispatcher = static_cast<ViewDispatcher*>(context);
    uint32_t event;
    zarn_check(zarn_message_queue_get(view_dispatcher->event_queue, &event, 0) == ZarnStatusOk);
    handle_custom_event(view_dispatcher, event);
}

void tick_callback(void* context) {
    ViewDispatcher* view_dispatcher = static_cast<ViewDispatcher*>(context);
    if(view_dispatcher->tick_event_callback) view_dispatcher->tick_event_callback(view_dispatcher->event_context);
}

// Holds the GUI lock, when attached, so that a draw pass never sees a half-changed view set.
class AttachedGuiLock {
public:
    // Keeps its own copy of the Gui pointer, so the destructor unlocks exactly what was locked
    // here, and nothing when the dispatcher was not attached.
    explicit AttachedGuiLock(ViewDispatcher* view_dispatcher) : gui_(view_dispatcher->gui) {
        if(gui_) gui_lock(gui_);
    }
    ~AttachedGuiLock() {
        if(gui_) gui_unlock(gui_);
    }
    // Not copyable, because a copy would unlock the same Gui a second time.
    AttachedGuiLock(const AttachedGuiLock&) = delete;
    AttachedGuiLock& operator=(const AttachedGuiLock&) = delete;

private:
    Gui* gui_;
};

} // namespace

ViewDispatcher* view_dispatcher_alloc(void) {
    ViewDispatcher* view_dispatcher = view_dispatcher_alloc_ex(zarn_event_loop_alloc());
    // Set only here, for a loop allocated by the dispatcher itself. It decides whether the tick
    // may be used and whether view_dispatcher_free frees the loop.
    view_dispatcher->is_event_loop_owned = true;
    return view_dispatcher;
}

ViewDispatcher* view_dispatcher_alloc_ex(ZarnEventLoop* event_loop) {
    zarn_check(event_loop);
    ViewDispatcher* view_dispatcher = new ViewDispatcher{};
    view_dispatcher->views.reserve(kViewsInitialBuckets);
    view_dispatcher->event_loop = event_loop;
    view_dispatcher->view_port = view_port_alloc();
    // Stays hidden until set_current_view has a view to show.
    view_port_enabled_set(view_dispatcher->view_port, false);
    view_port_draw_callback_set(view_dispatcher->view_port, draw_callback, view_dispatcher);
    view_port_input_callback_set(view_dispatcher->view_port, input_callback, view_dispatcher);
    view_dispatcher->input_queue = zarn_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    view_dispatcher->event_queue = zarn_message_queue_alloc(kEventQueueSize, sizeof(uint32_t));
    // Both queues run their handlers on the thread of the same loop, so input and custom events
    // are handled one at a time, never at once.
    zarn_event_loop_subscribe_message_queue(
        event_loop, view_dispatcher->input_queue, ZarnEventLoopEventIn, run_input_callback, view_dispatcher);
    zarn_event_loop_subscribe_message_queue(
        event_loop, view_dispatcher->event_queue, ZarnEventLoopEventIn, run_event_callback, view_dispatcher);
    return view_dispatcher;
}

// Expects the caller to have removed its views already, and does not free them. A dispatcher on a
// borrowed loop leaves that loop to its owner.
void view_dispatcher_free(ViewDispatcher* view_dispatcher) {
    zarn_check(view_dispatcher);
    // Goes first, so the GUI lets go of the port before the port and the queue its input callback
    // writes to are freed.
    if(view_dispatcher->gui) gui_remove_view_port(view_dispatcher->gui, view_dispatcher->view_port);
    zarn_check(view_dispatcher->views.empty());
    view_port_free(view_dispatcher->view_port);
    // The loop must drop its subscriptions before the queues are freed, and must itself still
    // exist, so an owned loop is freed after both.
    zarn_event_loop_unsubscribe(view_dispatcher->event_loop, view_dispatcher->input_queue);
    zarn_event_loop_unsubscribe(view_dispatcher->event_loop, view_dispatcher->event_queue);
    zarn_message_queue_free(view_dispatcher->input_queue);
    zarn_message_queue_free(view_dispatcher->event_queue);
    if(view_dispatcher->is_event_loop_owned) zarn_event_loop_free(view_dispatcher->event_loop);
    delete view_dispatcher;
}

void view_dispatcher_enable_queue(ViewDispatcher* view_dispatcher) {
    zarn_check(view_dispatcher);
}

void view_dispatcher_set_navigation_event_callback(
    ViewDispatcher* view_dispatcher, ViewDispatcherNavigationEventCallback callback) {
    zarn_check(view_dispatcher);
    view_dispatcher->navigation_event_callback = callback;
}

void view_dispatcher_set_custom_event_callback(
    ViewDispatcher* view_dispatcher, ViewDispatcherCustomEventCallback callback) {
    zarn_check(view_dispatcher);
    view_dispatcher->custom_event_callback = callback;
}

void view_dispatcher_set_tick_event_callback(
    ViewDispatcher* view_dispatcher, ViewDispatcherTickEventCallback callback, uint32_t period) {
    zarn_check(view_dispatcher);
    // A borrowed loop keeps its owner's tick settings: view_dispatcher_run does not install
    // tick_callback on it, so a callback set here would not run.
    zarn_check(view_dispatcher->is_event_loop_owned);
    view_dispatcher->tick_event_callback = callback;
    // Read only when view_dispatcher_run starts, so a new period takes effect on the next run. The
    // callback is looked up on each tick and can change meanwhile.
    view_dispatcher->tick_period = period;
}

void view_dispatcher_set_event_callback_context(ViewDispatcher* view_dispatcher, void* context) {
    zarn_check(view_dispatcher);
    // One context shared by the navigation, custom event and tick callbacks.
    view_dispatcher->event_context = context;
}

ZarnEventLoop* view_dispatcher_get_event_loop(ViewDispatcher* view_dispatcher) {
    zarn_check(view_dispatcher);
    return view_dispatcher->event_loop;
}

void view_dispatcher_run(ViewDispatcher* view_dispatcher) {
    zarn_check(view_dispatcher);
    if(view_dispatcher->is_event_loop_owned) {
        const uint32_t interval = view_dispatcher->tick_period ? view_dispatcher->tick_period : uint32_t(ZarnWaitForever);
        zarn_event_loop_tick_set(view_dispatcher->event_loop, interval, tick_callback, view_dispatcher);
    }
    zarn_event_loop_run(view_dispatcher->event_loop);

    // The keys still held would reach whoever takes over the screen without their Press.
    while(view_dispatcher->ongoing_input) {
        InputEvent event;
        zarn_check(zarn_message_queue_get(view_dispatcher->input_queue, &event, ZarnWaitForever) == ZarnStatusOk);
        const uint8_t key_bit = uint8_t(1u << event.key);
        if(event.type == InputTypePress) {
            view_dispatcher->ongoing_input |= key_bit;
        } else if(event.type == InputTypeRelease) {
            view_dispatcher->ongoing_input &= uint8_t(~key_bit);
        }
    }
}

void view_dispatcher_stop(ViewDispatcher* view_dispatcher) {
    zarn_check(view_dispatcher);
    zarn_event_loop_stop(view_dispatcher->event_loop);
}

void view_dispatcher_send_custom_event(ViewDispatcher* view_dispatcher, uint32_t event) {
    zarn_check(view_dispatcher);
    // Waits while the queue is full. Only the loop's thread empties it, so the event is handled
    // once that loop runs.
    zarn_check(zarn_message_queue_put(view_dispatcher->event_queue, &event, ZarnWaitForever) == ZarnStatusOk);
}

void view_dispatcher_add_view(ViewDispatcher* view_dispatcher, uint32_t view_id, View* view) {
    zarn_check(view_dispatcher);
    zarn_check(view);
    AttachedGuiLock lock(view_dispatcher);
    // emplace does not overwrite, so an id already in use fails the check instead of replacing its
    // view.
    zarn_check(view_dispatcher->views.emplace(view_id, view).second);
    // From here on, a model commit with update set on this view reaches the dispatcher's
    // update_callback. A view has one such slot, so it belongs to one container at a time.
    view_set_update_callback(view, update_callback);
    view_set_update_callback_context(view, view_dispatcher);
}

void view_dispatcher_remove_view(ViewDispatcher* view_dispatcher, uint32_t view_id) {
    zarn_check(view_dispatcher);
    AttachedGuiLock lock(view_dispatcher);
    const auto found = view_dispatcher->views.find(view_id);
    zarn_check(found != view_dispatcher->views.end());
    View* view = found->second;
    // Removing the view on screen runs its exit callback, hides the port and stops the loop.
    // Switch to another view first to keep running.
    if(view_dispatcher->current_view == view) set_current_view(view_dispatcher, nullptr);
    // A key may still be held from this view. Forgetting the view here stops its Release from
    // being sent to a view the caller may free next.
    if(view_dispatcher->ongoing_input_view == view) view_dispatcher->ongoing_input_view = nullptr;
    view_dispatcher->views.erase(found);
    // Breaks the link back to the dispatcher, so later commits on the view no longer call into it.
    view_set_update_callback(view, nullptr);
    view_set_update_callback_context(view, nullptr);
}

void view_dispatcher_switch_to_view(ViewDispatcher* view_dispatcher, uint32_t view_id) {
    zarn_check(view_dispatcher);
    if(view_id == VIEW_ID_NONE) {
        set_current_view(view_dispatcher, nullptr);
    } else if(view_id != VIEW_ID_IGNORE) {
        const auto found = view_dispatcher->views.find(view_id);
        // An unknown id fails the check; VIEW_ID_IGNORE returns without doing anything, so the
        // current view is not exited and entered again.
        zarn_check(found != view_dispatcher->views.end());
        set_current_view(view_dispatcher, found->second);
    }
}

void view_dispatcher_attach_to_gui(ViewDispatcher* view_dispatcher, Gui* gui, ViewDispatcherType type) {
    zarn_check(view_dispatcher);
    zarn_check(gui);
    // A dispatcher attaches once, and no function here detaches it short of view_dispatcher_free.
    zarn_check(view_dispatcher->gui == nullptr);
    GuiLayer layer = GuiLayerMAX;
    switch(type) {
    case ViewDispatcherTypeDesktop: layer = GuiLayerDesktop; break;
    case ViewDispatcherTypeWindow: layer = GuiLayerWindow; break;
    case ViewDispatcherTypeFullscreen: layer = GuiLayerFullscreen; break;
    default: zarn_crash("Unknown view dispatcher type");
    }
    gui_add_view_port(gui, view_dispatcher->view_port, layer);
    // Once set, adding and removing views takes the GUI lock. Views added earlier need none, as
    // the port was not yet part of a GUI.
    view_dispatcher->gui = gui;
}

void view_dispatcher_send_to_front(ViewDispatcher* view_dispatcher) {
    zarn_check(view_dispatcher);
    // Order is changed within the GUI, so the dispatcher must be attached first.
    zarn_check(view_dispatcher->gui);
    gui_view_port_send_to_front(view_dispatcher->gui, view_dispatcher->view_port);
}

void view_dispatcher_send_to_back(ViewDispatcher* view_dispatcher) {
    zarn_check(view_dispatcher);
    zarn_check(view_dispatcher->gui);
    gui_view_port_send_to_back(view_dispatcher->gui, view_dispatcher->view_port);
}
