// Locked scene: the doors close over the animation; keys show the hint, three Backs or the PIN open it.
#include "applications/services/desktop/desktop_i.h"
#include "applications/services/desktop/helpers/pin_code.h"
#include "applications/services/notification/notification_messages.h"
#include "desktop_scene.h"

namespace {

// Scene state: 0 right after a lock, 1 once the lock screen has been set up.
constexpr uint32_t kStateJustLocked = 0;
// Set on the first entry after a lock. A later entry, such as the return from the PIN scene, then
// skips the lockdown setup and does not close the doors again.
constexpr uint32_t kStateShown = 1;

// Only posts an event; the new animation is chosen when the event handler below receives it.
void desktop_scene_locked_new_idle_animation_callback(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    view_dispatcher_send_custom_event(desktop->view_dispatcher, DesktopAnimationEventNewIdleAnimation);
}

} // namespace

// Connects the animation and the locked view, then does the one-time lock setup if the scene state
// asks for it. It ends by showing the locked view, unless stored failures send it to the waiting
// scene first.
void desktop_scene_locked_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    AnimationManager* manager = desktop->animation_manager;
    animation_manager_set_context(manager, desktop);
    animation_manager_set_new_idle_callback(manager, desktop_scene_locked_new_idle_animation_callback);
    // With these two cleared, the animation posts no check or interact events, for which this
    // scene has no case.
    animation_manager_set_check_callback(manager, nullptr);
    animation_manager_set_interact_callback(manager, nullptr);
    desktop_view_locked_set_callback(desktop->locked_view, desktop_view_event_callback, desktop);

    if(scene_manager_get_scene_state(desktop->scene_manager, DesktopSceneLocked) == kStateJustLocked) {
        view_port_enabled_set(desktop->lock_icon_viewport, true);
        gui_set_lockdown(desktop->gui, true);
        if(desktop_pin_code_is_set()) {
            desktop_view_locked_lock(desktop->locked_view, true);
            // A reset must not shorten the wait the stored failures impose.
            const uint32_t timeout = desktop_pin_lock_get_fail_timeout();
            if(timeout) {
                // Must be set before the next scene starts: this path returns early, and the setup
                // would otherwise run again when the locked scene is re-entered.
                scene_manager_set_scene_state(desktop->scene_manager, DesktopSceneLocked, kStateShown);
                // The wait travels in the other scene's state, in seconds, so it has to be in
                // place before that scene is entered. Five stored failures give 60.
                scene_manager_set_scene_state(desktop->scene_manager, DesktopScenePinTimeout, timeout);
                scene_manager_next_scene(desktop->scene_manager, DesktopScenePinTimeout);
                return;
            }
        } else {
            desktop_view_locked_lock(desktop->locked_view, false);
        }
        desktop_view_locked_close_doors(desktop->locked_view);
        scene_manager_set_scene_state(desktop->scene_manager, DesktopSceneLocked, kStateShown);
    }
    view_dispatcher_switch_to_view(desktop->view_dispatcher, DesktopViewIdLocked);
}

bool desktop_scene_locked_on_event(void* context, SceneManagerEvent event) {
    auto* desktop = static_cast<Desktop*>(context);
    // Nothing leaves the lock screen but an unlock.
    if(event.type == SceneManagerEventTypeBack) return true;
    if(event.type != SceneManagerEventTypeCustom) return false;
    switch(event.event) {
    case DesktopLockedEventUnlocked:
        desktop_unlock(desktop);
        return true;
    // With a PIN set, the request is still consumed but changes nothing.
    case DesktopGlobalApiUnlock:
        // A PIN is only ever keyed in on the device itself.
        if(!desktop_pin_code_is_set()) desktop_unlock(desktop);
        return true;
    case DesktopLockedEventUpdate:
        // Asked before the update runs, so the answer describes the hint as it stood when the
        // event arrived. If it was showing, the backlight goes off with it.
        if(desktop_view_locked_is_locked_hint_visible(desktop->locked_view)) {
            desktop_notify(desktop, &sequence_display_backlight_off);
        }
        desktop_view_locked_update(desktop->locked_view);
        return true;
    case DesktopLockedEventShowPinInput:
        scene_manager_next_scene(desktop->scene_manager, DesktopScenePinInput);
        return true;
    case DesktopLockedEventDoorsClosed:
        // The backlight stays on until the doors have closed, so the movement can be seen.
        desktop_notify(desktop, &sequence_display_backlight_off);
        return true;
    case DesktopAnimationEventNewIdleAnimation:
        animation_manager_new_idle_process(desktop->animation_manager);
        return true;
    default:
        return false;
    }
}

void desktop_scene_locked_on_exit(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // The check and interact callbacks are already null from entry, so just this one is cleared.
    animation_manager_set_new_idle_callback(desktop->animation_manager, nullptr);
}
