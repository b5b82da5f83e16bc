// Lock screen overlay. One periodic timer serves the door animation and both hints.
#include "desktop_view_locked.h"

#include <algorithm>

#include "applications/services/gui/canvas.h"
#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/module_model.h"
#include "assets/assets_icons.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/timer.h"

// Runs the lock screen as a state machine whose state sits in the view's model: drawing reads it,
// while timer ticks, input and the public calls move it on. The owner calls lock first and may
// then close the doors; both check the state they start from. Once locked, a key either asks for
// the PIN screen or, without a PIN, shows the hint and counts towards unlocking. The view only
// reports an unlock request, and the owner completes it by calling desktop_view_locked_unlock.
typedef enum {
    // Nothing is drawn and input is passed on.
    DesktopViewLockedStateUnlocked = 0,
    DesktopViewLockedStateLocked = 1,
    DesktopViewLockedStateDoorsClosing = 2,
    DesktopViewLockedStateLockedHintShown = 3,
    // The device is already unlocked here, so input is passed on although the note is still drawn.
    DesktopViewLockedStateUnlockedHintShown = 4,
} DesktopViewLockedState;

struct DesktopViewLocked {
    View* view;
    DesktopViewCallback callback;
    void* context;
    // Periodic, and started with a different period for the doors and for each hint; the callback
    // tells them apart by view_state.
    ZarnTimer* timer;
    uint8_t lock_count;
    // Tick of the last input event of any type that reached count_unlock_press, not only of
    // counted presses.
    uint32_t lock_lastpress;
};

namespace {

struct DesktopViewLockedModel {
    bool pin_locked = false;
    // Left edge of the left door, running from kDoorsStart up to 0; the right door's position is
    // derived from it.
    int8_t door_offset = 0;
    DesktopViewLockedState view_state = DesktopViewLockedStateUnlocked;
};

using Model = ModelScope<DesktopViewLockedModel>;

// Going from -55 to 0 in steps of 5 takes 11 ticks, and a twelfth finds the doors shut, so closing
// lasts about 12 * 62 = 744 ms.
constexpr uint32_t kDoorsPeriodMs = 62;
constexpr int8_t kDoorsStart = -55;
constexpr int8_t kDoorsStep = 5;
constexpr uint32_t kLockedHintMs = 1000;
constexpr uint32_t kUnlockedHintMs = 2000;
// Compared directly with tick differences, unlike the periods above, which are converted from
// milliseconds.
constexpr uint32_t kUnlockPressGapTicks = 600;
constexpr uint8_t kUnlockPresses = 3;
constexpr int32_t kDoorWidth = 70;
constexpr int32_t kDoorHeight = 55;

void send(DesktopViewLocked* locked_view, DesktopEvent event) {
    if(locked_view->callback) locked_view->callback(event, locked_view->context);
}

void start_timer(DesktopViewLocked* locked_view, uint32_t period_ms) {
    zarn_check(zarn_timer_start(locked_view->timer, zarn_ms_to_ticks(period_ms)) == ZarnStatusOk);
}

// Pictures drawn over the animation hide what lies under them.
void clear_area(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height) {
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, x, y, width, height);
    canvas_set_color(canvas, ColorBlack);
}

void draw_hint(Canvas* canvas) {
    clear_area(canvas, 14, 15, 99, 48);
    elements_bold_rounded_frame(canvas, 14, 15, 99, 48);
    canvas_set_font(canvas, FontSecondary);
    elements_multiline_text(canvas, 65, 33, "To unlock\npress:");
    // One arrow for each press needed, so this list has to match kUnlockPresses.
    for(int32_t x : {65, 80, 95}) canvas_draw_icon(canvas, x, 49, &I_BackArrow_12x8);
    canvas_draw_icon(canvas, 16, 20, &I_TambyWarning_45x40);
}

void desktop_view_locked_draw(Canvas* canvas, void* data) {
    const auto* model = static_cast<DesktopViewLockedModel*>(data);
    canvas_set_color(canvas, ColorBlack);
    switch(model->view_state) {
    case DesktopViewLockedStateDoorsClosing: {
        // Aligns the doors with the bottom edge: a canvas 64 pixels high gives 64 - 55 = 9.
        const int32_t y = int32_t(canvas_height(canvas)) - kDoorHeight;
        // Mirrors the left door: an offset of -55 puts it at 115 and an offset of 0 at 60. Shut,
        // the left door spans columns 0 to 69, so the two overlap by 10 and the right one, drawn
        // later, lies on top.
        const int32_t right_x = 60 - model->door_offset;
        clear_area(canvas, model->door_offset, y, kDoorWidth, kDoorHeight);
        canvas_draw_icon(canvas, model->door_offset, y, &I_DoorLeft_70x55);
        clear_area(canvas, right_x, y, kDoorWidth, kDoorHeight);
        canvas_draw_icon(canvas, right_x, y, &I_DoorRight_70x55);
        canvas_set_font(canvas, FontPrimary);
        elements_multiline_text_framed(canvas, 42, 43, "Locked");
        break;
    }
    case DesktopViewLockedStateLockedHintShown:
        draw_hint(canvas);
        break;
    case DesktopViewLockedStateUnlockedHintShown:
        canvas_set_font(canvas, FontPrimary);
        elements_multiline_text_framed(canvas, 42, 43, "Unlocked");
        break;
    default:
        break;
    }
}

void desktop_view_locked_timer_callback(void* context) {
    auto* locked_view = static_cast<DesktopViewLocked*>(context);
    // Remembered so that the event can be sent after the model scope has closed.
    bool doors_closed = false;
    {
        Model model(locked_view->view, true);
        switch(model->view_state) {
        case DesktopViewLockedStateDoorsClosing:
            // Tested before moving, so the fully shut position stays on screen for one more period
            // before the state changes.
            if(model->door_offset >= 0) {
                doors_closed = true;
                model->view_state = DesktopViewLockedStateLocked;
                // Nothing moves once the doors are shut, so the timer rests until the next hint.
                zarn_check(zarn_timer_stop(locked_view->timer) == ZarnStatusOk);
            } else {
                // The cap keeps the doors from passing each other if the start is ever not a
                // multiple of the step.
                model->door_offset = int8_t(std::min(0, model->door_offset + kDoorsStep));
            }
            break;
        case DesktopViewLockedStateLockedHintShown:
            model->view_state = DesktopViewLockedStateLocked;
            zarn_check(zarn_timer_stop(locked_view->timer) == ZarnStatusOk);
            break;
        case DesktopViewLockedStateUnlockedHintShown:
            model->view_state = DesktopViewLockedStateUnlocked;
            zarn_check(zarn_timer_stop(locked_view->timer) == ZarnStatusOk);
            break;
        default:
            break;
        }
    }
    if(doors_closed) send(locked_view, DesktopLockedEventDoorsClosed);
    // Sent on each tick, whatever the state, and after the doors-closed event when both are due.
    send(locked_view, DesktopLockedEventUpdate);
}

// Counts short Back presses that follow each other within 600 ticks; any other key starts over.
bool count_unlock_press(DesktopViewLocked* locked_view, const InputEvent* event, uint32_t now) {
    // Unsigned subtraction stays right when the tick counter wraps: now = 50 and a last press at
    // 4294967040 differ by 306, which is still within the gap.
    if(now - locked_view->lock_lastpress > kUnlockPressGapTicks) locked_view->lock_count = 0;
    bool unlocked = false;
    if(event->key == InputKeyBack) {
        // Other Back events, such as press and release, neither add to the count nor clear it, but
        // they do renew the time stamp below.
        if(event->type == InputTypeShort) {
            locked_view->lock_count++;
            unlocked = locked_view->lock_count >= kUnlockPresses;
            // Cleared at once, so a fourth press starts a new series instead of reporting a second
            // unlock.
            if(unlocked) locked_view->lock_count = 0;
        }
    } else {
        locked_view->lock_count = 0;
    }
    locked_view->lock_lastpress = now;
    return unlocked;
}

bool desktop_view_locked_input(InputEvent* event, void* context) {
    auto* locked_view = static_cast<DesktopViewLocked*>(context);
    const uint32_t now = zarn_get_tick();
    DesktopViewLockedState state;
    bool pin_locked;
    {
        Model model(locked_view->view, false);
        if(model->view_state == DesktopViewLockedStateUnlockedHintShown && event->type == InputTypePress) {
            model->view_state = DesktopViewLockedStateUnlocked;
        }
        // State and PIN flag are copied out so that the callbacks below run with the model scope
        // closed.
        state = model->view_state;
        pin_locked = model->pin_locked;
    }
    switch(state) {
    case DesktopViewLockedStateUnlocked:
    case DesktopViewLockedStateUnlockedHintShown:
        return false;
    case DesktopViewLockedStateDoorsClosing:
        // Input is swallowed while the doors move, so it neither counts as an unlock press nor
        // reaches what lies beneath.
        return true;
    case DesktopViewLockedStateLocked:
        // With a PIN the path ends here, before the press count, so three Back presses do not
        // unlock. Any input event is enough to ask for the PIN screen.
        if(pin_locked) {
            send(locked_view, DesktopLockedEventShowPinInput);
            return true;
        }
        break;
    default:
        break;
    }
    {
        Model model(locked_view->view, true);
        // The event that brings up the hint also goes on to be counted, so a first short Back
        // press is not lost.
        model->view_state = DesktopViewLockedStateLockedHintShown;
    }
    start_timer(locked_view, kLockedHintMs);
    if(count_unlock_press(locked_view, event, now)) send(locked_view, DesktopLockedEventUnlocked);
    return true;
}

} // namespace

DesktopViewLocked* desktop_view_locked_alloc(void) {
    auto* locked_view = new DesktopViewLocked{};
    locked_view->view = view_alloc();
    module_model_create<DesktopViewLockedModel>(locked_view->view);
    locked_view->timer = zarn_timer_alloc(desktop_view_locked_timer_callback, ZarnTimerTypePeriodic, locked_view);
    view_set_context(locked_view->view, locked_view);
    view_set_draw_callback(locked_view->view, desktop_view_locked_draw);
    view_set_input_callback(locked_view->view, desktop_view_locked_input);
    return locked_view;
}

void desktop_view_locked_free(DesktopViewLocked* locked_view) {
    zarn_check(locked_view);
    // The timer's callback uses both the model and the view, so it has to go before them.
    zarn_timer_free(locked_view->timer);
    module_model_destroy<DesktopViewLockedModel>(locked_view->view);
    view_free(locked_view->view);
    delete locked_view;
}

View* desktop_view_locked_get_view(DesktopViewLocked* locked_view) {
    return locked_view->view;
}

void desktop_view_locked_set_callback(DesktopViewLocked* locked_view, DesktopViewCallback callback, void* context) {
    locked_view->callback = callback;
    locked_view->context = context;
}

void desktop_view_locked_lock(DesktopViewLocked* locked_view, bool pin_locked) {
    Model model(locked_view->view, true);
    // Only the plain unlocked state is accepted; calling this while the "Unlocked" note is still
    // showing fails the check.
    zarn_check(model->view_state == DesktopViewLockedStateUnlocked);
    model->view_state = DesktopViewLockedStateLocked;
    model->pin_locked = pin_locked;
}

// Needs desktop_view_locked_lock to have run first. The state and the start offset are set before
// the timer starts, so the first tick already finds the doors closing.
void desktop_view_locked_close_doors(DesktopViewLocked* locked_view) {
    {
        Model model(locked_view->view, true);
        zarn_check(model->view_state == DesktopViewLockedStateLocked);
        model->view_state = DesktopViewLockedStateDoorsClosing;
        model->door_offset = kDoorsStart;
    }
    start_timer(locked_view, kDoorsPeriodMs);
}

void desktop_view_locked_unlock(DesktopViewLocked* locked_view) {
    // Drops presses left over from this lock so that they do not count towards the next one.
    locked_view->lock_count = 0;
    {
        Model model(locked_view->view, true);
        model->view_state = DesktopViewLockedStateUnlockedHintShown;
        model->pin_locked = false;
    }
    start_timer(locked_view, kUnlockedHintMs);
}

void desktop_view_locked_update(DesktopViewLocked* locked_view) {
    // Changes nothing; opening and closing the scope, with the same flag the setters use, is the
    // whole effect.
    Model model(locked_view->view, true);
}

// True only while the "To unlock" hint is up, not for the locked state in general.
bool desktop_view_locked_is_locked_hint_visible(DesktopViewLocked* locked_view) {
    Model model(locked_view->view, false);
    return model->view_state == DesktopViewLockedStateLockedHintShown;
}
