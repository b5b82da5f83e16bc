// The built-in messages and sequences that services and applications post to the notification
// service.
#pragma once

#include "notification.h"
#include "notification_messages_notes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Backlight
extern const NotificationMessage message_display_backlight_on;
// A value of 0 for the display channel; unlike enforce-auto it does not give back an enforcement.
extern const NotificationMessage message_display_backlight_off;
// Pair it with enforce-auto; a caller that exits without doing so leaves its enforcement
// outstanding.
extern const NotificationMessage message_display_backlight_enforce_on;
extern const NotificationMessage message_display_backlight_enforce_auto;

// Colours
extern const NotificationMessage message_red_255;
// The colour messages each address a single channel, so a sequence mixes colours by listing
// several of them.
extern const NotificationMessage message_green_255;
extern const NotificationMessage message_blue_255;
extern const NotificationMessage message_red_0;
extern const NotificationMessage message_green_0;
extern const NotificationMessage message_blue_0;

// Hardware blink
extern const NotificationMessage message_blink_start_10;
// Choose between the two start messages by pace: ten flashes a second for the other one, one a
// second for this.
extern const NotificationMessage message_blink_start_100;
// Ends a blink whichever start message and colour it was given, as it carries no data.
extern const NotificationMessage message_blink_stop;
// Sets the colour alone, so it belongs in a sequence with one of the start messages.
extern const NotificationMessage message_blink_set_color_red;
extern const NotificationMessage message_blink_set_color_green;
extern const NotificationMessage message_blink_set_color_blue;
extern const NotificationMessage message_blink_set_color_yellow;
extern const NotificationMessage message_blink_set_color_magenta;
extern const NotificationMessage message_blink_set_color_cyan;
extern const NotificationMessage message_blink_set_color_white;

// Delays
extern const NotificationMessage message_delay_1;
// Delays add up within a sequence: a delay of 100 followed by one of 50 holds the state for 150
// ms. Only the notification layer plays them.
extern const NotificationMessage message_delay_10;
extern const NotificationMessage message_delay_25;
extern const NotificationMessage message_delay_50;
extern const NotificationMessage message_delay_100;
extern const NotificationMessage message_delay_250;
extern const NotificationMessage message_delay_500;
extern const NotificationMessage message_delay_1000;

// Sound and vibration
extern const NotificationMessage message_sound_off;
extern const NotificationMessage message_click;
// Stays on until an off message or the reset at the end of the sequence, so a delay must follow
// for a pulse to be felt.
extern const NotificationMessage message_vibro_on;
extern const NotificationMessage message_vibro_off;

// Sequence control and forced settings
extern const NotificationMessage message_do_not_reset;
// Forces the volume to 1.0, the top of its range of 0 to 1.
extern const NotificationMessage message_force_speaker_volume_setting_1f;
extern const NotificationMessage message_force_vibro_setting_on;
extern const NotificationMessage message_force_vibro_setting_off;
extern const NotificationMessage message_force_display_brightness_setting_1f;
extern const NotificationMessage message_lcd_contrast_update;

// Resets
extern const NotificationSequence sequence_reset_red;
// The size of the array is not known here, so sizeof cannot be used on it; the null pointer at the
// end is the only mark of its length. Callers pass the address of the sequence.
extern const NotificationSequence sequence_reset_green;
extern const NotificationSequence sequence_reset_blue;
extern const NotificationSequence sequence_reset_rgb;
extern const NotificationSequence sequence_reset_display;
extern const NotificationSequence sequence_reset_sound;
// Ends the vibration that sequence_set_vibro_on leaves running.
extern const NotificationSequence sequence_reset_vibro;

// Vibration
extern const NotificationSequence sequence_set_vibro_on;
// One pulse of 100 ms, switched off by the sequence itself.
extern const NotificationSequence sequence_single_vibro;
extern const NotificationSequence sequence_double_vibro;

// Backlight
extern const NotificationSequence sequence_display_backlight_on;
extern const NotificationSequence sequence_display_backlight_off;
// Each post counts as one enforcement, so posting it twice calls for two posts of
// sequence_display_backlight_enforce_auto.
extern const NotificationSequence sequence_display_backlight_enforce_on;
extern const NotificationSequence sequence_display_backlight_enforce_auto;
extern const NotificationSequence sequence_display_backlight_off_delay_1000;

// Charging states (internal layer)
extern const NotificationSequence sequence_charging;
// Green on and red off; post it with notification_internal_message so that it lasts until the next
// charging state.
extern const NotificationSequence sequence_charged;
// Switches off both charging colours, whichever of them was lit.
extern const NotificationSequence sequence_not_charging;

// Colours held after the sequence
extern const NotificationSequence sequence_set_only_red_255;
// The set_only forms replace the whole colour, while the plain set forms further down add a
// channel to what is already lit.
extern const NotificationSequence sequence_set_only_green_255;
extern const NotificationSequence sequence_set_only_blue_255;
extern const NotificationSequence sequence_set_red_255;
extern const NotificationSequence sequence_set_green_255;
extern const NotificationSequence sequence_set_blue_255;
extern const NotificationSequence sequence_solid_yellow;

// Short flashes
extern const NotificationSequence sequence_blink_red_10;
// Lit for 10 ms; the _100 forms below differ only in staying lit for 100 ms.
extern const NotificationSequence sequence_blink_green_10;
extern const NotificationSequence sequence_blink_blue_10;
extern const NotificationSequence sequence_blink_yellow_10;
extern const NotificationSequence sequence_blink_cyan_10;
extern const NotificationSequence sequence_blink_magenta_10;
extern const NotificationSequence sequence_blink_red_100;
extern const NotificationSequence sequence_blink_green_100;
extern const NotificationSequence sequence_blink_blue_100;
extern const NotificationSequence sequence_blink_yellow_100;
extern const NotificationSequence sequence_blink_cyan_100;
extern const NotificationSequence sequence_blink_magenta_100;
// White is offered as a 100 ms flash only.
extern const NotificationSequence sequence_blink_white_100;

// Hardware blink that goes on after the sequence
extern const NotificationSequence sequence_blink_start_red;
extern const NotificationSequence sequence_blink_start_green;
extern const NotificationSequence sequence_blink_start_blue;
extern const NotificationSequence sequence_blink_start_yellow;
extern const NotificationSequence sequence_blink_start_cyan;
extern const NotificationSequence sequence_blink_start_magenta;
// Needed after any of the start sequences above, since they suppress the reset that would
// otherwise end the blink.
extern const NotificationSequence sequence_blink_stop;

// Outcomes and alerts
extern const NotificationSequence sequence_note_c;
// About 200 ms long; a caller using the blocking form waits at least that long, plus whatever was
// queued before.
extern const NotificationSequence sequence_success;
// Plays for 250 ms: three notes, a silent gap of 50 ms and a last note, with vibration on
// throughout.
extern const NotificationSequence sequence_semi_success;
extern const NotificationSequence sequence_error;
// Lasts 1.5 seconds, as six steps of 250 ms alternate a high note with the backlight on and a low
// note with it off.
extern const NotificationSequence sequence_audiovisual_alert;

// Display
extern const NotificationSequence sequence_lcd_contrast_update;

// Nothing: a barrier when posted with notification_message_block
extern const NotificationSequence sequence_empty;

#ifdef __cplusplus
}
#endif
