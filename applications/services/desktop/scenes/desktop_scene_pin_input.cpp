// PIN entry at the lock screen: a right PIN unlocks, a wrong one is counted and may impose a wait.
#include <cinttypes>

#include "applications/services/desktop/desktop_i.h"
#include "applications/services/desktop/helpers/pin_code.h"
#include "applications/services/notification/notification_messages.h"
#include "desktop_scene.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/zarn_string.h"

// Runs the PIN prompt as a loop of custom events. The view's callbacks and the label timer only
// post events to the view dispatcher, and the scene's event handler acts on them. A finished entry
// is checked in the done callback, which raises the stored failure count before it reports a wrong
// PIN. The handler then either moves to the timeout scene or shows a wrong-PIN note that the timer
// later takes back. This state exists from scene entry to scene exit, and the label helpers need
// it to be there.
struct DesktopScenePinInputState {
    ZarnString* attempts_label;
    ZarnTimer* timer;
};

namespace {

constexpr uint32_t kWrongPinNoteMs = 3000;

void send(Desktop* desktop, DesktopEvent event) {
    view_dispatcher_send_custom_event(desktop->view_dispatcher, event);
}

void desktop_scene_pin_input_back_callback(void* context) {
    send(static_cast<Desktop*>(context), DesktopPinInputEventBack);
}

// The comparison happens here, but the desktop is unlocked only when the posted event reaches the
// scene's handler. A right PIN leaves the failure count as it is.
void desktop_scene_pin_input_done_callback(const DesktopPinCode* pin_code, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(desktop_pin_code_check(pin_code)) {
        send(desktop, DesktopPinInputEventUnlocked);
    } else {
        // Raised before the event is sent, so the label drawn while handling that event shows the
        // new total: with 2 stored, 3 is written and the label reads "Wrong Attempts: 3".
        zarn_hal_rtc_set_pin_fails(zarn_hal_rtc_get_pin_fails() + 1);
        send(desktop, DesktopPinInputEventUnlockFailed);
    }
}

void desktop_scene_pin_input_timer_callback(void* context) {
    send(static_cast<Desktop*>(context), DesktopPinInputEventResetWrongPinLabel);
}

void update_attempts_label(Desktop* desktop) {
    const uint32_t fails = zarn_hal_rtc_get_pin_fails();
    // The text lives in the scene state rather than in a local buffer, so the pointer given to the
    // view outlasts this call.
    ZarnString* label = desktop->pin_input_state->attempts_label;
    if(fails) {
        zarn_string_printf(label, "Wrong Attempts: %" PRIu32, fails);
        desktop_view_pin_input_set_label_tertiary(desktop->pin_input_view, 64, 60, zarn_string_get_cstr(label));
    } else {
        // With no failures on record a null label is passed instead of a count of 0.
        desktop_view_pin_input_set_label_tertiary(desktop->pin_input_view, 64, 60, nullptr);
    }
}

void show_enter_pin(Desktop* desktop) {
    desktop_view_pin_input_set_label_primary(desktop->pin_input_view, 0, 0, nullptr);
    desktop_view_pin_input_set_label_secondary(desktop->pin_input_view, 44, 25, "Enter PIN:");
    update_attempts_label(desktop);
}

void handle_failure(Desktop* desktop) {
    const uint32_t timeout = desktop_pin_lock_get_fail_timeout();
    if(timeout) {
        desktop_pin_lock_error_notify();
        // The wait travels as the timeout scene's own state, so it has to be stored before the
        // switch: that scene reads it as it is entered.
        scene_manager_set_scene_state(desktop->scene_manager, DesktopScenePinTimeout, timeout);
        scene_manager_next_scene(desktop->scene_manager, DesktopScenePinTimeout);
        return;
    }
    // The red light stays on until the label timer's event arrives or the scene exits, whichever
    // comes first.
    desktop_scene_locked_light_red(true);
    desktop_view_pin_input_set_label_primary(desktop->pin_input_view, 0, 0, nullptr);
    desktop_view_pin_input_set_label_secondary(desktop->pin_input_view, 25, 25, "Wrong PIN try again:");
    zarn_check(zarn_timer_start(desktop->pin_input_state->timer, zarn_ms_to_ticks(kWrongPinNoteMs)) == ZarnStatusOk);
    update_attempts_label(desktop);
    desktop_view_pin_input_reset_pin(desktop->pin_input_view);
}

} // namespace

void desktop_scene_pin_input_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    DesktopViewPinInput* view = desktop->pin_input_view;
    desktop_view_pin_input_set_context(view, desktop);
    desktop_view_pin_input_set_back_callback(view, desktop_scene_pin_input_back_callback);
    // Running out of time in the view is handled just like pressing Back.
    desktop_view_pin_input_set_timeout_callback(view, desktop_scene_pin_input_back_callback);
    desktop_view_pin_input_set_done_callback(view, desktop_scene_pin_input_done_callback);

    // The state must be in place before show_enter_pin below, which reaches attempts_label through
    // desktop->pin_input_state.
    auto* state = new DesktopScenePinInputState{};
    state->attempts_label = zarn_string_alloc();
    state->timer = zarn_timer_alloc(desktop_scene_pin_input_timer_callback, ZarnTimerTypeOnce, desktop);
    desktop->pin_input_state = state;

    desktop_view_pin_input_hide_pin(view, true);
    desktop_view_pin_input_unlock_input(view);
    desktop_view_pin_input_set_label_button(view, "OK");
    show_enter_pin(desktop);
    desktop_view_pin_input_set_pin_position(view, 64, 37);
    desktop_view_pin_input_reset_pin(view);
    view_dispatcher_switch_to_view(desktop->view_dispatcher, DesktopViewIdPinInput);
}

bool desktop_scene_pin_input_on_event(void* context, SceneManagerEvent event) {
    auto* desktop = static_cast<Desktop*>(context);
    // Claimed so that the scene manager does not step back by itself; leaving goes through the
    // view's back callback and DesktopPinInputEventBack.
    if(event.type == SceneManagerEventTypeBack) return true;
    if(event.type != SceneManagerEventTypeCustom) return false;
    switch(event.event) {
    case DesktopPinInputEventUnlocked:
        desktop_unlock(desktop);
        return true;
    case DesktopGlobalApiUnlock:
        // A PIN is only ever keyed in on the device itself.
        return true;
    case DesktopPinInputEventUnlockFailed:
        handle_failure(desktop);
        return true;
    case DesktopPinInputEventResetWrongPinLabel:
        desktop_scene_locked_light_red(false);
        show_enter_pin(desktop);
        return true;
    case DesktopPinInputEventBack:
        // Giving up leads to the locked scene, not past it, and the backlight goes off afterwards.
        scene_manager_search_and_switch_to_previous_scene(desktop->scene_manager, DesktopSceneLocked);
        desktop_notify(desktop, &sequence_display_backlight_off);
        return true;
    default:
        return false;
    }
}

void desktop_scene_pin_input_on_exit(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // Needed when the scene is left within the 3000 ms of a wrong-PIN note, before the timer's
    // event could turn the light off.
    desktop_scene_locked_light_red(false);
    DesktopScenePinInputState* state = desktop->pin_input_state;
    zarn_timer_free(state->timer);
    zarn_string_free(state->attempts_label);
    delete state;
    desktop->pin_input_state = nullptr;
}
