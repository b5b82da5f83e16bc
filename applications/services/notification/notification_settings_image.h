// The settings file image: 24 bytes, little-endian, checked and brought into range on the way in.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "notification_app.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NOTIFICATION_SETTINGS_IMAGE_SIZE 24

// Longest idle delay kept from a file: its tick count stays clear of the timer's "forever" value.
#define NOTIFICATION_SETTINGS_DELAY_MAX_MS 0x7FFFFFFFU

typedef enum {
    NotificationSettingsImageOk = 0,
    // Fewer than NOTIFICATION_SETTINGS_IMAGE_SIZE bytes.
    NotificationSettingsImageShort = 1,
    // The first byte is not NOTIFICATION_SETTINGS_VERSION.
    NotificationSettingsImageVersionMismatch = 2,
} NotificationSettingsImageResult;

// Version 2 and the factory preferences.
NotificationSettings notification_settings_default(void);

// Decodes the first 24 of `size` bytes into `settings`, which is changed only on Ok. Brightness
// and volume outside 0..1 are clamped (not-a-number takes the default); the idle delay is kept
// between 1 ms and NOTIFICATION_SETTINGS_DELAY_MAX_MS.
NotificationSettingsImageResult notification_settings_image_decode(
    const uint8_t* bytes, size_t size, NotificationSettings* settings);

// Writes the 24-byte image; the filler bytes are zero.
void notification_settings_image_encode(const NotificationSettings* settings, uint8_t bytes[NOTIFICATION_SETTINGS_IMAGE_SIZE]);

#ifdef __cplusplus
}
#endif
