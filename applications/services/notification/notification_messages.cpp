// The built-in messages and sequences: constant tables, shared by every caller.
#include "notification_messages.h"

namespace {

// Builds the messages from small constexpr helpers that pair a type with the union member
// belonging to it, then strings their addresses into sequences ended by null. Messages are shared
// between sequences, so changing one alters every sequence that points to it. All of it is
// constant data that needs no start-up code. How long an effect lasts is decided by the delays in
// a sequence and by whether it holds the do-not-reset message.
constexpr NotificationMessage led(NotificationMessageType type, uint8_t value) {
    return {.type = type, .data = {.led = {.value = value}}};
}

// Only the colour is given; on_time and period become zero, so this message cannot set the rhythm
// of a blink.
constexpr NotificationMessage blink_color(Light color) {
    return {.type = NotificationMessageTypeLedBlinkColor, .data = {.led_blink = {.color = color}}};
}

// The length is in milliseconds.
constexpr NotificationMessage delay(uint32_t length) {
    return {.type = NotificationMessageTypeDelay, .data = {.delay = {.length = length}}};
}

constexpr NotificationMessage vibro(bool on) {
    return {.type = NotificationMessageTypeVibro, .data = {.vibro = {.on = on}}};
}

// For types that need no data; the empty braces zero the union's first member, so nothing is left
// undefined.
constexpr NotificationMessage plain(NotificationMessageType type) {
    return {.type = type, .data = {}};
}

// Combining lights with | gives an integer, which C++ does not turn back into the enum by itself,
// hence the cast.
constexpr Light kYellow = Light(LightRed | LightGreen);
constexpr Light kMagenta = Light(LightRed | LightBlue);
constexpr Light kCyan = Light(LightGreen | LightBlue);
constexpr Light kWhite = Light(LightRed | LightGreen | LightBlue);

} // namespace

extern "C" {

// Const objects in C++ are private to their source file by default; the extern declarations in the
// included header are what make these tables visible to other files. The value 255 is the request
// before the brightness setting scales it.
const NotificationMessage message_display_backlight_on = led(NotificationMessageTypeLedDisplayBacklight, 255);
const NotificationMessage message_display_backlight_off = led(NotificationMessageTypeLedDisplayBacklight, 0);
// The service counts outstanding enforcements, so each enforce-on needs its own enforce-auto to
// balance it.
const NotificationMessage message_display_backlight_enforce_on =
    led(NotificationMessageTypeLedDisplayBacklightEnforceOn, 255);
const NotificationMessage message_display_backlight_enforce_auto =
    led(NotificationMessageTypeLedDisplayBacklightEnforceAuto, 0);

const NotificationMessage message_red_255 = led(NotificationMessageTypeLedRed, 255);
const NotificationMessage message_green_255 = led(NotificationMessageTypeLedGreen, 255);
const NotificationMessage message_blue_255 = led(NotificationMessageTypeLedBlue, 255);
// Turning a channel off is the same message type as turning it on, with the value 0.
const NotificationMessage message_red_0 = led(NotificationMessageTypeLedRed, 0);
const NotificationMessage message_green_0 = led(NotificationMessageTypeLedGreen, 0);
const NotificationMessage message_blue_0 = led(NotificationMessageTypeLedBlue, 0);

// Lit for 10 ms in every 100 ms, which makes ten flashes a second. The colour is empty, so a
// colour message has to go with it.
const NotificationMessage message_blink_start_10 = {.type = NotificationMessageTypeLedBlinkStart,
    .data = {.led_blink = {.on_time = 10, .period = 100, .color = Light(0)}}};
// The same one-tenth share of light at a slower pace: 100 ms in every 1000 ms, one flash a second.
const NotificationMessage message_blink_start_100 = {.type = NotificationMessageTypeLedBlinkStart,
    .data = {.led_blink = {.on_time = 100, .period = 1000, .color = Light(0)}}};
const NotificationMessage message_blink_stop = plain(NotificationMessageTypeLedBlinkStop);
const NotificationMessage message_blink_set_color_red = blink_color(LightRed);
const NotificationMessage message_blink_set_color_green = blink_color(LightGreen);
const NotificationMessage message_blink_set_color_blue = blink_color(LightBlue);
// Mixed colours light two or three channels through one message, where the plain LED messages need
// one for each channel.
const NotificationMessage message_blink_set_color_yellow = blink_color(kYellow);
const NotificationMessage message_blink_set_color_magenta = blink_color(kMagenta);
const NotificationMessage message_blink_set_color_cyan = blink_color(kCyan);
const NotificationMessage message_blink_set_color_white = blink_color(kWhite);

const NotificationMessage message_delay_1 = delay(1);
const NotificationMessage message_delay_10 = delay(10);
const NotificationMessage message_delay_25 = delay(25);
const NotificationMessage message_delay_50 = delay(50);
const NotificationMessage message_delay_100 = delay(100);
const NotificationMessage message_delay_250 = delay(250);
const NotificationMessage message_delay_500 = delay(500);
const NotificationMessage message_delay_1000 = delay(1000);

const NotificationMessage message_sound_off = plain(NotificationMessageTypeSoundOff);
// A tone of 1 Hz at full volume; this is far below the range of hearing, so it is not heard as a
// note. It carries no length of its own, so a delay and a sound-off message must bound it.
const NotificationMessage message_click = {.type = NotificationMessageTypeSoundOn,
    .data = {.sound = {.frequency = 1.0f, .volume = 1.0f}}};
const NotificationMessage message_vibro_on = vibro(true);
const NotificationMessage message_vibro_off = vibro(false);

// Keeps what the sequence has set on the notification layer when the sequence ends; without it the
// layer is cleared.
const NotificationMessage message_do_not_reset = plain(NotificationMessageTypeDoNotReset);
// Only the field that belongs to the type is set and the others are zero. The false in vibro here
// therefore does not mean that vibration is forced off; the type has to be looked at first.
const NotificationMessage message_force_speaker_volume_setting_1f = {
    .type = NotificationMessageTypeForceSpeakerVolumeSetting,
    .data = {.forced_settings = {.speaker_volume = 1.0f}}};
const NotificationMessage message_force_vibro_setting_on = {
    .type = NotificationMessageTypeForceVibroSetting, .data = {.forced_settings = {.vibro = true}}};
// Here false is the actual request, unlike the zeroed vibro field in the speaker and brightness
// messages.
const NotificationMessage message_force_vibro_setting_off = {
    .type = NotificationMessageTypeForceVibroSetting, .data = {.forced_settings = {.vibro = false}}};
const NotificationMessage message_force_display_brightness_setting_1f = {
    .type = NotificationMessageTypeForceDisplayBrightnessSetting,
    .data = {.forced_settings = {.display_brightness = 1.0f}}};
// Carries no contrast value; the contrast itself is a field of the service's settings.
const NotificationMessage message_lcd_contrast_update = plain(NotificationMessageTypeLcdContrastUpdate);

const NotificationSequence sequence_reset_red = {&message_red_0, nullptr};
const NotificationSequence sequence_reset_green = {&message_green_0, nullptr};
const NotificationSequence sequence_reset_blue = {&message_blue_0, nullptr};
// Covers the three LED channels only; the backlight, sound and vibration have resets of their own.
const NotificationSequence sequence_reset_rgb = {&message_red_0, &message_blue_0, &message_green_0, nullptr};
const NotificationSequence sequence_reset_display = {&message_display_backlight_off, nullptr};
const NotificationSequence sequence_reset_sound = {&message_sound_off, nullptr};
const NotificationSequence sequence_reset_vibro = {&message_vibro_off, nullptr};

// The motor stays on after the sequence because the reset is suppressed, so the caller has to end
// it, for example with sequence_reset_vibro.
const NotificationSequence sequence_set_vibro_on = {&message_vibro_on, &message_do_not_reset, nullptr};
const NotificationSequence sequence_single_vibro = {&message_vibro_on, &message_delay_100, &message_vibro_off, nullptr};
// Two pulses of 100 ms with a pause of 100 ms between them, 300 ms in all. Without the middle
// delay they would merge into one.
const NotificationSequence sequence_double_vibro = {&message_vibro_on, &message_delay_100, &message_vibro_off,
    &message_delay_100, &message_vibro_on, &message_delay_100, &message_vibro_off, nullptr};

const NotificationSequence sequence_display_backlight_on = {&message_display_backlight_on, nullptr};
const NotificationSequence sequence_display_backlight_off = {&message_display_backlight_off, nullptr};
const NotificationSequence sequence_display_backlight_enforce_on = {&message_display_backlight_enforce_on, nullptr};
const NotificationSequence sequence_display_backlight_enforce_auto = {&message_display_backlight_enforce_auto, nullptr};
// The delay comes first, so the backlight goes off one second after playback starts. It has to be
// posted on the notification layer, as the internal layer plays no delays.
const NotificationSequence sequence_display_backlight_off_delay_1000 = {
    &message_delay_1000, &message_display_backlight_off, nullptr};

// The internal layer is not reset between sequences, so each charging state also switches off the
// colour of the other. Going from charging to charged sets green to 255 and red to 0; without the
// second message the LED would show yellow. Blue is left alone.
const NotificationSequence sequence_charging = {&message_red_255, &message_green_0, nullptr};
const NotificationSequence sequence_charged = {&message_green_255, &message_red_0, nullptr};
const NotificationSequence sequence_not_charging = {&message_red_0, &message_green_0, nullptr};

// Writes all three channels, so the result does not depend on what was lit before on the layer.
const NotificationSequence sequence_set_only_red_255 = {
    &message_red_255, &message_green_0, &message_blue_0, &message_do_not_reset, nullptr};
const NotificationSequence sequence_set_only_green_255 = {
    &message_red_0, &message_green_255, &message_blue_0, &message_do_not_reset, nullptr};
const NotificationSequence sequence_set_only_blue_255 = {
    &message_red_0, &message_green_0, &message_blue_255, &message_do_not_reset, nullptr};
// Touches one channel and keeps the other two: after sequence_set_green_255 this one gives yellow,
// while sequence_set_only_red_255 gives red.
const NotificationSequence sequence_set_red_255 = {&message_red_255, &message_do_not_reset, nullptr};
const NotificationSequence sequence_set_green_255 = {&message_green_255, &message_do_not_reset, nullptr};
const NotificationSequence sequence_set_blue_255 = {&message_blue_255, &message_do_not_reset, nullptr};
// Blue is switched off explicitly, since a blue left over from an earlier held colour would turn
// yellow into white.
const NotificationSequence sequence_solid_yellow = {
    &message_red_255, &message_green_255, &message_blue_0, &message_do_not_reset, nullptr};

// Nothing here turns the LED off: the delay holds it for 10 ms, then the reset at the end of the
// sequence clears it. Adding a do-not-reset message would leave it lit.
const NotificationSequence sequence_blink_red_10 = {&message_red_255, &message_delay_10, nullptr};
const NotificationSequence sequence_blink_green_10 = {&message_green_255, &message_delay_10, nullptr};
const NotificationSequence sequence_blink_blue_10 = {&message_blue_255, &message_delay_10, nullptr};
// Mixed colours switch their channels on one after the other with no delay between, so that they
// appear as one colour.
const NotificationSequence sequence_blink_yellow_10 = {&message_red_255, &message_green_255, &message_delay_10, nullptr};
const NotificationSequence sequence_blink_cyan_10 = {&message_green_255, &message_blue_255, &message_delay_10, nullptr};
const NotificationSequence sequence_blink_magenta_10 = {&message_red_255, &message_blue_255, &message_delay_10, nullptr};
// The same pattern held for 100 ms. These flashes rely on both the delay and the reset, neither of
// which the internal layer offers.
const NotificationSequence sequence_blink_red_100 = {&message_red_255, &message_delay_100, nullptr};
const NotificationSequence sequence_blink_green_100 = {&message_green_255, &message_delay_100, nullptr};
const NotificationSequence sequence_blink_blue_100 = {&message_blue_255, &message_delay_100, nullptr};
const NotificationSequence sequence_blink_yellow_100 = {&message_red_255, &message_green_255, &message_delay_100, nullptr};
const NotificationSequence sequence_blink_cyan_100 = {&message_green_255, &message_blue_255, &message_delay_100, nullptr};
const NotificationSequence sequence_blink_magenta_100 = {&message_red_255, &message_blue_255, &message_delay_100, nullptr};
const NotificationSequence sequence_blink_white_100 = {
    &message_red_255, &message_green_255, &message_blue_255, &message_delay_100, nullptr};

// The start message sets the rhythm with no colour, and the next one supplies it. The do-not-reset
// message then lets the blink outlive the sequence, until sequence_blink_stop is posted.
const NotificationSequence sequence_blink_start_red = {
    &message_blink_start_10, &message_blink_set_color_red, &message_do_not_reset, nullptr};
const NotificationSequence sequence_blink_start_green = {
    &message_blink_start_10, &message_blink_set_color_green, &message_do_not_reset, nullptr};
const NotificationSequence sequence_blink_start_blue = {
    &message_blink_start_10, &message_blink_set_color_blue, &message_do_not_reset, nullptr};
const NotificationSequence sequence_blink_start_yellow = {
    &message_blink_start_10, &message_blink_set_color_yellow, &message_do_not_reset, nullptr};
const NotificationSequence sequence_blink_start_cyan = {
    &message_blink_start_10, &message_blink_set_color_cyan, &message_do_not_reset, nullptr};
const NotificationSequence sequence_blink_start_magenta = {
    &message_blink_start_10, &message_blink_set_color_magenta, &message_do_not_reset, nullptr};
const NotificationSequence sequence_blink_stop = {&message_blink_stop, nullptr};

// The delay sets the length of the note, 100 ms, and the sound is then stopped explicitly.
const NotificationSequence sequence_note_c = {&message_note_c5, &message_delay_100, &message_sound_off, nullptr};

// Four rising notes of 50 ms each, 200 ms in all, where each note replaces the one before without
// a sound-off between. Vibration covers just the first note. The green LED has no off message and
// is left to the final reset.
const NotificationSequence sequence_success = {
    &message_display_backlight_on,
    &message_green_255,
    &message_vibro_on,
    &message_note_c5,
    &message_delay_50,
    &message_vibro_off,
    &message_note_e5,
    &message_delay_50,
    &message_note_g5,
    &message_delay_50,
    &message_note_c6,
    &message_delay_50,
    &message_sound_off,
    nullptr,
};

// Vibration is left to the end-of-sequence reset.
const NotificationSequence sequence_semi_success = {
    &message_display_backlight_on,
    &message_green_255,
    &message_vibro_on,
    &message_note_c4,
    &message_delay_50,
    &message_note_e4,
    &message_delay_50,
    &message_note_g4,
    &message_delay_50,
    &message_sound_off,
    &message_delay_50,
    &message_note_c5,
    &message_delay_50,
    &message_sound_off,
    nullptr,
};

// Two identical pulses of tone and vibration, 100 ms each with 100 ms of silence between, 300 ms
// in all. The red LED is set once and stays lit through the pause.
const NotificationSequence sequence_error = {
    &message_display_backlight_on,
    &message_red_255,
    &message_vibro_on,
    &message_note_c5,
    &message_delay_100,
    &message_vibro_off,
    &message_sound_off,
    &message_delay_100,
    &message_vibro_on,
    &message_note_c5,
    &message_delay_100,
    &message_vibro_off,
    &message_sound_off,
    nullptr,
};

// Sounds and vibrates at full strength whatever the settings and the stealth switch say.
const NotificationSequence sequence_audiovisual_alert = {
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

const NotificationSequence sequence_lcd_contrast_update = {&message_lcd_contrast_update, nullptr};

// Holds just the terminator. Its address is not null, so it passes the check made when posting,
// which a null sequence would not.
const NotificationSequence sequence_empty = {nullptr};

} // extern "C"
