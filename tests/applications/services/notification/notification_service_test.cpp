// Notification service on the board: layers, the off gap over a lit internal colour, the end
// reset, forced settings against stealth and the user's settings, backlight enforcement, the idle
// timer, LED brightness re-apply and the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "applications/services/input/input.h"
#include "applications/services/notification/notification_messages.h"
#include "applications/services/notification/notification_settings_image.h"
#include "notification_test_env.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_speaker.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"

namespace {

// Sends message sequences to the running notification service and judges it by the hardware trace:
// LED colours, backlight, speaker tones and motor states. Blocking sends return once the sequence
// was handled, so the trace can be read right after them, while changes that may come later are
// polled with a bounded wait. Reading a trace also discards it, which tests use to drop states
// from before the step they judge. The tests share one service, so those that change settings or
// leave colours lit put them back before they end.
struct Rgb {
    int r, g, b;
};

std::vector<LedLevels> led_trace() {
    std::vector<LedLevels> states;
    // Takes the LED lines from the trace, so a test that looks for several colours has to keep the
    // returned list.
    for(const TraceLine& line : notification_test_trace("led")) {
        states.push_back(notification_test_parse_led(line.state));
    }
    return states;
}

// Index of the first state at or after `from` with these colours, or -1.
int find_rgb(const std::vector<LedLevels>& states, size_t from, Rgb rgb) {
    // The search includes `from` itself, and the colours sought in turn differ, so a found index
    // can be passed on without adding one.
    for(size_t i = from; i < states.size(); i++) {
        if(states[i].r == rgb.r && states[i].g == rgb.g && states[i].b == rgb.b) return int(i);
    }
    return -1;
}

bool has_state(const std::vector<TraceLine>& trace, const std::string& prefix) {
    // rfind with position 0 can only match at the start, so "freq=" finds a tone of whatever
    // pitch.
    return std::any_of(trace.begin(), trace.end(), [&](const TraceLine& l) { return l.state.rfind(prefix, 0) == 0; });
}

// A tone within 1 % of `hz` (the timer divides the core clock, so frequencies come out near the note).
bool has_tone(const std::vector<TraceLine>& trace, float hz) {
    return std::any_of(trace.begin(), trace.end(), [hz](const TraceLine& l) {
        float frequency = 0;
        // States such as "off" do not parse and are skipped. At 440 Hz the tolerance is 4.4 Hz,
        // well below the distance to the next semitone, about 26 Hz.
        return sscanf(l.state.c_str(), "freq=%f", &frequency) == 1 && std::fabs(frequency - hz) < hz * 0.01f;
    });
}

// The trace with repeats of the same state folded.
std::vector<std::string> changes(const std::vector<TraceLine>& trace) {
    std::vector<std::string> states;
    for(const TraceLine& line : trace) {
        // Only neighbours are folded: on, on, off, on gives on, off, on.
        if(states.empty() || states.back() != line.state) states.push_back(line.state);
    }
    return states;
}

const NotificationMessage kBrightnessApply = {.type = NotificationMessageTypeLedBrightnessSettingApply, .data = {}};
// A sequence is a list of message pointers ended by nullptr.
const NotificationSequence kBrightnessApplySequence = {&kBrightnessApply, nullptr};

TEST(NotificationService, BlockingEmptySequenceWaitsForEverythingPostedBefore) {
    with_notification([](const NotificationTestEnv& env) {
        notification_message(env.app, &sequence_double_vibro);
        // The vibration was posted without waiting. This send has nothing to do itself, but it
        // returns only after the messages queued ahead of it, so the trace is complete.
        notification_message_block(env.app, &sequence_empty);
        const std::vector<std::string> expected = {"on", "off", "on", "off"};
        EXPECT_EQ(changes(notification_test_trace("vibro")), expected);
    });
}

TEST(NotificationService, SignalOverLitInternalColourShowsOffGapThenFallsBack) {
    with_notification([](const NotificationTestEnv& env) {
        // Lights green on the internal layer, which the red signal below has to cover and then
        // uncover.
        notification_internal_message_block(env.app, &sequence_charged);
        ASSERT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.g == 255 && l.r == 0; }));
        // Drops the states so far, so the search below starts with the signal.
        notification_test_trace("led");

        notification_message_block(env.app, &sequence_blink_red_10);
        const std::vector<TraceLine> trace = notification_test_trace("led");
        std::vector<LedLevels> states;
        // Parsed here and not through led_trace, because the time stamps of the same lines are
        // needed below.
        for(const TraceLine& line : trace) states.push_back(notification_test_parse_led(line.state));
        // Each search starts where the last one ended, which proves the order: dark, then red,
        // then green again.
        const int gap = find_rgb(states, 0, {0, 0, 0});
        ASSERT_GE(gap, 0);
        const int red = find_rgb(states, size_t(gap), {255, 0, 0});
        ASSERT_GT(red, gap);
        const int back = find_rgb(states, size_t(red), {0, 255, 0});
        EXPECT_GT(back, red);
        // The dark gap before red has to last at least 90 ms, so the signal stands out from the
        // lit colour.
        EXPECT_GE(trace[size_t(red)].ms - trace[size_t(gap)].ms, 90u);

        // Switches the internal green off again, so the next test starts dark.
        notification_internal_message_block(env.app, &sequence_not_charging);
        EXPECT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.r == 0 && l.g == 0 && l.b == 0; }));
    });
}

TEST(NotificationService, SequenceNamingOneColourDrivesAllThreeUntilItsEnd) {
    with_notification([](const NotificationTestEnv& env) {
        // Blue stays lit after this sequence. The red one names only red, yet the result must be
        // 255, 0, 0 and not a mix with blue.
        notification_message_block(env.app, &sequence_set_only_blue_255);
        notification_message_block(env.app, &sequence_blink_red_10);
        const std::vector<LedLevels> states = led_trace();
        const int red = find_rgb(states, 0, {255, 0, 0});
        ASSERT_GE(red, 0) << "blue must go off while red shows";
        // When red ends, all three colours return to the internal layer, so the earlier blue does
        // not come back.
        EXPECT_GT(find_rgb(states, size_t(red), {0, 0, 0}), red) << "no fall back to the internal (dark) colours";
    });
}

TEST(NotificationService, DoNotResetKeepsTheColourUntilReset) {
    with_notification([](const NotificationTestEnv& env) {
        notification_message_block(env.app, &sequence_set_red_255);
        EXPECT_EQ(notification_test_led().r, 255);
        // The end of an unrelated sequence must not reset a colour that an earlier one left on.
        notification_message_block(env.app, &sequence_empty);
        EXPECT_EQ(notification_test_led().r, 255);
        notification_message_block(env.app, &sequence_reset_red);
        EXPECT_EQ(notification_test_led().r, 0);
    });
}

// Success plays by the settings and the stealth switch; the alert forces full volume and vibration.
TEST(NotificationService, ForcedSettingsOverrideStealthAndUserSettings) {
    const struct {
        const char* name;
        bool stealth;
        bool vibro_on;
        float volume;
        bool success_audible;
    } cases[] = {
        {"plain", false, true, 1.0f, true},
        {"stealth", true, true, 1.0f, false},
        {"vibration and sound off in settings", false, false, 0.0f, false},
    };
    with_notification([&cases](const NotificationTestEnv& env) {
        for(const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if(c.stealth) zarn_hal_rtc_set_flag(ZarnHalRtcFlagStealthMode);
            // The settings are written directly, before the sequence that has to obey them is
            // sent.
            env.app->settings.vibro_on = c.vibro_on;
            env.app->settings.speaker_volume = c.volume;

            notification_message_block(env.app, &sequence_success);
            const std::vector<TraceLine> tones = notification_test_trace("speaker");
            // The success tones lie an octave apart, 523.25 * 2 = 1046.50 Hz, and both follow the
            // settings together.
            EXPECT_EQ(has_tone(tones, 523.25f), c.success_audible);
            EXPECT_EQ(has_tone(tones, 1046.50f), c.success_audible);
            EXPECT_EQ(has_state(notification_test_trace("vibro"), "on"), c.success_audible);
            // The green light is expected in every case: stealth and the sound settings do not
            // silence the LED.
            EXPECT_GE(find_rgb(led_trace(), 0, {0, 255, 0}), 0);

            // The alert is expected to sound and vibrate in all three cases, even at volume 0 with
            // vibration off.
            notification_message_block(env.app, &sequence_audiovisual_alert);
            const std::vector<TraceLine> alert = notification_test_trace("speaker");
            EXPECT_TRUE(has_tone(alert, 2093.00f));
            EXPECT_TRUE(has_tone(alert, 261.63f));
            // The forced tone must also end, so the last speaker state is checked and not just the
            // presence of a tone.
            EXPECT_EQ(alert.back().state, "off");
            const std::vector<TraceLine> motor = notification_test_trace("vibro");
            EXPECT_TRUE(has_state(motor, "on"));
            EXPECT_EQ(motor.back().state, "off");

            // Undone after every case, so that the next one starts from plain settings.
            zarn_hal_rtc_reset_flag(ZarnHalRtcFlagStealthMode);
            env.app->settings.vibro_on = true;
            env.app->settings.speaker_volume = 1.0f;
        }
    });
}

TEST(NotificationService, ErrorSequenceBeepsAndBuzzesTwiceInRed) {
    with_notification([](const NotificationTestEnv& env) {
        notification_message_block(env.app, &sequence_error);
        const std::vector<std::string> expected_motor = {"on", "off", "on", "off"};
        EXPECT_EQ(changes(notification_test_trace("vibro")), expected_motor);
        const std::vector<std::string> tones = changes(notification_test_trace("speaker"));
        // Two beeps fold to tone, off, tone, off. The ASSERT guards the alternating check below
        // against a list of another length.
        ASSERT_EQ(tones.size(), 4u);
        for(size_t i = 0; i < tones.size(); i++) {
            if(i % 2 == 0) {
                // A single state is wrapped as a one-line trace; has_tone ignores the time, so 0
                // will do.
                EXPECT_TRUE(has_tone({{0, tones[i]}}, 523.25f)) << tones[i];
            } else {
                EXPECT_EQ(tones[i], "off");
            }
        }
        const std::vector<LedLevels> states = led_trace();
        const int red = find_rgb(states, 0, {255, 0, 0});
        ASSERT_GE(red, 0);
        EXPECT_GT(find_rgb(states, size_t(red), {0, 0, 0}), red);
    });
}

// The hardware blink goes on after its sequence (do-not-reset) until the stop sequence.
TEST(NotificationService, BlinkRunsOnTheControllerUntilStopped) {
    with_notification([](const NotificationTestEnv& env) {
        notification_message_block(env.app, &sequence_blink_start_cyan);
        size_t on = 0, off = 0;
        const uint32_t start = zarn_get_tick();
        // Three lit and three dark states are required, so one switch on and off does not pass for
        // blinking. The loop gives up after the wait limit.
        while((on < 3 || off < 3) && zarn_get_tick() - start < kNotificationTestWaitMs) {
            for(const LedLevels& l : led_trace()) {
                EXPECT_EQ(l.r, 0);
                if(l.g == 255 && l.b == 255) on++;
                if(l.g == 0 && l.b == 0) off++;
            }
            zarn_delay_ms(20);
        }
        EXPECT_GE(on, 3u);
        EXPECT_GE(off, 3u);

        notification_message_block(env.app, &sequence_blink_stop);
        EXPECT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.g == 0 && l.b == 0; }));
        // Drops the blinking seen so far; the 300 ms that follow must then bring no green at all.
        notification_test_trace("led");
        zarn_delay_ms(300);
        for(const LedLevels& l : led_trace()) EXPECT_EQ(l.g, 0);
    });
}

TEST(NotificationService, SpeakerHeldElsewhereSkipsTheNoteAndIsLeftAlone) {
    with_notification([](const NotificationTestEnv& env) {
        // The test thread takes the speaker, so the service cannot get it for the note.
        ASSERT_TRUE(zarn_hal_speaker_acquire(100));
        notification_message_block(env.app, &sequence_note_c);
        EXPECT_FALSE(has_state(notification_test_trace("speaker"), "freq="));
        // The test plays its own tone, and the service's sound reset must leave the speaker with
        // this owner.
        zarn_hal_speaker_start(440.0f, 1.0f);
        notification_message_block(env.app, &sequence_reset_sound);
        EXPECT_TRUE(has_tone(notification_test_trace("speaker"), 440.00f));
        EXPECT_TRUE(zarn_hal_speaker_is_mine());
        // Given back, so later tests can hear the service again.
        zarn_hal_speaker_release();
    });
}

TEST(NotificationService, EnforcementsNestAndUnbalancedAutoIsLogged) {
    with_notification([](const NotificationTestEnv& env) {
        // Turns the notification layer's backlight off first, so light seen later can only come
        // from the enforcement.
        notification_message_block(env.app, &sequence_display_backlight_off);
        ASSERT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.backlight == 0; }));

        // The lock counts: two enforcements make 2, one auto brings it to 1, and the backlight
        // stays enforced until the second auto makes it 0.
        notification_message_block(env.app, &sequence_display_backlight_enforce_on);
        notification_message_block(env.app, &sequence_display_backlight_enforce_on);
        notification_message_block(env.app, &sequence_display_backlight_enforce_auto);
        EXPECT_EQ(env.app->display_led_lock, 1);
        // The idle timer's off only drops the notification layer: the enforced value stays.
        notification_message_block(env.app, &sequence_display_backlight_off);
        EXPECT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.backlight == 255; }));

        notification_message_block(env.app, &sequence_display_backlight_enforce_auto);
        EXPECT_EQ(env.app->display_led_lock, 0);
        // With the lock at 0 the notification layer shows again, and it was switched off above.
        EXPECT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.backlight == 0; }));

        // Created just before the surplus auto, so the single expected log line belongs to it. The
        // count must stay at 0 and not go negative.
        LogCapture log;
        notification_message_block(env.app, &sequence_display_backlight_enforce_auto);
        EXPECT_EQ(log.count("Incorrect BacklightEnforce use"), 1u);
        EXPECT_EQ(env.app->display_led_lock, 0);
    });
}

TEST(NotificationService, KeyEventLightsBacklightUntilTheIdleDelayHasPassed) {
    with_notification([](const NotificationTestEnv& env) {
        // A short delay, so the two time steps below can fall on either side of it.
        env.app->settings.display_off_delay_ms = 1000;
        notification_message_block(env.app, &sequence_display_backlight_off);
        ASSERT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.backlight == 0; }));

        InputEvent event = {};
        event.key = InputKeyOk;
        event.type = InputTypePress;
        zarn_pubsub_publish(env.input_events, &event);
        // The key event makes the service post its own messages; this waits until they are
        // handled.
        notification_message_block(env.app, &sequence_empty);
        EXPECT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.backlight == 255; }));
        EXPECT_TRUE(zarn_timer_is_running(env.app->display_timer));

        fw_test_warp(500);
        EXPECT_EQ(notification_test_led().backlight, 255);
        // 500 + 600 = 1100 ms, past the 1000 ms delay, while the check after the first 500 ms
        // still had to find it lit.
        fw_test_warp(600);
        EXPECT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.backlight == 0; }));
        // Back to the default delay for the tests that follow.
        env.app->settings.display_off_delay_ms = 30000;
    });
}

TEST(NotificationService, BrightnessApplyRescalesColoursOnBothLayers) {
    with_notification([](const NotificationTestEnv& env) {
        notification_internal_message_block(env.app, &sequence_charging);
        ASSERT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.r == 255; }));

        env.app->settings.led_brightness = 0.5f;
        notification_internal_message_block(env.app, &kBrightnessApplySequence);
        // Half of 255 is 127.5, which is cut to 127.
        EXPECT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.r == 127 && l.g == 0; }));
        // A colour set after the change has to be scaled in the same way, and it covers the
        // internal red.
        notification_message_block(env.app, &sequence_set_green_255);
        EXPECT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.g == 127 && l.r == 0; }));

        env.app->settings.led_brightness = 1.0f;
        // Re-applying through the notification layer brings its lit green back to 255 without
        // setting the colour again.
        notification_message_block(env.app, &kBrightnessApplySequence);
        EXPECT_GE(find_rgb(led_trace(), 0, {0, 255, 0}), 0);
        notification_internal_message_block(env.app, &kBrightnessApplySequence);
        // Read from the layer's stored value, because the notification layer's green hides the
        // internal red on the LED.
        EXPECT_EQ(env.app->led[0].value[LayerInternal], 255);

        notification_message_block(env.app, &sequence_reset_rgb);
        notification_internal_message_block(env.app, &sequence_not_charging);
        EXPECT_TRUE(notification_test_wait_led([](const LedLevels& l) { return l.r == 0 && l.g == 0 && l.b == 0; }));
    });
}

std::string image_text(const NotificationSettings& settings) {
    uint8_t bytes[NOTIFICATION_SETTINGS_IMAGE_SIZE];
    notification_settings_image_encode(&settings, bytes);
    // The length is passed explicitly, since the image may contain zero bytes that would otherwise
    // end the text.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

void remount(Storage* storage) {
    // Subscribed before the card is removed, and the unmount is awaited before the card goes back
    // in, so both events are seen in order.
    StorageEvents events(storage);
    EXPECT_EQ(storage_test_board("card remove"), "ok");
    EXPECT_TRUE(events.wait_for(StorageEventTypeCardUnmount));
    EXPECT_EQ(storage_test_board("card insert"), "ok");
    EXPECT_TRUE(events.wait_for(StorageEventTypeCardMount));
}

TEST(NotificationService, CardMountReloadsAValidFileOnly) {
    with_notification([](const NotificationTestEnv& env) {
        NotificationSettings stored = notification_settings_default();
        stored.display_off_delay_ms = 5000;
        stored.speaker_volume = 0.25f;
        const std::string valid = image_text(stored);
        std::string version_1 = valid;
        version_1[0] = 1;
        const struct {
            const char* name;
            std::string file;
            const char* log;
            uint32_t delay_after;
        } cases[] = {
            {"valid", valid, "Loading \"/int/.notification.settings\"", 5000},
            {"version 1", version_1, "version(1 != 2) mismatch", 30000},
            {"23 bytes", valid.substr(0, 23), "Load failed, file too short", 30000},
        };
        for(const auto& c : cases) {
            SCOPED_TRACE(c.name);
            env.app->settings = notification_settings_default();
            ASSERT_TRUE(storage_test_write_file(env.storage, NOTIFICATION_SETTINGS_PATH, c.file));
            LogCapture log;
            remount(env.storage);
            notification_message_block(env.app, &sequence_empty);
            EXPECT_EQ(log.count(c.log), 1u);
            EXPECT_EQ(env.app->settings.display_off_delay_ms, c.delay_after);
            EXPECT_EQ(storage_test_read_file(env.storage, NOTIFICATION_SETTINGS_PATH), c.file);
        }
        env.app->settings = notification_settings_default();
        notification_message_save_settings(env.app);
    });
}

TEST(NotificationService, SaveWritesTheCurrentSettings) {
    with_notification([](const NotificationTestEnv& env) {
        // Values other than the defaults, so a save that wrote the defaults would not match.
        env.app->settings.contrast = -5;
        env.app->settings.led_brightness = 0.3f;
        LogCapture log;
        notification_message_save_settings(env.app);
        EXPECT_EQ(log.count("Saving \"/int/.notification.settings\""), 1u);
        EXPECT_EQ(storage_test_read_file(env.storage, NOTIFICATION_SETTINGS_PATH), image_text(env.app->settings));

        // Settings and file both return to the defaults, so a later card mount does not bring
        // these values back.
        env.app->settings = notification_settings_default();
        notification_message_save_settings(env.app);
    });
}

} // namespace
