// Desktop service internals shared by the service and its scenes.
#pragma once

#include "desktop.h"
#include "desktop_events.h"
#include "helpers/pin_notify.h"
#include "animations/animation_manager.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/popup.h"
#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view_dispatcher.h"
#include "applications/services/gui/view_port.h"
#include "applications/services/gui/view_stack.h"
#include "applications/services/loader/loader.h"
#include "applications/services/notification/notification.h"
#include "applications/services/storage/storage.h"
#include "views/desktop_view_debug.h"
#include "views/desktop_view_lock_menu.h"
#include "views/desktop_view_locked.h"
#include "views/desktop_view_main.h"
#include "views/desktop_view_pin_input.h"
#include "views/desktop_view_pin_timeout.h"
#include "views/desktop_view_slideshow.h"
#include "zarn/core/mutex.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/thread.h"
#include "zarn/core/timer.h"

typedef enum {
    DesktopViewIdMain = 0,
    DesktopViewIdLockMenu = 1,
    DesktopViewIdLocked = 2,
    DesktopViewIdDebug = 3,
    DesktopViewIdPopup = 4,
    DesktopViewIdPinInput = 5,
    DesktopViewIdPinTimeout = 6,
    DesktopViewIdSlideshow = 7,
    DesktopViewIdTotal = 8,
} DesktopViewId;

typedef struct DesktopScenePinInputState DesktopScenePinInputState;

typedef struct {
    uint8_t hour;
    uint8_t minute;
    bool format_12;
} DesktopClock;

struct Desktop {
    Gui* gui;
    ViewDispatcher* view_dispatcher;
    SceneManager* scene_manager;

    Popup* popup;
    DesktopLockMenuView* lock_menu;
    DesktopDebugView* debug_view;
    DesktopViewLocked* locked_view;
    DesktopMainView* main_view;
    DesktopViewPinTimeout* pin_timeout_view;
    DesktopSlideshowView* slideshow_view;
    DesktopViewPinInput* pin_input_view;

    // The main view, the animation and the locked view, bottom to top: the home screen and, with
    // the locked view taking every key, the lock screen. A view reports its redraws to the one
    // stack it was last put in, so the lock screen has no stack of its own.
    ViewStack* main_view_stack;

    ViewPort* lock_icon_viewport;
    ViewPort* dummy_mode_icon_viewport;
    ViewPort* clock_viewport;
    ViewPort* stealth_mode_icon_viewport;

    Loader* loader;
    // The archive runs here, outside the loader, so that it can start applications through it.
    ZarnThread* scene_thread;
    Storage* storage;
    NotificationApp* notification;

    ZarnPubSub* status_pubsub;
    ZarnPubSub* input_events_pubsub;
    ZarnPubSubSubscription* input_events_subscription;
    ZarnPubSubSubscription* loader_subscription;
    ZarnPubSubSubscription* storage_subscription;

    ZarnTimer* auto_lock_timer;
    ZarnTimer* update_clock_timer;

    AnimationManager* animation_manager;
    ZarnSemaphore* animation_semaphore;

    DesktopClock clock;
    // Guards `settings` against the settings application's copies from its own thread.
    ZarnMutex* settings_mutex;
    DesktopSettings settings;

    // Scene states too large for the scene manager's 32-bit slot.
    DesktopScenePinInputState* pin_input_state;
    char* hw_mismatch_text;

    bool in_transition;
    bool app_running;
    // A start was posted to the loader and its handover has not been seen yet.
    bool app_start_pending;
    bool locked;
};

void desktop_lock(Desktop* desktop);
// Starts the archive in `scene_thread` unless it runs already.
void desktop_run_archive(Desktop* desktop);
void desktop_unlock(Desktop* desktop);
void desktop_apply_settings(Desktop* desktop);
void desktop_set_dummy_mode_state(Desktop* desktop, bool enabled);
void desktop_set_stealth_mode_state(Desktop* desktop, bool enabled);

// Starts an application by name or package path without waiting for it; while an earlier start is
// still being handed over to the loader, the request is dropped.
void desktop_run_app(Desktop* desktop, const char* name_or_path, const char* args);

// The favourite's name, or `fallback` when none is set.
const char* desktop_favorite_name(const FavoriteApp* app, const char* fallback);

// A view's event, posted to the dispatcher for the current scene (context: the desktop).
void desktop_view_event_callback(DesktopEvent event, void* context);

// Posts a notification sequence.
void desktop_notify(Desktop* desktop, const NotificationSequence* sequence);
