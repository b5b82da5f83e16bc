// Lock menu scene: lock now, or switch stealth or dummy mode and go back home.
#include "applications/services/desktop/desktop_i.h"
#include "desktop_scene.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"

// Fills the lock menu with the current modes, shows it, and carries out the one choice the view
// reports. Entering sets the view's states before switching to it. The mode events then share one
// way back to the main scene, while locking returns early.
void desktop_scene_lock_menu_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    scene_manager_set_scene_state(desktop->scene_manager, DesktopSceneLockMenu, 0);
    desktop_lock_menu_set_callback(desktop->lock_menu, desktop_view_event_callback, desktop);
    DesktopSettings settings;
    // A copy taken on entry: the menu shows the dummy mode as it was at that moment. Stealth mode
    // is read from an RTC flag instead, as it is not part of these settings.
    desktop_api_get_settings(desktop, &settings);
    desktop_lock_menu_set_dummy_mode_state(desktop->lock_menu, settings.dummy_mode);
    desktop_lock_menu_set_stealth_mode_state(desktop->lock_menu, zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagStealthMode));
    desktop_lock_menu_set_idx(desktop->lock_menu, DesktopLockMenuIndexLock);
    view_dispatcher_switch_to_view(desktop->view_dispatcher, DesktopViewIdLockMenu);
}

bool desktop_scene_lock_menu_on_event(void* context, SceneManagerEvent event) {
    auto* desktop = static_cast<Desktop*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    switch(event.event) {
    case DesktopLockMenuEventLock:
        // Returns at once, so the switch to the main scene below does not follow a lock.
        desktop_lock(desktop);
        return true;
    case DesktopLockMenuEventDummyModeOn:
    case DesktopLockMenuEventDummyModeOff:
        // On and Off share a case; the comparison turns the event into the wanted state.
        desktop_set_dummy_mode_state(desktop, event.event == DesktopLockMenuEventDummyModeOn);
        break;
    case DesktopLockMenuEventStealthModeOn:
    case DesktopLockMenuEventStealthModeOff:
        desktop_set_stealth_mode_state(desktop, event.event == DesktopLockMenuEventStealthModeOn);
        break;
    default:
        // An unknown event must leave here, or it would close the menu.
        return false;
    }
    scene_manager_search_and_switch_to_previous_scene(desktop->scene_manager, DesktopSceneMain);
    return true;
}

void desktop_scene_lock_menu_on_exit(void* context) {
    (void)context;
}
