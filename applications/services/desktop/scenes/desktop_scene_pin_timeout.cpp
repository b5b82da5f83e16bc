// Countdown after too many wrong PINs; then back to where it was entered from.
#include "applications/services/desktop/desktop_i.h"
#include "desktop_scene.h"

namespace {

// The view's callback posts an exit event when the countdown is over, and the handler then returns
// to the previous scene. The length of the wait is not fixed here but arrives as this scene's
// state.
void desktop_scene_pin_timeout_callback(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    view_dispatcher_send_custom_event(desktop->view_dispatcher, DesktopPinTimeoutExit);
}

} // namespace

void desktop_scene_pin_timeout_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // Written by the PIN input scene just before it switches here, and only when it is not zero.
    const uint32_t timeout = scene_manager_get_scene_state(desktop->scene_manager, DesktopScenePinTimeout);
    desktop_view_pin_timeout_set_callback(desktop->pin_timeout_view, desktop_scene_pin_timeout_callback, desktop);
    desktop_view_pin_timeout_start(desktop->pin_timeout_view, timeout);
    view_dispatcher_switch_to_view(desktop->view_dispatcher, DesktopViewIdPinTimeout);
}

bool desktop_scene_pin_timeout_on_event(void* context, SceneManagerEvent event) {
    auto* desktop = static_cast<Desktop*>(context);
    // Back is claimed without acting on it, so pressing it does not cut the wait short.
    if(event.type == SceneManagerEventTypeBack) return true;
    if(event.type == SceneManagerEventTypeCustom && event.event == DesktopPinTimeoutExit) {
        scene_manager_previous_scene(desktop->scene_manager);
        return true;
    }
    // A PIN is only ever keyed in on the device itself.
    return event.type == SceneManagerEventTypeCustom && event.event == DesktopGlobalApiUnlock;
}

void desktop_scene_pin_timeout_on_exit(void* context) {
    (void)context;
}
