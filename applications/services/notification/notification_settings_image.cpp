// The settings file image. Fields sit where the service's settings record keeps them in memory, so
// files written by earlier firmware read back unchanged; the checks below only keep stored values
// that would break the arithmetic on them (float to byte, delay to ticks) out of the service.
#include "notification_settings_image.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Converts the notification settings to and from their fixed file image. Both directions use the
// same offsets, and the compile-time checks tie these to the in-memory record. Decoding rejects
// short data first, then a foreign version, and only then reads the fields and brings them into
// range. Encoding writes the fields as they are, so range checks happen only on reading.
constexpr size_t kVersionOffset = 0;
constexpr size_t kDisplayBrightnessOffset = 4;
constexpr size_t kLedBrightnessOffset = 8;
constexpr size_t kSpeakerVolumeOffset = 12;
constexpr size_t kDisplayOffDelayOffset = 16;
constexpr size_t kContrastOffset = 20;
constexpr size_t kVibroOnOffset = 21;

// A field that moves or a record that grows stops the build here, instead of silently changing the
// file format.
static_assert(sizeof(NotificationSettings) == NOTIFICATION_SETTINGS_IMAGE_SIZE);
static_assert(offsetof(NotificationSettings, display_brightness) == kDisplayBrightnessOffset);
static_assert(offsetof(NotificationSettings, led_brightness) == kLedBrightnessOffset);
static_assert(offsetof(NotificationSettings, speaker_volume) == kSpeakerVolumeOffset);
static_assert(offsetof(NotificationSettings, display_off_delay_ms) == kDisplayOffDelayOffset);
static_assert(offsetof(NotificationSettings, contrast) == kContrastOffset);
static_assert(offsetof(NotificationSettings, vibro_on) == kVibroOnOffset);

// Copying bytes works at any alignment, and the type T alone sets how many are read. The byte
// order is the processor's own.
template <typename T> T read_field(const uint8_t* bytes, size_t offset) {
    T value;
    memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

template <typename T> void write_field(uint8_t* bytes, size_t offset, T value) {
    memcpy(bytes + offset, &value, sizeof(value));
}

float unit_range(float value, float fallback) {
    // Clamping would pass not-a-number through, since its comparisons are all false, so it is
    // tested first. A stored 1.7 becomes 1.0 and -0.2 becomes 0.0.
    return std::isnan(value) ? fallback : std::clamp(value, 0.0f, 1.0f);
}

} // namespace

NotificationSettings notification_settings_default(void) {
    NotificationSettings settings = {};
    settings.version = NOTIFICATION_SETTINGS_VERSION;
    settings.display_brightness = 1.0f;
    settings.led_brightness = 1.0f;
    settings.speaker_volume = 1.0f;
    // 30 seconds.
    settings.display_off_delay_ms = 30000;
    settings.contrast = 0;
    settings.vibro_on = true;
    return settings;
}

NotificationSettingsImageResult notification_settings_image_decode(
    const uint8_t* bytes, size_t size, NotificationSettings* settings) {
    if(size < NOTIFICATION_SETTINGS_IMAGE_SIZE) return NotificationSettingsImageShort;
    if(bytes[kVersionOffset] != NOTIFICATION_SETTINGS_VERSION) return NotificationSettingsImageVersionMismatch;

    const NotificationSettings defaults = notification_settings_default();
    NotificationSettings decoded = {};
    decoded.version = NOTIFICATION_SETTINGS_VERSION;
    decoded.display_brightness =
        unit_range(read_field<float>(bytes, kDisplayBrightnessOffset), defaults.display_brightness);
    decoded.led_brightness = unit_range(read_field<float>(bytes, kLedBrightnessOffset), defaults.led_brightness);
    decoded.speaker_volume = unit_range(read_field<float>(bytes, kSpeakerVolumeOffset), defaults.speaker_volume);
    decoded.display_off_delay_ms =
        std::clamp<uint32_t>(read_field<uint32_t>(bytes, kDisplayOffDelayOffset), 1U, NOTIFICATION_SETTINGS_DELAY_MAX_MS);
    decoded.contrast = read_field<int8_t>(bytes, kContrastOffset);
    decoded.vibro_on = bytes[kVibroOnOffset] != 0;
    *settings = decoded;
    return NotificationSettingsImageOk;
}

void notification_settings_image_encode(
    const NotificationSettings* settings, uint8_t bytes[NOTIFICATION_SETTINGS_IMAGE_SIZE]) {
    // The fields leave bytes 1 to 3 and 22 to 23 unwritten, so clearing first makes equal settings
    // give equal images.
    memset(bytes, 0, NOTIFICATION_SETTINGS_IMAGE_SIZE);
    // The width written follows from the type of the field passed in.
    write_field(bytes, kVersionOffset, settings->version);
    write_field(bytes, kDisplayBrightnessOffset, settings->display_brightness);
    write_field(bytes, kLedBrightnessOffset, settings->led_brightness);
    write_field(bytes, kSpeakerVolumeOffset, settings->speaker_volume);
    write_field(bytes, kDisplayOffDelayOffset, settings->display_off_delay_ms);
    write_field(bytes, kContrastOffset, settings->contrast);
    write_field(bytes, kVibroOnOffset, uint8_t(settings->vibro_on ? 1 : 0));
}
