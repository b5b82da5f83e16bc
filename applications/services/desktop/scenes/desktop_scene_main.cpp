// Main scene: the home screen's keys, favourites and the animation's callbacks.
#include "applications/services/desktop/desktop_i.h"
#include "desktop_scene.h"

namespace {

// Turns home screen keys and animation callbacks into dispatcher events and acts on them in one
// handler. Keys open another scene, the loader's menu or an application. The application helpers
// copy the settings, pick the shortcut's entry and fall back to a default name when it is empty.
// The animation callbacks are installed on entry and removed on exit, so they post events just
// while this scene is current.
constexpr const char* kDefaultApp = "Apps";
constexpr const char* kDefaultDummyApp = "Passport";

// Keys pressed while `in_transition` is set are dropped, not queued. The animation callbacks below
// do not test the flag, so their events still get through.
void desktop_scene_main_callback(DesktopEvent event, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(desktop->in_transition) return;
    view_dispatcher_send_custom_event(desktop->view_dispatcher, event);
}

void desktop_scene_main_new_idle_animation_callback(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    view_dispatcher_send_custom_event(desktop->view_dispatcher, DesktopAnimationEventNewIdleAnimation);
}

// The blocking check itself is made later, when the scene handles the event.
void desktop_scene_main_check_animation_callback(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    view_dispatcher_send_custom_event(desktop->view_dispatcher, DesktopAnimationEventCheckAnimation);
}

// The key is not settled here: the handler asks the animation first and starts an application if
// it was not used.
void desktop_scene_main_interact_animation_callback(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    view_dispatcher_send_custom_event(desktop->view_dispatcher, DesktopAnimationEventInteractAnimation);
}

// The fallback is a parameter because the shortcuts do not share one default. `shortcut` is used
// directly as an array index, so it must be below FavoriteAppNumber.
void run_favorite(Desktop* desktop, FavoriteAppShortcut shortcut, const char* fallback) {
    FavoriteApp app;
    {
        // The inner block ends the life of the 1032-byte copy before the application is started;
        // the 128-byte entry is all that is kept.
        DesktopSettings settings;
        desktop_api_get_settings(desktop, &settings);
        app = settings.favorite_apps[shortcut];
    }
    // `app` must outlive this call, since the name passed on may point into it. With an empty
    // entry and the fallback "Apps", "Apps" is started.
    desktop_run_app(desktop, desktop_favorite_name(&app, fallback), nullptr);
}

void run_dummy_app(Desktop* desktop, DummyAppShortcut shortcut) {
    FavoriteApp app;
    {
        DesktopSettings settings;
        desktop_api_get_settings(desktop, &settings);
        app = settings.dummy_apps[shortcut];
    }
    desktop_run_app(desktop, desktop_favorite_name(&app, kDefaultDummyApp), nullptr);
}

// A short Right the animation did not use opens the right-hand favourite.
void run_right_short(Desktop* desktop) {
    DesktopSettings settings;
    desktop_api_get_settings(desktop, &settings);
    // The mode is read when the event is handled, so a change made after the key press already
    // counts.
    if(settings.dummy_mode) {
        run_dummy_app(desktop, DummyAppRight);
    } else {
        run_favorite(desktop, FavoriteAppRightShort, kDefaultDummyApp);
    }
}

} // namespace

// Installs the callbacks before switching to the view. The context is set first, as the animation
// callbacks cast it back to the desktop.
void desktop_scene_main_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    AnimationManager* manager = desktop->animation_manager;
    animation_manager_set_context(manager, desktop);
    animation_manager_set_new_idle_callback(manager, desktop_scene_main_new_idle_animation_callback);
    animation_manager_set_check_callback(manager, desktop_scene_main_check_animation_callback);
    animation_manager_set_interact_callback(manager, desktop_scene_main_interact_animation_callback);
    desktop_main_set_callback(desktop->main_view, desktop_scene_main_callback, desktop);
    view_dispatcher_switch_to_view(desktop->view_dispatcher, DesktopViewIdMain);
}

bool desktop_scene_main_on_event(void* context, SceneManagerEvent event) {
    auto* desktop = static_cast<Desktop*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    switch(event.event) {
    case DesktopMainEventLock:
        desktop_lock(desktop);
        return true;
    case DesktopMainEventOpenLockMenu:
        scene_manager_next_scene(desktop->scene_manager, DesktopSceneLockMenu);
        return true;
    case DesktopMainEventOpenDebug:
        scene_manager_next_scene(desktop->scene_manager, DesktopSceneDebug);
        return true;
    case DesktopMainEventOpenArchive:
        desktop_run_archive(desktop);
        return true;
    case DesktopMainEventOpenMenu:
        loader_show_menu(desktop->loader);
        return true;
    case DesktopMainEventOpenPowerOff:
        desktop_run_app(desktop, "Power", "off");
        return true;
    case DesktopMainEventOpenFavoriteLeftShort:
        run_favorite(desktop, FavoriteAppLeftShort, kDefaultApp);
        return true;
    case DesktopMainEventOpenFavoriteLeftLong:
        run_favorite(desktop, FavoriteAppLeftLong, kDefaultApp);
        return true;
    case DesktopMainEventOpenFavoriteRightShort:
        run_favorite(desktop, FavoriteAppRightShort, kDefaultDummyApp);
        return true;
    case DesktopMainEventOpenFavoriteRightLong:
        run_favorite(desktop, FavoriteAppRightLong, kDefaultApp);
        return true;
    case DesktopDummyEventOpenLeft:
        run_dummy_app(desktop, DummyAppLeft);
        return true;
    case DesktopDummyEventOpenDown:
        run_dummy_app(desktop, DummyAppDown);
        return true;
    case DesktopDummyEventOpenOk:
        run_dummy_app(desktop, DummyAppOk);
        return true;
    case DesktopAnimationEventCheckAnimation:
        animation_manager_check_blocking_process(desktop->animation_manager);
        return true;
    case DesktopAnimationEventNewIdleAnimation:
        animation_manager_new_idle_process(desktop->animation_manager);
        return true;
    case DesktopAnimationEventInteractAnimation:
        if(!animation_manager_interact_process(desktop->animation_manager)) run_right_short(desktop);
        return true;
    case DesktopLockedEventUpdate:
        desktop_view_locked_update(desktop->locked_view);
        return true;
    default:
        return false;
    }
}

// Mirrors the entry: all three animation callbacks are cleared, so the next scene receives no
// events it did not ask for. The main view's callback stays set and is simply set again on the
// next entry.
void desktop_scene_main_on_exit(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    AnimationManager* manager = desktop->animation_manager;
    animation_manager_set_new_idle_callback(manager, nullptr);
    animation_manager_set_check_callback(manager, nullptr);
    animation_manager_set_interact_callback(manager, nullptr);
}
