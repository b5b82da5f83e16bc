// Notification service thread: start-up, the settings file, the backlight idle timer, key presses
// and card mounts, and the queue loop that plays every posted sequence in turn.
#include "notification_app.h"

#include <cstring>

#include "applications/services/input/input.h"
#include "applications/services/storage/storage.h"
#include "notification_messages.h"
#include "notification_sequence.h"
#include "notification_settings_image.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

// Runs the notification service: it builds the shared NotificationApp, loads the settings, puts
// the outputs in a known state and then handles queued messages one at a time. The timer, input
// and storage callbacks only post to that queue, so layers and lights are changed by the service
// loop alone. Settings are copied under the kernel lock when loaded or saved, while file access
// happens outside it. A message may carry an event flag, which is set once its work is finished.
constexpr const char* TAG = "NotificationSrv";
constexpr uint32_t kQueueSize = 8;
// Bit set on a message's back_event when the message has been handled.
constexpr uint32_t kBackEventDone = 1;

void notification_display_timer(void* context) {
    // Switching off goes through the queue, so it takes its turn behind sequences already waiting
    // instead of cutting into one.
    NotificationAppMessage message = {&sequence_display_backlight_off, NotificationLayerMessage, nullptr};
    zarn_check(zarn_message_queue_put(static_cast<NotificationApp*>(context)->queue, &message, ZarnWaitForever) ==
               ZarnStatusOk);
}

// Runs in the input thread for every event. It does not wait for room: a wait would hold every key
// event of the system behind a long sequence, while a dropped backlight-on (the queue holds eight
// sequences then) costs at most a dark screen until a later event gets through.
void input_event_callback(const void* value, void* context) {
    NotificationAppMessage message = {&sequence_display_backlight_on, NotificationLayerMessage, nullptr};
    static_cast<void>(zarn_message_queue_put(static_cast<NotificationApp*>(context)->queue, &message, 0));
}

void notification_storage_callback(const void* message, void* context) {
    // Only a mounted card can bring a settings file; other storage events are dropped. The reading
    // itself is left to the service thread.
    if(static_cast<const StorageEvent*>(message)->type != StorageEventTypeCardMount) return;
    NotificationAppMessage load = {nullptr, LoadSettingsMessage, nullptr};
    zarn_check(zarn_message_queue_put(static_cast<NotificationApp*>(context)->queue, &load, ZarnWaitForever) ==
               ZarnStatusOk);
}

bool notification_load_settings(NotificationApp* app) {
    ZARN_LOG_I(TAG, "Loading \"%s\"", NOTIFICATION_SETTINGS_PATH);
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    uint8_t image[NOTIFICATION_SETTINGS_IMAGE_SIZE];
    size_t got = 0;
    if(storage_file_open(file, NOTIFICATION_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        got = storage_file_read(file, image, sizeof(image));
    }

    bool loaded = false;
    NotificationSettings settings;
    switch(notification_settings_image_decode(image, got, &settings)) {
    case NotificationSettingsImageShort:
        // A file that opened and read without error is simply too short; "ok" would say otherwise.
        ZARN_LOG_E(TAG, "Load failed, %s",
            storage_file_get_error(file) == FSE_OK ? "file too short" : storage_file_get_error_desc(file));
        break;
    case NotificationSettingsImageVersionMismatch:
        ZARN_LOG_E(TAG, "version(%d != %d) mismatch", image[0], NOTIFICATION_SETTINGS_VERSION);
        loaded = true;
        break;
    case NotificationSettingsImageOk:
        zarn_kernel_lock();
        app->settings = settings;
        zarn_kernel_unlock();
        loaded = true;
        break;
    }
    storage_file_free(file);
    zarn_record_close(RECORD_STORAGE);
    return loaded;
}

void notification_save_settings(NotificationApp* app) {
    ZARN_LOG_I(TAG, "Saving \"%s\"", NOTIFICATION_SETTINGS_PATH);
    uint8_t image[NOTIFICATION_SETTINGS_IMAGE_SIZE];
    zarn_kernel_lock();
    // A snapshot, so the scheduler is locked only for the copy and not during the slow file write.
    const NotificationSettings settings = app->settings;
    zarn_kernel_unlock();
    notification_settings_image_encode(&settings, image);

    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // Each step runs only if the one before succeeded, and a failed close counts as a failed save.
    // The old file is replaced.
    const bool saved = storage_file_open(file, NOTIFICATION_SETTINGS_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                       storage_file_write(file, image, sizeof(image)) == sizeof(image) && storage_file_close(file);
    if(!saved) {
        // The error text comes from the file object, so it has to be read before that is freed.
        ZARN_LOG_E(TAG, "Save failed, %s", storage_file_get_error_desc(file));
    }
    storage_file_free(file);
    zarn_record_close(RECORD_STORAGE);
}

NotificationApp* notification_app_alloc() {
    NotificationApp* app = new NotificationApp{};
    app->queue = zarn_message_queue_alloc(kQueueSize, sizeof(NotificationAppMessage));
    app->display_timer = zarn_timer_alloc(notification_display_timer, ZarnTimerTypeOnce, app);
    // These hold until a file is loaded, and for good if there is none.
    app->settings = notification_settings_default();
    notification_layers_init(app);

    app->event_record = static_cast<ZarnPubSub*>(zarn_record_open(RECORD_INPUT_EVENTS));
    // Subscribed only after the queue exists, since a key event may call back at once and posts to
    // it. The input record stays open for as long as the service runs.
    zarn_pubsub_subscribe(app->event_record, input_event_callback, app);
    notification_message(app, &sequence_display_backlight_on);
    return app;
}

void notification_init_settings(NotificationApp* app) {
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    // Subscribing before asking for the status means a card mounted in between is not missed; at
    // worst the settings are loaded twice.
    zarn_pubsub_subscribe(storage_get_pubsub(storage), notification_storage_callback, app);
    const bool card_ready = storage_sd_status(storage) == FSE_OK;
    zarn_record_close(RECORD_STORAGE);

    // Nothing is lost by returning: the later mount event posts a load request.
    if(!card_ready) {
        ZARN_LOG_D(TAG, "SD Card not ready, skipping settings");
        return;
    }
    // With a card but no complete file, the defaults are written out.
    if(!notification_load_settings(app)) {
        notification_save_settings(app);
    }
    notification_apply_lcd_contrast(app);
}

void notification_init_hardware(NotificationApp* app) {
    notification_vibro_off();
    notification_sound_off();
    // The layers start as internal, so these writes go straight to the lights as well as to the
    // stored values.
    notification_apply_internal_led_layer(&app->display, 0);
    for(NotificationLedLayer& layer : app->led) {
        notification_apply_internal_led_layer(&layer, 0);
    }
}

} // namespace

int32_t notification_srv(void* p) {
    NotificationApp* app = notification_app_alloc();
    // Published before the settings load asks the storage service for the card: the storage thread
    // may be opening this record to show a card change, and what it posts waits in the queue.
    zarn_record_create(RECORD_NOTIFICATION, app);
    notification_init_settings(app);
    notification_init_hardware(app);

    for(;;) {
        NotificationAppMessage message;
        // Sequences play to their end here, delays included, so messages behind a long one wait.
        zarn_check(zarn_message_queue_get(app->queue, &message, ZarnWaitForever) == ZarnStatusOk);
        switch(message.type) {
        case NotificationLayerMessage:
            notification_process_notification_message(app, message.sequence);
            break;
        case InternalLayerMessage:
            notification_process_internal_message(app, message.sequence);
            break;
        case SaveSettingsMessage:
            notification_save_settings(app);
            break;
        case LoadSettingsMessage:
            // The result is not used: if a newly mounted card has no usable file, the current
            // settings stay and nothing is written to it.
            notification_load_settings(app);
            break;
        }
        // Set after the work, so a waiting poster resumes only when the sequence has played and
        // been reset, or the file access is over.
        if(message.back_event) {
            zarn_event_flag_set(message.back_event, kBackEventDone);
        }
    }
}
