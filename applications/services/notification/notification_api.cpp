// Posting to the notification service: one queue entry per sequence, and a private event flag for
// the callers that wait.
#include "notification_app.h"

#include "zarn/core/check.h"

namespace {

// Turns each public call into one queue entry holding the sequence's address, not its messages, so
// a sequence must stay valid until it has been played. The waiting forms add an event flag that
// lives only for the call and is freed once the service has set its bit. The thread that empties
// the queue must not use them, as it would wait for itself.
constexpr uint32_t kBackEventDone = 1;

void send(NotificationApp* app, const NotificationSequence* sequence, NotificationAppMessageType type, bool wait) {
    zarn_check(app);
    NotificationAppMessage message = {sequence, type, wait ? zarn_event_flag_alloc() : nullptr};
    zarn_check(zarn_message_queue_put(app->queue, &message, ZarnWaitForever) == ZarnStatusOk);
    if(wait) {
        zarn_event_flag_wait(message.back_event, kBackEventDone, ZarnFlagWaitAny, ZarnWaitForever);
        zarn_event_flag_free(message.back_event);
    }
}

// Playing needs a sequence, so null stops here; saving settings has none and goes to send
// directly.
void post(NotificationApp* app, const NotificationSequence* sequence, NotificationAppMessageType type, bool wait) {
    zarn_check(sequence);
    send(app, sequence, type, wait);
}

} // namespace

void notification_message(NotificationApp* app, const NotificationSequence* sequence) {
    post(app, sequence, NotificationLayerMessage, false);
}

void notification_message_block(NotificationApp* app, const NotificationSequence* sequence) {
    post(app, sequence, NotificationLayerMessage, true);
}

void notification_internal_message(NotificationApp* app, const NotificationSequence* sequence) {
    post(app, sequence, InternalLayerMessage, false);
}

void notification_internal_message_block(NotificationApp* app, const NotificationSequence* sequence) {
    post(app, sequence, InternalLayerMessage, true);
}

void notification_message_save_settings(NotificationApp* app) {
    send(app, nullptr, SaveSettingsMessage, true);
}
