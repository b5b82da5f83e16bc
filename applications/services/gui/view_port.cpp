// View ports: state under a recursive lock, orientation mapping of the canvas and of the keys.
#include "view_port_i.h"

#include <source_location>

#include "applications/services/gui/canvas_i.h"
#include "applications/services/gui/gui_i.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"

// Keeps each view port's settings and callbacks behind a mutex of its own and carries frames and
// keys from the GUI to those callbacks. view_port_draw turns the canvas and calls the draw
// callback; view_port_input rewrites a hardware key and calls the input callback. Both call out
// from inside the lock's scope, so the mutex has to be recursive for a callback to use the setters
// and getters on its own port. A port needs a GUI from view_port_gui_set before either call, and
// must have lost it before view_port_free.
#define TAG "ViewPort"

namespace {

// Longest wait for the lock where the GUI thread must not hang on an application holding it.
constexpr uint32_t kLockTimeoutTicks = 2;

// Indexed by ViewPortOrientation, so the order has to follow that enum.
constexpr CanvasOrientation kViewPortToCanvasOrientation[ViewPortOrientationMAX] = {
    CanvasOrientationHorizontal,
    CanvasOrientationHorizontalFlip,
    CanvasOrientationVertical,
    CanvasOrientationVerticalFlip,
};

// Same entries as the horizontal flip row below, so in left-handed use the keys get the same half
// turn that view_port_draw gives the canvas.
constexpr InputKey kLeftHandKeyMap[InputKeyMAX] = {
    InputKeyDown, InputKeyUp, InputKeyLeft, InputKeyRight, InputKeyOk, InputKeyBack};

// Row: orientation; column: the incoming key.
constexpr InputKey kOrientationKeyMap[ViewPortOrientationMAX][InputKeyMAX] = {
    {InputKeyUp, InputKeyDown, InputKeyRight, InputKeyLeft, InputKeyOk, InputKeyBack},
    {InputKeyDown, InputKeyUp, InputKeyLeft, InputKeyRight, InputKeyOk, InputKeyBack},
    {InputKeyRight, InputKeyLeft, InputKeyDown, InputKeyUp, InputKeyOk, InputKeyBack},
    {InputKeyLeft, InputKeyRight, InputKeyUp, InputKeyDown, InputKeyOk, InputKeyBack},
};

// Holds the view port lock for a scope. A bounded wait that runs out logs where it was taken and
// lets the caller carry on unlocked; only a lock that was taken is given back.
class ViewPortLock {
public:
    // The default argument is evaluated at the call, so a timeout is logged with the place that
    // created the lock, not this one.
    explicit ViewPortLock(ViewPort* view_port, uint32_t timeout = ZarnWaitForever,
        std::source_location where = std::source_location::current())
        : mutex_(view_port->mutex) {
        acquired_ = zarn_mutex_acquire(mutex_, timeout) == ZarnStatusOk;
        if(timeout == ZarnWaitForever) zarn_check(acquired_);
        if(!acquired_) ZARN_LOG_W(TAG, "ViewPort lockup: see %s:%d", where.file_name(), int(where.line()));
    }
    ~ViewPortLock() {
        if(acquired_) zarn_check(zarn_mutex_release(mutex_) == ZarnStatusOk);
    }
    // A copy would release the mutex a second time.
    ViewPortLock(const ViewPortLock&) = delete;
    ViewPortLock& operator=(const ViewPortLock&) = delete;

private:
    ZarnMutex* mutex_;
    bool acquired_;
};

bool left_handed() {
    return zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagHandOrient);
}

bool is_horizontal(ViewPortOrientation orientation) {
    return orientation == ViewPortOrientationHorizontal || orientation == ViewPortOrientationHorizontalFlip;
}

} // namespace

ViewPort* view_port_alloc(void) {
    ViewPort* view_port = new ViewPort{};
    view_port->mutex = zarn_mutex_alloc(ZarnMutexTypeRecursive);
    view_port->is_enabled = true;
    view_port->orientation = ViewPortOrientationHorizontal;
    return view_port;
}

void view_port_free(ViewPort* view_port) {
    zarn_check(view_port);
    {
        // The inner scope gives the mutex back before it is freed; a lock living to the end of the
        // function would release a mutex that no longer exists.
        ViewPortLock lock(view_port);
        zarn_check(view_port->gui == nullptr);
    }
    zarn_mutex_free(view_port->mutex);
    delete view_port;
}

void view_port_set_width(ViewPort* view_port, uint8_t width) {
    zarn_check(view_port);
    ViewPortLock lock(view_port);
    view_port->width = width;
}

uint8_t view_port_get_width(ViewPort* view_port) {
    zarn_check(view_port);
    ViewPortLock lock(view_port);
    return view_port->width;
}

void view_port_set_height(ViewPort* view_port, uint8_t height) {
    zarn_check(view_port);
    ViewPortLock lock(view_port);
    view_port->height = height;
}

uint8_t view_port_get_height(ViewPort* view_port) {
    zarn_check(view_port);
    ViewPortLock lock(view_port);
    return view_port->height;
}

void view_port_enabled_set(ViewPort* view_port, bool enabled) {
    zarn_check(view_port);
    ViewPortLock lock(view_port, kLockTimeoutTicks);
    if(view_port->is_enabled == enabled) return;
    view_port->is_enabled = enabled;
    // Asked directly, not through view_port_update, which ignores a disabled port and so would
    // request nothing for a port just hidden.
    if(view_port->gui) gui_update(view_port->gui);
}

bool view_port_is_enabled(ViewPort* view_port) {
    zarn_check(view_port);
    ViewPortLock lock(view_port);
    return view_port->is_enabled;
}

void view_port_draw_callback_set(ViewPort* view_port, ViewPortDrawCallback callback, void* context) {
    zarn_check(view_port);
    ViewPortLock lock(view_port);
    view_port->draw_callback = callback;
    view_port->draw_callback_context = context;
}

void view_port_input_callback_set(ViewPort* view_port, ViewPortInputCallback callback, void* context) {
    zarn_check(view_port);
    ViewPortLock lock(view_port);
    view_port->input_callback = callback;
    view_port->input_callback_context = context;
}

void view_port_update(ViewPort* view_port) {
    zarn_check(view_port);
    ViewPortLock lock(view_port, kLockTimeoutTicks);
    if(view_port->gui && view_port->is_enabled) gui_update(view_port->gui);
}

// Does not ask for a redraw; the caller follows up with view_port_update, as view_holder_set_view
// does.
void view_port_set_orientation(ViewPort* view_port, ViewPortOrientation orientation) {
    zarn_check(view_port);
    ViewPortLock lock(view_port);
    view_port->orientation = orientation;
}

ViewPortOrientation view_port_get_orientation(ViewPort* view_port) {
    zarn_check(view_port);
    ViewPortLock lock(view_port, kLockTimeoutTicks);
    return view_port->orientation;
}

// A non-null GUI marks the port as attached: drawing and input check for it, and view_port_free
// checks that it is gone.
void view_port_gui_set(ViewPort* view_port, Gui* gui) {
    zarn_check(view_port);
    ViewPortLock lock(view_port);
    view_port->gui = gui;
}

void view_port_draw(ViewPort* view_port, Canvas* canvas) {
    zarn_check(view_port);
    zarn_check(canvas);
    ViewPortLock lock(view_port, kLockTimeoutTicks);
    zarn_check(view_port->gui);
    if(!view_port->draw_callback) return;
    zarn_check(view_port->orientation < ViewPortOrientationMAX);
    CanvasOrientation orientation = kViewPortToCanvasOrientation[view_port->orientation];
    // Left-handed use swaps the two horizontal orientations, so Horizontal is drawn as
    // HorizontalFlip and the other way round. Vertical ones stay as they are, which matches the
    // is_horizontal test in view_port_input.
    if(left_handed()) {
        if(orientation == CanvasOrientationHorizontal) {
            orientation = CanvasOrientationHorizontalFlip;
        } else if(orientation == CanvasOrientationHorizontalFlip) {
            orientation = CanvasOrientationHorizontal;
        }
    }
    canvas_set_orientation(canvas, orientation);
    view_port->draw_callback(canvas, view_port->draw_callback_context);
}

void view_port_input(ViewPort* view_port, InputEvent* event) {
    zarn_check(view_port);
    zarn_check(event);
    // Waits without a limit, so the press records below are not touched unlocked.
    // view_port_get_orientation takes the same mutex again, which works because it is recursive.
    ViewPortLock lock(view_port);
    zarn_check(view_port->gui);
    if(!view_port->input_callback) return;
    const ViewPortOrientation orientation = view_port_get_orientation(view_port);
    zarn_check(orientation < ViewPortOrientationMAX);
    zarn_check(event->key < InputKeyMAX);
    if(event->sequence_source == InputSequenceSourceHardware) {
        const InputKey key = event->key;
        const uint8_t bit = uint8_t(1u << key);
        // A Press, or an event whose Press this port did not see, is mapped from the current
        // settings; anything else keeps the key its Press was given. In right-handed use, key
        // value 2 pressed in Horizontal goes out as Right, and its Repeat stays Right after a
        // switch to Vertical, where a new Press would give Down.
        if(event->type == InputTypePress || !(view_port->pressed_keys & bit)) {
            InputKey mapped = key;
            if(is_horizontal(orientation) && left_handed()) mapped = kLeftHandKeyMap[mapped];
            event->key = kOrientationKeyMap[orientation][mapped];
        } else {
            event->key = view_port->pressed_as[key];
        }
        if(event->type == InputTypePress) {
            view_port->pressed_keys |= bit;
            view_port->pressed_as[key] = event->key;
        } else if(event->type == InputTypeRelease) {
            // Cleared only after the lookup above, which needs the bit for the Release itself.
            view_port->pressed_keys &= uint8_t(~bit);
        }
    }
    view_port->input_callback(event, view_port->input_callback_context);
}
