// Desktop service: start-up, the events every scene shares, lock and unlock, settings, auto-lock,
// the status-bar indicators and the handshake that stops the animation before an application runs.
#include "desktop_i.h"

#include <cstdio>
#include <cstring>

#include "applications/services/cli/cli_vcp.h"
#include "applications/services/input/input.h"
#include "applications/services/notification/notification_messages.h"
#include "assets/assets_icons.h"
#include "helpers/pin_code.h"
#include "helpers/slideshow.h"
#include "scenes/desktop_scene.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"
#include "zarn/core/record.h"

// Runs the desktop on one thread around a view dispatcher: desktop_srv builds everything, enters
// the first scenes and stays in the dispatcher loop. Callbacks from the loader, the storage, the
// auto-lock timer and the views post custom events; desktop_custom_event_callback acts on the
// service-wide ones and passes the rest to the scene manager. Settings are shared with other
// threads, so they are read and written under settings_mutex. The lock state is held twice:
// desktop->locked for this service, and an RTC flag that desktop_api_is_locked reads.
#define TAG "Desktop"

namespace {

constexpr uint32_t kDispatcherTickMs = 500;
constexpr uint32_t kClockPeriodMs = 1000;
// Longest wait of the loader's thread for the animation to be unloaded; after it the zarn_check in
// desktop_loader_callback fails.
constexpr uint32_t kHandshakeTimeoutMs = 3000;
constexpr uint8_t kClockWidth = 25;
// Five active view ports in the left layer still leave the clock shown; with six,
// desktop_clock_update hides it.
constexpr size_t kClockLeftPortsLimit = 6;

void send_event(Desktop* desktop, DesktopEvent event) {
    view_dispatcher_send_custom_event(desktop->view_dispatcher, event);
}

void set_cli_enabled(bool enabled) {
    auto* cli_vcp = static_cast<CliVcp*>(zarn_record_open(RECORD_CLI_VCP));
    if(enabled) {
        cli_vcp_enable(cli_vcp);
    } else {
        cli_vcp_disable(cli_vcp);
    }
    zarn_record_close(RECORD_CLI_VCP);
}

void publish_status(Desktop* desktop, bool locked) {
    DesktopStatus status{locked};
    zarn_pubsub_publish(desktop->status_pubsub, &status);
}

// Status bar.

void draw_icon_callback(Canvas* canvas, void* context) {
    canvas_draw_icon(canvas, 0, 0, static_cast<const Icon*>(context));
}

// The icon itself is the draw context, so it must outlive the view port. The cast drops const only
// to fit the void pointer, and draw_icon_callback restores it. The port starts hidden until the
// mode it stands for enables it.
ViewPort* add_icon_viewport(Gui* gui, const Icon* icon, GuiLayer layer) {
    ViewPort* view_port = view_port_alloc();
    view_port_set_width(view_port, uint8_t(icon_get_width(icon)));
    view_port_draw_callback_set(view_port, draw_icon_callback, const_cast<Icon*>(icon));
    view_port_enabled_set(view_port, false);
    gui_add_view_port(gui, view_port, layer);
    return view_port;
}

void desktop_clock_draw_callback(Canvas* canvas, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    uint8_t hour = desktop->clock.hour;
    // Hour 0 becomes 12 and 13 to 23 lose 12, so 00:05 reads 12:05 and 15:30 reads 03:30.
    if(desktop->clock.format_12) {
        if(hour == 0) {
            hour = 12;
        } else if(hour > 12) {
            hour = uint8_t(hour - 12);
        }
    }
    char text[8];
    std::snprintf(text, sizeof(text), "%02u:%02u", unsigned(hour), unsigned(desktop->clock.minute));
    canvas_set_font(canvas, FontPrimary);
    // A trailing "1" is narrower than the slot spacing the other digits leave, so it keeps the pixel.
    const uint16_t text_width = canvas_string_width(canvas, text);
    const uint8_t width = uint8_t(desktop->clock.minute % 10 == 1 ? text_width : text_width - 1);
    canvas_draw_str_aligned(canvas, 0, 8, AlignLeft, AlignBottom, text);
    // The width is known only after the text has been measured, so the port is resized from its
    // own draw callback. Without the comparison each draw would ask for another one.
    if(view_port_get_width(desktop->clock_viewport) != width) {
        view_port_set_width(desktop->clock_viewport, width);
        view_port_update(desktop->clock_viewport);
    }
}

// The timer calls this once a second, but a redraw is requested only when the hour, minute or
// format differs from the cached one, so about once a minute. Enabling the port at the end brings
// the clock back after the left layer has emptied.
void desktop_clock_update(Desktop* desktop) {
    if(gui_active_view_port_count(desktop->gui, GuiLayerStatusBarLeft) >= kClockLeftPortsLimit) {
        view_port_enabled_set(desktop->clock_viewport, false);
        return;
    }
    DateTime now;
    zarn_hal_rtc_get_datetime(&now);
    const bool format_12 = zarn_hal_rtc_get_locale_timeformat() == ZarnHalRtcLocaleTimeFormat12h;
    DesktopClock& clock = desktop->clock;
    if(clock.hour != now.hour || clock.minute != now.minute || clock.format_12 != format_12) {
        clock.hour = now.hour;
        clock.minute = now.minute;
        clock.format_12 = format_12;
        view_port_update(desktop->clock_viewport);
    }
    view_port_enabled_set(desktop->clock_viewport, true);
}

void desktop_update_clock_timer_callback(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    bool display_clock;
    {
        ZarnMutexGuard lock(desktop->settings_mutex);
        display_clock = desktop->settings.display_clock;
    }
    if(display_clock) desktop_clock_update(desktop);
}

// Auto-lock.

void desktop_input_event_callback(const void* message, void* context) {
    const auto* event = static_cast<const InputEvent*>(message);
    auto* desktop = static_cast<Desktop*>(context);
    if(event->type != InputTypePress) return;
    uint32_t delay_ms;
    {
        ZarnMutexGuard lock(desktop->settings_mutex);
        delay_ms = desktop->settings.auto_lock_delay_ms;
    }
    if(delay_ms) (void)zarn_timer_restart(desktop->auto_lock_timer, zarn_ms_to_ticks(delay_ms));
}

// Posts an event instead of locking here, so that the scene change happens on the dispatcher's
// thread.
void desktop_auto_lock_timer_callback(void* context) {
    send_event(static_cast<Desktop*>(context), DesktopGlobalAutoLock);
}

void desktop_auto_lock_arm(Desktop* desktop) {
    uint32_t delay_ms;
    {
        ZarnMutexGuard lock(desktop->settings_mutex);
        delay_ms = desktop->settings.auto_lock_delay_ms;
    }
    if(delay_ms == 0) return;
    if(!desktop->input_events_subscription) {
        desktop->input_events_subscription =
            zarn_pubsub_subscribe(desktop->input_events_pubsub, desktop_input_event_callback, desktop);
    }
    zarn_check(zarn_timer_restart(desktop->auto_lock_timer, zarn_ms_to_ticks(delay_ms)) == ZarnStatusOk);
}

void desktop_auto_lock_inhibit(Desktop* desktop) {
    zarn_check(zarn_timer_stop(desktop->auto_lock_timer) == ZarnStatusOk);
    if(desktop->input_events_subscription) {
        zarn_pubsub_unsubscribe(desktop->input_events_pubsub, desktop->input_events_subscription);
        // Null tells desktop_auto_lock_arm to subscribe again, and lets a second inhibit in a row
        // skip the unsubscribe.
        desktop->input_events_subscription = nullptr;
    }
}

// Other threads' events.

void desktop_loader_callback(const void* message, void* context) {
    const auto* event = static_cast<const LoaderEvent*>(message);
    auto* desktop = static_cast<Desktop*>(context);
    if(event->type == LoaderEventTypeApplicationBeforeLoad) {
        send_event(desktop, DesktopGlobalBeforeAppStarted);
        // Holds up the publishing thread until the dispatcher's thread has unloaded the animation
        // and released the semaphore. If the dispatcher's thread were itself waiting for the
        // loader now, neither could go on until the timeout fails the check.
        zarn_check(zarn_semaphore_acquire(desktop->animation_semaphore, zarn_ms_to_ticks(kHandshakeTimeoutMs)) ==
                   ZarnStatusOk);
    } else if(event->type == LoaderEventTypeNoMoreAppsInQueue) {
        // Sent when the queue is empty, so the animation stays unloaded between two queued
        // applications.
        send_event(desktop, DesktopGlobalAfterAppFinished);
    }
}

void desktop_storage_callback(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    // Covers a card that was not ready at start-up, when desktop_srv skips the settings, as well
    // as one inserted later.
    if(event->type == StorageEventTypeCardMount) {
        send_event(static_cast<Desktop*>(context), DesktopGlobalReloadSettings);
    }
}

void load_settings(Desktop* desktop) {
    DesktopSettings settings;
    desktop_settings_load(&settings);
    ZarnMutexGuard lock(desktop->settings_mutex);
    desktop->settings = settings;
}

void save_settings(Desktop* desktop) {
    DesktopSettings settings;
    {
        ZarnMutexGuard lock(desktop->settings_mutex);
        settings = desktop->settings;
    }
    (void)desktop_settings_save(&settings);
}

bool desktop_custom_event_callback(void* context, uint32_t event) {
    auto* desktop = static_cast<Desktop*>(context);
    switch(event) {
    case DesktopGlobalBeforeAppStarted:
        // For the second of two queued applications the animation is already unloaded, because no
        // DesktopGlobalAfterAppFinished came in between. The semaphore must still be released, as
        // the loader's thread waits at each start.
        if(animation_manager_is_animation_loaded(desktop->animation_manager)) {
            animation_manager_unload_and_stall_animation(desktop->animation_manager);
        }
        desktop_auto_lock_inhibit(desktop);
        desktop->app_running = true;
        desktop->app_start_pending = false;
        // Released last, since the loader goes on at once: by now the animation is unloaded,
        // auto-lock is stopped and app_running is set.
        zarn_check(zarn_semaphore_release(desktop->animation_semaphore) == ZarnStatusOk);
        return true;
    case DesktopGlobalAfterAppFinished:
        if(!animation_manager_is_animation_loaded(desktop->animation_manager)) {
            animation_manager_load_and_continue_animation(desktop->animation_manager);
        }
        desktop->app_running = false;
        desktop->app_start_pending = false;
        // A locked desktop needs no countdown; desktop_unlock arms it again.
        if(!desktop->locked) desktop_auto_lock_arm(desktop);
        return true;
    case DesktopGlobalAutoLock:
        // Stopping the timer does not take back an event already in the queue, so an application
        // start or another lock may have come first. A second lock would fail the check in
        // desktop_lock.
        if(!desktop->app_running && !desktop->locked) desktop_lock(desktop);
        return true;
    case DesktopGlobalSaveSettings:
        save_settings(desktop);
        desktop_apply_settings(desktop);
        return true;
    case DesktopGlobalReloadSettings:
        load_settings(desktop);
        desktop_apply_settings(desktop);
        return true;
    default:
        // DesktopGlobalApiUnlock also ends up here, so the scenes decide whether it unlocks.
        return scene_manager_handle_custom_event(desktop->scene_manager, event);
    }
}

bool desktop_back_event_callback(void* context) {
    return scene_manager_handle_back_event(static_cast<Desktop*>(context)->scene_manager);
}

void desktop_tick_event_callback(void* context) {
    scene_manager_handle_tick_event(static_cast<Desktop*>(context)->scene_manager);
}

Desktop* desktop_alloc() {
    auto* desktop = new Desktop{};
    desktop->settings_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    desktop->animation_semaphore = zarn_semaphore_alloc(1, 0);
    desktop->animation_manager = animation_manager_alloc();
    desktop->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));

    desktop->view_dispatcher = view_dispatcher_alloc();
    view_dispatcher_enable_queue(desktop->view_dispatcher);
    view_dispatcher_attach_to_gui(desktop->view_dispatcher, desktop->gui, ViewDispatcherTypeDesktop);
    view_dispatcher_set_tick_event_callback(
        desktop->view_dispatcher, desktop_tick_event_callback, zarn_ms_to_ticks(kDispatcherTickMs));
    view_dispatcher_set_event_callback_context(desktop->view_dispatcher, desktop);
    view_dispatcher_set_custom_event_callback(desktop->view_dispatcher, desktop_custom_event_callback);
    view_dispatcher_set_navigation_event_callback(desktop->view_dispatcher, desktop_back_event_callback);
    desktop->scene_manager = scene_manager_alloc(&desktop_scene_handlers, desktop);

    desktop->popup = popup_alloc();
    desktop->lock_menu = desktop_lock_menu_alloc();
    desktop->debug_view = desktop_debug_alloc();
    desktop->locked_view = desktop_view_locked_alloc();
    desktop->main_view = desktop_main_alloc();
    desktop->pin_timeout_view = desktop_view_pin_timeout_alloc();
    desktop->slideshow_view = desktop_view_slideshow_alloc();
    desktop->pin_input_view = desktop_view_pin_input_alloc();

    View* animation_view = animation_manager_get_animation_view(desktop->animation_manager);
    desktop->main_view_stack = view_stack_alloc();
    view_stack_add_view(desktop->main_view_stack, desktop_main_get_view(desktop->main_view));
    view_stack_add_view(desktop->main_view_stack, animation_view);
    view_stack_add_view(desktop->main_view_stack, desktop_view_locked_get_view(desktop->locked_view));

    ViewDispatcher* dispatcher = desktop->view_dispatcher;
    view_dispatcher_add_view(dispatcher, DesktopViewIdMain, view_stack_get_view(desktop->main_view_stack));
    view_dispatcher_add_view(dispatcher, DesktopViewIdLockMenu, desktop_lock_menu_get_view(desktop->lock_menu));
    view_dispatcher_add_view(dispatcher, DesktopViewIdLocked, view_stack_get_view(desktop->main_view_stack));
    view_dispatcher_add_view(dispatcher, DesktopViewIdDebug, desktop_debug_get_view(desktop->debug_view));
    view_dispatcher_add_view(dispatcher, DesktopViewIdPopup, popup_get_view(desktop->popup));
    view_dispatcher_add_view(
        dispatcher, DesktopViewIdPinInput, desktop_view_pin_input_get_view(desktop->pin_input_view));
    view_dispatcher_add_view(
        dispatcher, DesktopViewIdPinTimeout, desktop_view_pin_timeout_get_view(desktop->pin_timeout_view));
    view_dispatcher_add_view(
        dispatcher, DesktopViewIdSlideshow, desktop_view_slideshow_get_view(desktop->slideshow_view));

    desktop->lock_icon_viewport = add_icon_viewport(desktop->gui, &I_Lock_7x8, GuiLayerStatusBarLeft);
    desktop->dummy_mode_icon_viewport = add_icon_viewport(desktop->gui, &I_GameMode_11x8, GuiLayerStatusBarLeft);
    desktop->clock_viewport = view_port_alloc();
    view_port_set_width(desktop->clock_viewport, kClockWidth);
    view_port_draw_callback_set(desktop->clock_viewport, desktop_clock_draw_callback, desktop);
    view_port_enabled_set(desktop->clock_viewport, false);
    gui_add_view_port(desktop->gui, desktop->clock_viewport, GuiLayerStatusBarRight);
    desktop->stealth_mode_icon_viewport = add_icon_viewport(desktop->gui, &I_Muted_8x8, GuiLayerStatusBarLeft);
    if(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagStealthMode)) {
        view_port_enabled_set(desktop->stealth_mode_icon_viewport, true);
    }

    desktop->loader = static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
    desktop->scene_thread = zarn_thread_alloc();
    desktop->loader_subscription =
        zarn_pubsub_subscribe(loader_get_pubsub(desktop->loader), desktop_loader_callback, desktop);
    desktop->storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    desktop->notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    desktop->input_events_pubsub = static_cast<ZarnPubSub*>(zarn_record_open(RECORD_INPUT_EVENTS));
    desktop->auto_lock_timer = zarn_timer_alloc(desktop_auto_lock_timer_callback, ZarnTimerTypeOnce, desktop);
    desktop->status_pubsub = zarn_pubsub_alloc();
    desktop->update_clock_timer =
        zarn_timer_alloc(desktop_update_clock_timer_callback, ZarnTimerTypePeriodic, desktop);
    desktop->app_running = loader_is_locked(desktop->loader);
    return desktop;
}

} // namespace

// The desktop must be unlocked, or the check fails. The RTC flag is set before the status is
// published, so a subscriber that calls desktop_api_is_locked gets an answer that matches the
// message. The CLI is disabled only when a PIN is set; otherwise it stays as it was.
void desktop_lock(Desktop* desktop) {
    zarn_check(!desktop->locked);
    zarn_hal_rtc_set_flag(ZarnHalRtcFlagLock);
    if(desktop_pin_code_is_set()) set_cli_enabled(false);
    desktop_auto_lock_inhibit(desktop);
    scene_manager_set_scene_state(desktop->scene_manager, DesktopSceneLocked, 0);
    scene_manager_next_scene(desktop->scene_manager, DesktopSceneLocked);
    publish_status(desktop, true);
    desktop->locked = true;
}

// Needs a locked desktop. It returns to the Main scene whatever scenes were entered above it,
// restarts the countdown that desktop_lock stopped, and sets the count of failed PIN entries to 0.
// As in desktop_lock, the RTC flag changes before the status is published.
void desktop_unlock(Desktop* desktop) {
    zarn_check(desktop->locked);
    view_port_enabled_set(desktop->lock_icon_viewport, false);
    gui_set_lockdown(desktop->gui, false);
    desktop_view_locked_unlock(desktop->locked_view);
    scene_manager_search_and_switch_to_previous_scene(desktop->scene_manager, DesktopSceneMain);
    desktop_auto_lock_arm(desktop);
    zarn_hal_rtc_reset_flag(ZarnHalRtcFlagLock);
    zarn_hal_rtc_set_pin_fails(0);
    if(desktop_pin_code_is_set()) set_cli_enabled(true);
    publish_status(desktop, false);
    desktop->locked = false;
}

void desktop_apply_settings(Desktop* desktop) {
    desktop->in_transition = true;
    bool display_clock;
    bool dummy_mode;
    {
        ZarnMutexGuard lock(desktop->settings_mutex);
        display_clock = desktop->settings.display_clock;
        dummy_mode = desktop->settings.dummy_mode;
    }
    desktop_clock_update(desktop);
    if(display_clock) {
        zarn_check(zarn_timer_start(desktop->update_clock_timer, zarn_ms_to_ticks(kClockPeriodMs)) == ZarnStatusOk);
    } else {
        zarn_check(zarn_timer_stop(desktop->update_clock_timer) == ZarnStatusOk);
    }
    view_port_enabled_set(desktop->clock_viewport, display_clock);
    view_port_enabled_set(desktop->dummy_mode_icon_viewport, dummy_mode);
    desktop_main_set_dummy_mode_state(desktop->main_view, dummy_mode);
    animation_manager_set_dummy_mode_state(desktop->animation_manager, dummy_mode);
    if(!desktop->app_running && !desktop->locked) desktop_auto_lock_arm(desktop);
    desktop->in_transition = false;
}

void desktop_set_dummy_mode_state(Desktop* desktop, bool enabled) {
    desktop->in_transition = true;
    view_port_enabled_set(desktop->dummy_mode_icon_viewport, enabled);
    desktop_main_set_dummy_mode_state(desktop->main_view, enabled);
    animation_manager_set_dummy_mode_state(desktop->animation_manager, enabled);
    {
        ZarnMutexGuard lock(desktop->settings_mutex);
        desktop->settings.dummy_mode = enabled;
    }
    save_settings(desktop);
    desktop->in_transition = false;
}

void desktop_set_stealth_mode_state(Desktop* desktop, bool enabled) {
    if(enabled) {
        zarn_hal_rtc_set_flag(ZarnHalRtcFlagStealthMode);
    } else {
        zarn_hal_rtc_reset_flag(ZarnHalRtcFlagStealthMode);
    }
    view_port_enabled_set(desktop->stealth_mode_icon_viewport, enabled);
}

void desktop_run_app(Desktop* desktop, const char* name_or_path, const char* args) {
    // The loader takes one message at a time and, while it hands a start over, waits for this thread;
    // a second start posted meanwhile could block both.
    if(desktop->app_start_pending) return;
    // Set before the loader is called and cleared by the handlers of DesktopGlobalBeforeAppStarted
    // and DesktopGlobalAfterAppFinished. Requests made in between are dropped, not queued.
    desktop->app_start_pending = true;
    loader_start_detached_with_gui_error(desktop->loader, name_or_path, args);
}

void desktop_run_archive(Desktop* desktop) {
    if(zarn_thread_get_state(desktop->scene_thread) != ZarnThreadStateStopped) {
        ZARN_LOG_E(TAG, "Thread is already running");
        return;
    }
    if(zarn_hal_rtc_get_heap_track_mode() != ZarnHalRtcHeapTrackModeNone) {
        zarn_thread_enable_heap_trace(desktop->scene_thread);
    } else {
        zarn_thread_disable_heap_trace(desktop->scene_thread);
    }
    if(loader_prepare_archive_thread(desktop->loader, desktop->scene_thread)) {
        zarn_thread_start(desktop->scene_thread);
    }
}

// The result points into app or is the fallback itself, so it is valid no longer than they are.
const char* desktop_favorite_name(const FavoriteApp* app, const char* fallback) {
    return app->name_or_path[0] ? app->name_or_path : fallback;
}

void desktop_view_event_callback(DesktopEvent event, void* context) {
    send_event(static_cast<Desktop*>(context), event);
}

void desktop_notify(Desktop* desktop, const NotificationSequence* sequence) {
    notification_message(desktop->notification, sequence);
}

// Reads the RTC flag, so right after a reset it still gives the former state until desktop_srv has
// locked or cleared the flag.
bool desktop_api_is_locked(Desktop* desktop) {
    zarn_check(desktop);
    return zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagLock);
}

// Returns once the request is queued, before anything is unlocked.
void desktop_api_unlock(Desktop* desktop) {
    zarn_check(desktop);
    send_event(desktop, DesktopGlobalApiUnlock);
}

ZarnPubSub* desktop_api_get_status_pubsub(Desktop* desktop) {
    zarn_check(desktop);
    return desktop->status_pubsub;
}

void desktop_api_get_settings(Desktop* desktop, DesktopSettings* settings) {
    zarn_check(desktop);
    zarn_check(settings);
    ZarnMutexGuard lock(desktop->settings_mutex);
    *settings = desktop->settings;
}

void desktop_api_set_settings(Desktop* desktop, const DesktopSettings* settings) {
    zarn_check(desktop);
    zarn_check(settings);
    {
        ZarnMutexGuard lock(desktop->settings_mutex);
        desktop->settings = *settings;
    }
    send_event(desktop, DesktopGlobalSaveSettings);
}

int32_t desktop_srv(void* p) {
    (void)p;
    // A service thread must not return, so it is suspended instead, before RECORD_DESKTOP is
    // created.
    if(zarn_hal_rtc_get_boot_mode() != ZarnHalRtcBootModeNormal) {
        ZARN_LOG_W(TAG, "Skipping start in special boot mode");
        zarn_thread_suspend(zarn_thread_get_current_id());
    }

    Desktop* desktop = desktop_alloc();
    zarn_record_create(RECORD_DESKTOP, desktop);
    // Subscribing before the card's state is queried means a mount between the two steps is not
    // missed; at worst the settings are loaded twice.
    desktop->storage_subscription =
        zarn_pubsub_subscribe(storage_get_pubsub(desktop->storage), desktop_storage_callback, desktop);

    if(storage_sd_status(desktop->storage) != FSE_OK) {
        ZARN_LOG_D(TAG, "SD Card not ready, skipping settings");
    } else {
        load_settings(desktop);
        desktop_apply_settings(desktop);
    }

    // Entered first so that it lies beneath the later scenes, where desktop_unlock searches for
    // it.
    scene_manager_next_scene(desktop->scene_manager, DesktopSceneMain);

    // With a PIN set, each start begins locked, and the CLI is enabled by desktop_unlock instead
    // of here.
    if(desktop_pin_code_is_set()) {
        desktop_lock(desktop);
    } else {
        // A lock without a PIN does not outlive a reset, so neither does its flag.
        zarn_hal_rtc_reset_flag(ZarnHalRtcFlagLock);
        set_cli_enabled(true);
    }

    // Each of these scenes is entered on top of the one before, so with all three present the
    // fault scene is in front, then the hardware mismatch, then the slideshow.
    if(storage_file_exists(desktop->storage, SLIDESHOW_FILE_PATH)) {
        scene_manager_next_scene(desktop->scene_manager, DesktopSceneSlideshow);
    }
    if(!zarn_hal_version_do_i_belong_here()) {
        scene_manager_next_scene(desktop->scene_manager, DesktopSceneHwMismatch);
    }
    if(zarn_hal_rtc_get_fault_data()) {
        scene_manager_next_scene(desktop->scene_manager, DesktopSceneFault);
    }

    // Does the unloading for an application that was already running. The semaphore is not
    // released, since nobody waits for it here and a spare release would let the next start pass
    // without waiting.
    if(desktop->app_running && animation_manager_is_animation_loaded(desktop->animation_manager)) {
        animation_manager_unload_and_stall_animation(desktop->animation_manager);
    }

    view_dispatcher_run(desktop->view_dispatcher);
    zarn_crash("Service threads MUST NOT return");
}
