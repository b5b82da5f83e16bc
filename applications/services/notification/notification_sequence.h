// Playing sequences on the service thread: the two layers of every channel and the end-of-sequence
// reset.
#pragma once

#include "notification_app.h"

// Initial channel layers: every layer internal, values 0.
void notification_layers_init(NotificationApp* app);

// A sequence on the notification layer, with its delays and its final reset.
void notification_process_notification_message(NotificationApp* app, const NotificationSequence* sequence);
// A sequence on the internal layer: colours and backlight only, no delays, no reset.
void notification_process_internal_message(NotificationApp* app, const NotificationSequence* sequence);

void notification_apply_internal_led_layer(NotificationLedLayer* layer, uint8_t layer_value);

// Passes the stored contrast to the display controller.
void notification_apply_lcd_contrast(NotificationApp* app);

// Vibration off, and the speaker stopped and released when this thread holds it.
void notification_vibro_off(void);
void notification_sound_off(void);
