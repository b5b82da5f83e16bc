// The ringing alarm: the clock's interrupt defers to the timer task, which starts the "ClockAlarm"
// thread; it shows the alarm full screen and repeats the alarm signal every 2 s until a key is pressed.
#include <cstdio>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/icon_animation.h"
#include "applications/services/gui/view_port.h"
#include "applications/services/input/input.h"
#include "applications/services/notification/notification_messages.h"
#include "applications/services/notification/notification_messages_notes.h"
#include "assets/assets_icons.h"
#include "clock_settings.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/log.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/mutex.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"
#include "zarn/core/timer.h"

#define TAG "ClockSettingsAlarm"

namespace {

constexpr uint32_t kStackSize = 1024;
constexpr uint32_t kRepeatMs = 2000;
constexpr uint32_t kKeyQueueLength = 8;

const NotificationSequence sequence_alarm = {
    &message_force_speaker_volume_setting_1f,
    &message_force_vibro_setting_on,
    &message_force_display_brightness_setting_1f,
    &message_vibro_on,
    &message_display_backlight_on,
    &message_note_c7,
    &message_delay_250,
    &message_display_backlight_off,
    &message_note_c4,
    &message_delay_250,
    &message_display_backlight_on,
    &message_note_c7,
    &message_delay_250,
    &message_display_backlight_off,
    &message_note_c4,
    &message_delay_250,
    &message_sound_off,
    &message_vibro_off,
    nullptr,
};

// Only the timer task starts the thread and only the scrubber forgets it; the two meet here.
ZarnThread* alarm_thread = nullptr;

struct AlarmScreen {
    ZarnMutex* mutex;
    DateTime now;
    IconAnimation* picture;
};

void read_clock(AlarmScreen* screen) {
    zarn_check(zarn_mutex_acquire(screen->mutex, ZarnWaitForever) == ZarnStatusOk);
    zarn_hal_rtc_get_datetime(&screen->now);
    zarn_check(zarn_mutex_release(screen->mutex) == ZarnStatusOk);
}

void draw_callback(Canvas* canvas, void* context) {
    auto* screen = static_cast<AlarmScreen*>(context);
    zarn_check(zarn_mutex_acquire(screen->mutex, ZarnWaitForever) == ZarnStatusOk);
    const DateTime now = screen->now;
    zarn_check(zarn_mutex_release(screen->mutex) == ZarnStatusOk);

    canvas_clear(canvas);
    canvas_draw_icon_animation(canvas, 5, 6, screen->picture);
    char text[24];
    canvas_set_font(canvas, FontBigNumbers);
    snprintf(text, sizeof(text), "%02u:%02u", now.hour, now.minute);
    canvas_draw_str(canvas, 58, 32, text);
    canvas_set_font(canvas, FontPrimary);
    snprintf(text, sizeof(text), "%02u.%02u.%04u", now.day, now.month, now.year);
    canvas_draw_str(canvas, 60, 44, text);
}

void input_callback(InputEvent* event, void* context) {
    // A full queue drops the key: one Press is enough to stop the alarm.
    (void)zarn_message_queue_put(static_cast<ZarnMessageQueue*>(context), event, 0);
}

void picture_callback(IconAnimation* picture, void* context) {
    view_port_update(static_cast<ViewPort*>(context));
}

int32_t alarm_thread_body(void* context) {
    AlarmScreen screen{};
    screen.mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    read_clock(&screen);
    Gui* gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    NotificationApp* notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    ZarnMessageQueue* keys = zarn_message_queue_alloc(kKeyQueueLength, sizeof(InputEvent));

    ViewPort* view_port = view_port_alloc();
    screen.picture = icon_animation_alloc(&A_ClockAlarm_47x39);
    icon_animation_set_update_callback(screen.picture, picture_callback, view_port);
    view_port_draw_callback_set(view_port, draw_callback, &screen);
    view_port_input_callback_set(view_port, input_callback, keys);
    gui_add_view_port(gui, view_port, GuiLayerFullscreen);

    notification_message(notification, &sequence_alarm);
    icon_animation_start(screen.picture);
    for(;;) {
        InputEvent event;
        if(zarn_message_queue_get(keys, &event, kRepeatMs) == ZarnStatusOk) {
            if(event.type == InputTypePress) break;
            continue;
        }
        notification_message(notification, &sequence_alarm);
        read_clock(&screen);
        view_port_update(view_port);
    }

    icon_animation_stop(screen.picture);
    notification_message_block(notification, &sequence_empty);
    view_port_enabled_set(view_port, false);
    gui_remove_view_port(gui, view_port);
    view_port_free(view_port);
    icon_animation_free(screen.picture);
    zarn_message_queue_free(keys);
    zarn_record_close(RECORD_NOTIFICATION);
    zarn_record_close(RECORD_GUI);
    zarn_mutex_free(screen.mutex);
    return 0;
}

void alarm_thread_state_callback(ZarnThread* thread, ZarnThreadState state, void* context) {
    if(state != ZarnThreadStateStopped) return;
    ZarnCriticalInfo critical = zarn_critical_enter();
    alarm_thread = nullptr;
    zarn_critical_exit(critical);
    zarn_thread_free(thread);
}

void alarm_isr(void* context) {
    zarn_timer_pending_callback(clock_settings_alarm_start, nullptr, 0);
}

} // namespace

void clock_settings_alarm_start(void* context, uint32_t arg) {
    ZARN_LOG_I(TAG, "spawning alarm thread");
    ZarnCriticalInfo critical = zarn_critical_enter();
    const bool ringing = alarm_thread != nullptr;
    zarn_critical_exit(critical);
    if(ringing) return;
    ZarnThread* thread = zarn_thread_alloc_ex("ClockAlarm", kStackSize, alarm_thread_body, nullptr);
    zarn_thread_set_state_callback(thread, alarm_thread_state_callback);
    critical = zarn_critical_enter();
    alarm_thread = thread;
    zarn_critical_exit(critical);
    zarn_thread_start(thread);
}

void clock_settings_start(void) {
    zarn_hal_rtc_set_alarm_callback(alarm_isr, nullptr);
}
