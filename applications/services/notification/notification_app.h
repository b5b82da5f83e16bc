// Notification service internals: the record object, its layers and settings, and the queue entry.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "notification.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/timer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NOTIFICATION_LED_COUNT 3
#define NOTIFICATION_SETTINGS_VERSION 2
#define NOTIFICATION_SETTINGS_PATH "/int/.notification.settings"

typedef enum {
    LayerInternal = 0,
    LayerNotification = 1,
    LayerMAX = 2,
} NotificationLedLayerIndex;

typedef struct {
    // Per layer: the last value asked for, before brightness scaling.
    uint8_t value_last[LayerMAX];
    // Per layer: the scaled value it holds.
    uint8_t value[LayerMAX];
    // The layer that drives the channel.
    NotificationLedLayerIndex index;
    Light light;
} NotificationLedLayer;

// The user's preferences; its memory image is also the settings file (24 bytes, little-endian).
typedef struct {
    uint8_t version;
    float display_brightness; // 0..1
    float led_brightness; // 0..1
    float speaker_volume; // 0..1
    uint32_t display_off_delay_ms;
    int8_t contrast; // signed offset for the display controller
    bool vibro_on;
} NotificationSettings;

struct NotificationApp {
    ZarnMessageQueue* queue;
    ZarnPubSub* event_record;
    ZarnTimer* display_timer;
    NotificationLedLayer display;
    NotificationLedLayer led[NOTIFICATION_LED_COUNT];
    // Outstanding backlight enforcements.
    uint8_t display_led_lock;
    // Written by the settings application from its own thread, read by the service. Each field is
    // a single aligned word or byte; the file copies take the scheduler lock for a consistent image.
    NotificationSettings settings;
};

typedef enum {
    NotificationLayerMessage = 0,
    InternalLayerMessage = 1,
    SaveSettingsMessage = 2,
    LoadSettingsMessage = 3,
} NotificationAppMessageType;

typedef struct {
    const NotificationSequence* sequence;
    NotificationAppMessageType type;
    // Bit 0 is set once the message has been handled; null when the sender does not wait.
    ZarnEventFlag* back_event;
} NotificationAppMessage;

#ifdef __cplusplus
}
#endif
