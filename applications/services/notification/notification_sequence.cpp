// Playing sequences: two layers per channel (internal for lasting states, notification for signals
// that end with their sequence), the 100 ms gap that makes a colour change over a lit internal
// colour visible, forced settings, stealth, and the reset that closes every notification sequence.
#include "notification_sequence.h"

#include <cfloat>
#include <cmath>

#include "applications/services/gui/gui.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_speaker.h"
#include "targets/zarn_hal/zarn_hal_vibro.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

// Plays null-terminated message sequences on the three colours, the backlight, the vibration motor
// and the speaker. A notification sequence is walked with a SequenceState, which collects colours
// until a delay or the end shows them and records each channel used in a reset mask. At the end
// that mask decides which channels fall back to their internal values, unless the sequence asked
// for no reset. Internal sequences store lasting values, which reach a light only while no
// notification covers it. Layer state in NotificationApp is changed without a lock, so sequences
// must be processed on one thread.
constexpr const char* TAG = "NotificationSrv";

// One bit per channel a sequence has used; only channels whose bit is set are touched by the final
// reset.
constexpr uint8_t reset_red_mask = 1 << 0;
constexpr uint8_t reset_green_mask = 1 << 1;
constexpr uint8_t reset_blue_mask = 1 << 2;
constexpr uint8_t reset_vibro_mask = 1 << 3;
constexpr uint8_t reset_sound_mask = 1 << 4;
constexpr uint8_t reset_display_mask = 1 << 5;
constexpr uint8_t reset_blink_mask = 1 << 6;
constexpr uint8_t reset_rgb_mask = reset_red_mask | reset_green_mask | reset_blue_mask;
// Indexed like app->led: red, green, blue.
constexpr uint8_t kColourMasks[NOTIFICATION_LED_COUNT] = {reset_red_mask, reset_green_mask, reset_blue_mask};

// Gap with every colour off, so that a signal over a lit internal colour is seen as a change.
constexpr uint32_t minimal_delay = 100;
// Limits how long a speaker held elsewhere can stall the sequence.
constexpr uint32_t kSpeakerAcquireTimeoutMs = 30;
constexpr uint8_t led_off_values[NOTIFICATION_LED_COUNT] = {0, 0, 0};
constexpr uint8_t kFullValue = 255;

// Truncates: 255 at factor 0.5 is 127.5 and gives 127. The factor has to stay within 0..1 for the
// product to fit a byte.
uint8_t scaled(uint8_t value, float factor) {
    return uint8_t(float(value) * factor);
}

// The tolerance is absolute, which suits brightness values between 0 and 1.
bool float_is_equal(float a, float b) {
    return std::fabs(a - b) < FLT_EPSILON;
}

bool stealth_mode() {
    return zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagStealthMode);
}

// Covers the internal value without losing it: value[LayerInternal] is untouched and comes back on
// reset.
void apply_notification_led_layer(NotificationLedLayer* layer, uint8_t layer_value) {
    zarn_check(layer->index < LayerMAX);
    layer->index = LayerNotification;
    layer->value[LayerNotification] = layer_value;
    zarn_hal_light_set(layer->light, layer_value);
}

void notification_reset_notification_led_layer(NotificationLedLayer* layer) {
    zarn_check(layer->index < LayerMAX);
    layer->value[LayerNotification] = 0;
    layer->index = LayerInternal;
    zarn_hal_light_set(layer->light, layer->value[LayerInternal]);
}

// Every colour moves to the notification layer, also those the sequence did not name.
void notification_apply_notification_leds(NotificationApp* app, const uint8_t* values) {
    for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
        // Colours the sequence never set are 0 in values, so their internal light goes dark too
        // until the reset.
        apply_notification_led_layer(&app->led[i], scaled(values[i], app->settings.led_brightness));
    }
}

// True while at least one colour still shows its internal layer and some internal value is lit.
// With green lit internally, the first colour change of a sequence gets the gap; once all three
// colours are on the notification layer the answer is false, so later changes follow without one.
bool notification_is_any_led_layer_internal_and_not_empty(const NotificationApp* app) {
    bool all_notification = true;
    bool any_internal_lit = false;
    for(const NotificationLedLayer& layer : app->led) {
        all_notification = all_notification && layer.index == LayerNotification;
        any_internal_lit = any_internal_lit || layer.value[LayerInternal] != 0;
    }
    return !all_notification && any_internal_lit;
}

void sound_on(float frequency, float volume) {
    // A speaker already held is reused, so successive notes do not acquire it again. If it cannot
    // be acquired in time the note is skipped and the sequence goes on.
    if(zarn_hal_speaker_is_mine() || zarn_hal_speaker_acquire(kSpeakerAcquireTimeoutMs)) {
        zarn_hal_speaker_start(frequency, volume);
    }
}

uint32_t display_off_ticks(uint32_t delay_ms) {
    // At 1000 ticks per second a tick is 1 ms and 30000 ms gives 30000 ticks; at 500 ticks per
    // second it gives 15000.
    const float tick_ms = 1000.0f / float(zarn_kernel_get_tick_frequency());
    return uint32_t(float(delay_ms) / tick_ms);
}

void notification_reset_notification_layer(NotificationApp* app, uint8_t reset_mask, float display_brightness_setting) {
    if(reset_mask & reset_blink_mask) {
        zarn_hal_light_blink_stop();
    }
    for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
        if(reset_mask & kColourMasks[i]) {
            notification_reset_notification_led_layer(&app->led[i]);
        }
    }
    if(reset_mask & reset_vibro_mask) {
        notification_vibro_off();
    }
    if(reset_mask & reset_sound_mask) {
        notification_sound_off();
    }
    if(reset_mask & reset_display_mask) {
        // The backlight stays on here; the idle timer switches it off.
        if(!float_is_equal(display_brightness_setting, app->settings.display_brightness)) {
            zarn_hal_light_set(LightBacklight, scaled(kFullValue, app->settings.display_brightness));
        }
        if(zarn_timer_start(app->display_timer, display_off_ticks(app->settings.display_off_delay_ms)) != ZarnStatusOk) {
            ZARN_LOG_E(TAG, "Backlight timer not started");
        }
    }
}

// Working state of one notification sequence.
struct SequenceState {
    // Unscaled colours, kept for the whole sequence: red set before one delay still shows after
    // the next unless a message sets it to 0.
    uint8_t led_values[NOTIFICATION_LED_COUNT] = {0, 0, 0};
    // Set while there are collected colours not yet shown; a delay clears it, so the end does not
    // show them twice.
    bool led_active = false;
    // Cleared by a DoNotReset message anywhere in the sequence; lights, sound and vibration then
    // stay as the sequence left them.
    bool reset_notifications = true;
    uint8_t reset_mask = 0;
    float speaker_volume_setting;
    float display_brightness_setting;
    bool vibro_setting;
    bool force_volume = false;
    bool force_vibro = false;

    // The preferences are copied, so forced values last for this sequence only and never reach
    // app->settings.
    explicit SequenceState(const NotificationSettings& settings)
        : speaker_volume_setting(settings.speaker_volume)
        , display_brightness_setting(settings.display_brightness)
        , vibro_setting(settings.vibro_on) {}
};

void set_colour(NotificationApp* app, SequenceState& state, size_t channel, uint8_t value) {
    state.led_values[channel] = value;
    // Kept unscaled and beyond the sequence, so that a brightness change can show the same colour
    // again at the new level.
    app->led[channel].value_last[LayerNotification] = value;
    state.reset_mask |= kColourMasks[channel];
    state.led_active = true;
}

// Shows the collected colours, with the off gap first when an internal colour is lit.
void show_colours_at_delay(NotificationApp* app, SequenceState& state) {
    if(notification_is_any_led_layer_internal_and_not_empty(app)) {
        notification_apply_notification_leds(app, led_off_values);
        zarn_delay_ms(minimal_delay);
    }
    notification_apply_notification_leds(app, state.led_values);
    // All three bits, since showing moved all three colours to the notification layer; a colour
    // left out would stay there at 0 and hide its internal value.
    state.reset_mask |= reset_rgb_mask;
}

void process_message(NotificationApp* app, SequenceState& state, const NotificationMessage& message) {
    const NotificationMessageData& data = message.data;
    switch(message.type) {
    case NotificationMessageTypeVibro:
        // Switching off is unconditional. Switching on needs the vibration setting, and under
        // stealth mode also a force message earlier in the sequence; forcing the setting to false
        // silences the motor instead.
        if(!data.vibro.on) {
            zarn_hal_vibro_on(false);
        } else if(state.vibro_setting && (!stealth_mode() || state.force_vibro)) {
            zarn_hal_vibro_on(true);
        }
        state.reset_mask |= reset_vibro_mask;
        break;
    case NotificationMessageTypeSoundOn:
        if(!stealth_mode() || state.force_volume) {
            // The message volume is relative to the setting: 1.0 at a setting of 0.5 plays at 0.5.
            sound_on(data.sound.frequency, data.sound.volume * state.speaker_volume_setting);
        }
        state.reset_mask |= reset_sound_mask;
        break;
    case NotificationMessageTypeSoundOff:
        notification_sound_off();
        state.reset_mask |= reset_sound_mask;
        break;
    case NotificationMessageTypeLedRed:
        set_colour(app, state, 0, data.led.value);
        break;
    case NotificationMessageTypeLedGreen:
        set_colour(app, state, 1, data.led.value);
        break;
    case NotificationMessageTypeLedBlue:
        set_colour(app, state, 2, data.led.value);
        break;
    case NotificationMessageTypeLedBlinkStart:
        zarn_hal_light_blink_start(data.led_blink.color, scaled(kFullValue, app->settings.led_brightness),
            data.led_blink.on_time, data.led_blink.period);
        state.reset_mask |= reset_blink_mask | reset_rgb_mask;
        // Makes the next delay or the end move all three colours to the notification layer, even
        // if the sequence set no colour value.
        state.led_active = true;
        break;
    case NotificationMessageTypeLedBlinkStop:
        // The blink is stopped right here, so the final reset need not stop it again, but the
        // colours still have to return to their internal values.
        state.reset_mask &= uint8_t(~reset_blink_mask);
        zarn_hal_light_blink_stop();
        state.reset_mask |= reset_rgb_mask;
        break;
    case NotificationMessageTypeLedBlinkColor:
        zarn_hal_light_blink_set_color(data.led_blink.color);
        state.led_active = true;
        break;
    case NotificationMessageTypeDelay:
        // Colour messages only collect, so this is where they become visible; several colours set
        // before one delay appear together as a mix.
        if(state.led_active) {
            show_colours_at_delay(app, state);
        }
        zarn_delay_ms(data.delay.length);
        state.led_active = false;
        break;
    case NotificationMessageTypeLedDisplayBacklight:
        if(data.led.value) {
            // Uses the brightness in force at this point, so a message forcing it must come
            // earlier in the sequence.
            apply_notification_led_layer(&app->display, scaled(data.led.value, state.display_brightness_setting));
            state.reset_mask |= reset_display_mask;
        } else {
            // Falls back to the internal value, which is still lit while an enforce-on is held.
            // The idle timer has nothing left to switch off, and clearing the bit keeps the final
            // reset from starting it again.
            notification_reset_notification_led_layer(&app->display);
            if(zarn_timer_is_running(app->display_timer)) {
                zarn_timer_stop(app->display_timer);
            }
            state.reset_mask &= uint8_t(~reset_display_mask);
        }
        break;
    case NotificationMessageTypeLedDisplayBacklightEnforceOn:
        // Wrapping from 255 to 0 would lose count of the holders, so it halts here instead.
        zarn_check(app->display_led_lock < UINT8_MAX);
        app->display_led_lock++;
        // Only the first holder writes the light; further ones are just counted. The value goes to
        // the internal layer, so the idle timer ending the notification layer does not darken it.
        if(app->display_led_lock == 1) {
            notification_apply_internal_led_layer(
                &app->display, scaled(data.led.value, state.display_brightness_setting));
        }
        break;
    case NotificationMessageTypeLedDisplayBacklightEnforceAuto:
        // A release without a matching enforce-on is logged and ignored; decrementing would wrap 0
        // to 255.
        if(app->display_led_lock == 0) {
            ZARN_LOG_E(TAG, "Incorrect BacklightEnforce use");
            break;
        }
        app->display_led_lock--;
        // After two enforce-ons, the first release leaves the count at 1 and the backlight
        // unchanged; the second one writes the internal value.
        if(app->display_led_lock == 0) {
            notification_apply_internal_led_layer(
                &app->display, scaled(data.led.value, state.display_brightness_setting));
        }
        break;
    case NotificationMessageTypeDoNotReset:
        state.reset_notifications = false;
        break;
    case NotificationMessageTypeForceSpeakerVolumeSetting:
        // Affects only sounds that follow in the sequence, and lets them play in stealth mode as
        // well.
        state.speaker_volume_setting = data.forced_settings.speaker_volume;
        state.force_volume = true;
        break;
    case NotificationMessageTypeForceVibroSetting:
        state.vibro_setting = data.forced_settings.vibro;
        state.force_vibro = true;
        break;
    case NotificationMessageTypeForceDisplayBrightnessSetting:
        state.display_brightness_setting = data.forced_settings.display_brightness;
        break;
    case NotificationMessageTypeLedBrightnessSettingApply:
        for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
            // Reloads the last unscaled notification colours; the next delay or the end then
            // scales them with the current LED brightness.
            state.led_values[i] = app->led[i].value_last[LayerNotification];
        }
        state.reset_mask |= reset_rgb_mask;
        state.led_active = true;
        break;
    case NotificationMessageTypeLcdContrastUpdate:
        notification_apply_lcd_contrast(app);
        break;
    default:
        break;
    }
}

} // namespace

void notification_layers_init(NotificationApp* app) {
    app->display = {{0, 0}, {0, 0}, LayerInternal, LightBacklight};
    // Must keep the order of kColourMasks and of the channel numbers passed to set_colour, or a
    // reset would restore the wrong light.
    constexpr Light kColours[NOTIFICATION_LED_COUNT] = {LightRed, LightGreen, LightBlue};
    for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
        app->led[i] = {{0, 0}, {0, 0}, LayerInternal, kColours[i]};
    }
}

void notification_apply_internal_led_layer(NotificationLedLayer* layer, uint8_t layer_value) {
    zarn_check(layer->index < LayerMAX);
    layer->value[LayerInternal] = layer_value;
    // Under a notification the value is only stored; the notification's reset brings it to the
    // light.
    if(layer->index == LayerInternal) {
        zarn_hal_light_set(layer->light, layer_value);
    }
}

void notification_process_notification_message(NotificationApp* app, const NotificationSequence* sequence) {
    SequenceState state(app->settings);
    // The list ends at a null pointer; an empty sequence plays nothing and resets nothing.
    for(const NotificationMessage* const* message = *sequence; *message; message++) {
        process_message(app, state, **message);
    }

    // Colours set after the last delay, or in a sequence without delays, are shown here.
    if(state.led_active) {
        // Must be asked before the colours are applied: applying moves every colour to the
        // notification layer, after which the answer is always false.
        const bool need_minimal_delay = notification_is_any_led_layer_internal_and_not_empty(app);
        notification_apply_notification_leds(app, state.led_values);
        state.reset_mask |= reset_rgb_mask;
        // The gap separates the signal from the internal colour about to return. Red over a lit
        // green shows red, then 100 ms of dark, then green. Without a reset the colours stay, so
        // no gap is made.
        if(need_minimal_delay && state.reset_notifications) {
            notification_apply_notification_leds(app, led_off_values);
            zarn_delay_ms(minimal_delay);
        }
    }
    if(state.reset_notifications) {
        notification_reset_notification_layer(app, state.reset_mask, state.display_brightness_setting);
    }
}

void notification_process_internal_message(NotificationApp* app, const NotificationSequence* sequence) {
    const NotificationSettings& settings = app->settings;
    for(const NotificationMessage* const* message = *sequence; *message; message++) {
        const NotificationMessage& m = **message;
        switch(m.type) {
        case NotificationMessageTypeLedRed:
        case NotificationMessageTypeLedGreen:
        case NotificationMessageTypeLedBlue: {
            // Relies on the red, green and blue message types being consecutive and in the order
            // of app->led.
            NotificationLedLayer& layer = app->led[m.type - NotificationMessageTypeLedRed];
            // The unscaled value is kept because scaling cannot be undone; a later brightness
            // change starts from it again.
            layer.value_last[LayerInternal] = m.data.led.value;
            notification_apply_internal_led_layer(&layer, scaled(m.data.led.value, settings.led_brightness));
            break;
        }
        case NotificationMessageTypeLedDisplayBacklight:
            notification_apply_internal_led_layer(&app->display, scaled(m.data.led.value, settings.display_brightness));
            break;
        case NotificationMessageTypeLedBrightnessSettingApply:
            for(NotificationLedLayer& layer : app->led) {
                notification_apply_internal_led_layer(
                    &layer, scaled(layer.value_last[LayerInternal], settings.led_brightness));
            }
            break;
        default:
            break;
        }
    }
}

void notification_apply_lcd_contrast(NotificationApp* app) {
    Gui* gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    gui_set_lcd_contrast(gui, app->settings.contrast);
    zarn_record_close(RECORD_GUI);
}

void notification_vibro_off(void) {
    zarn_hal_vibro_on(false);
}

void notification_sound_off(void) {
    // Leaves a tone alone that another holder is playing. After the release, the next sound has to
    // acquire the speaker again.
    if(zarn_hal_speaker_is_mine()) {
        zarn_hal_speaker_stop();
        zarn_hal_speaker_release();
    }
}
