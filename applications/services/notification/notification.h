// Notification service client: LED, backlight, vibration and speaker signals posted as sequences to
// the record "notification".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "targets/zarn_hal/zarn_hal_light.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NOTIFICATION "notification"

typedef struct NotificationApp NotificationApp;

typedef struct {
    float frequency; // Hz
    float volume; // 0..1
} NotificationMessageDataSound;

typedef struct {
    uint8_t value;
} NotificationMessageDataLed;

typedef struct {
    uint16_t on_time; // ms
    uint16_t period; // ms
    Light color;
} NotificationMessageDataLedBlink;

typedef struct {
    bool on;
} NotificationMessageDataVibro;

typedef struct {
    uint32_t length; // ms
} NotificationMessageDataDelay;

typedef struct {
    float speaker_volume;
    bool vibro;
    float display_brightness;
} NotificationMessageDataForcedSettings;

typedef union {
    NotificationMessageDataSound sound;
    NotificationMessageDataLed led;
    NotificationMessageDataLedBlink led_blink;
    NotificationMessageDataVibro vibro;
    NotificationMessageDataDelay delay;
    NotificationMessageDataForcedSettings forced_settings;
} NotificationMessageData;

typedef enum {
    NotificationMessageTypeVibro = 0,
    NotificationMessageTypeSoundOn = 1,
    NotificationMessageTypeSoundOff = 2,
    NotificationMessageTypeLedRed = 3,
    NotificationMessageTypeLedGreen = 4,
    NotificationMessageTypeLedBlue = 5,
    NotificationMessageTypeLedBlinkStart = 6,
    NotificationMessageTypeLedBlinkStop = 7,
    NotificationMessageTypeLedBlinkColor = 8,
    NotificationMessageTypeDelay = 9,
    NotificationMessageTypeLedDisplayBacklight = 10,
    NotificationMessageTypeLedDisplayBacklightEnforceOn = 11,
    NotificationMessageTypeLedDisplayBacklightEnforceAuto = 12,
    NotificationMessageTypeDoNotReset = 13,
    NotificationMessageTypeForceSpeakerVolumeSetting = 14,
    NotificationMessageTypeForceVibroSetting = 15,
    NotificationMessageTypeForceDisplayBrightnessSetting = 16,
    NotificationMessageTypeLedBrightnessSettingApply = 17,
    NotificationMessageTypeLcdContrastUpdate = 18,
} NotificationMessageType;

typedef struct {
    NotificationMessageType type;
    NotificationMessageData data;
} NotificationMessage;

// Constant messages ended by a null pointer; shared by every caller and only read by the service.
typedef const NotificationMessage* NotificationSequence[];

// Service thread body ("NotificationSrv"); never returns.
int32_t notification_srv(void* p);

// Plays on the notification layer, which is cleared when the sequence ends. Returns at once; waits
// only for room in the queue.
void notification_message(NotificationApp* app, const NotificationSequence* sequence);
// As notification_message, returning once the sequence, its delays and its reset have been played;
// with sequence_empty it returns when everything posted before has been played.
void notification_message_block(NotificationApp* app, const NotificationSequence* sequence);
// Sets long-lived states on the internal layer (LED colours, backlight); no delays, no reset.
void notification_internal_message(NotificationApp* app, const NotificationSequence* sequence);
void notification_internal_message_block(NotificationApp* app, const NotificationSequence* sequence);

// Writes the settings file from the service's settings and returns once it is written.
void notification_message_save_settings(NotificationApp* app);

#ifdef __cplusplus
}
#endif
