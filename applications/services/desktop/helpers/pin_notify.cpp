// Light and vibration for wrong PIN entries.
#include "pin_notify.h"

#include "applications/services/notification/notification.h"
#include "applications/services/notification/notification_messages.h"
#include "zarn/core/record.h"

namespace {

// Backlight on, then twice red with a 100 ms vibration and a 250 ms gap.
const NotificationSequence sequence_pin_fail = {
    &message_display_backlight_on,
    &message_red_255,
    &message_vibro_on,
    &message_delay_100,
    &message_vibro_off,
    &message_red_0,
    &message_delay_250,
    &message_red_255,
    &message_vibro_on,
    &message_delay_100,
    &message_vibro_off,
    &message_red_0,
    nullptr,
};

void post(const NotificationSequence* sequence) {
    auto* notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    notification_message(notification, sequence);
    zarn_record_close(RECORD_NOTIFICATION);
}

} // namespace

void desktop_pin_lock_error_notify(void) {
    post(&sequence_pin_fail);
}

void desktop_scene_locked_light_red(bool on) {
    post(on ? &sequence_set_only_red_255 : &sequence_reset_red);
}
