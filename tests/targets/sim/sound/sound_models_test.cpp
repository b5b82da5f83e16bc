// Speaker and motor models on their own: the tone heard for each timer set-up, a timer without its
// clock ignoring writes, and traces that stamp changes only.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "targets/sim/models/speaker.h"
#include "targets/sim/models/vibro.h"

namespace {

using Tone = sim::SpeakerModel::Tone;

// The returned clock captures this object by pointer, so a FakeClock must outlive the model it is
// given to. Assigning now_us sets the time the model reads next.
struct FakeClock {
    uint64_t now_us = 0;
    sim::ModelClock clock() {
        return [this] { return now_us; };
    }
};

TEST(SpeakerModel, ToneFromTheTimerRegisters) {
    struct Case {
        const char* what;
        uint32_t divider;
        uint16_t period, compare;
        bool output;
        Tone tone;
    };
    // The volumes fit compare's distance to the nearer end of the period, divided by half the
    // period in whole numbers: 289 / 2 = 144, so compare 144 gives 1. With period 1000, compare
    // 750 is 250 from the end, and 250 / 500 = 0.5. The frequency divides by period + 1.
    const Case cases[] = {
        {"half duty is full volume", 500, 289, 144, true, {64e6f / 500 / 290, 1.0f}},
        {"an eighth of the duty", 500, 1000, 125, true, {128e3f / 1001, 0.25f}},
        {"duty above one half", 500, 1000, 750, true, {128e3f / 1001, 0.5f}},
        {"another prescaler", 64, 999, 500, true, {1000, 1.0f}},
        {"one count of the longest period", 500, 65535, 1, true, {128e3f / 65536, 1.0f / 32767}},
        {"output off", 500, 289, 144, false, {}},
        {"compare 0 keeps the line low", 500, 289, 0, true, {}},
        {"compare beyond the period keeps it high", 500, 289, 290, true, {}},
        {"no prescaler set", 0, 289, 144, true, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SpeakerModel speaker;
        // The clock has to be on before the registers are set, or the writes below would be
        // dropped.
        speaker.tone_timer_enable(true);
        speaker.tone_prescaler(c.divider);
        speaker.tone_period(c.period);
        speaker.tone_compare(c.compare);
        speaker.tone_output(c.output);
        const Tone tone = speaker.tone();
        EXPECT_FLOAT_EQ(tone.frequency, c.tone.frequency);
        EXPECT_FLOAT_EQ(tone.volume, c.tone.volume);
    }
}

TEST(SpeakerModel, AClockedOffTimerTakesNoWritesAndForgetsOnReset) {
    sim::SpeakerModel speaker;
    speaker.tone_prescaler(500);
    speaker.tone_period(289);
    speaker.tone_output(true);
    EXPECT_EQ(speaker.registers(), sim::SpeakerModel::Registers{});

    speaker.tone_timer_enable(true);
    speaker.tone_prescaler(500);
    speaker.tone_period(289);
    speaker.tone_compare(144);
    // Enabling a timer that already runs must leave its registers alone.
    speaker.tone_timer_enable(true);
    // Output is still false because tone_output(true) came while the clock was off and was not
    // kept for later.
    EXPECT_EQ(speaker.registers(), (sim::SpeakerModel::Registers{true, 500, 289, 144, false}));
    speaker.tone_timer_enable(false);
    EXPECT_EQ(speaker.registers(), sim::SpeakerModel::Registers{});
}

TEST(SpeakerModel, TraceStampsEachChangeOfWhatIsHeard) {
    FakeClock clock;
    sim::SpeakerModel speaker(clock.clock());
    int changes = 0;
    speaker.on_change([&changes] { changes++; });
    // Set-up happens at time 0 with the output off, so nothing is heard and no entry with time 0
    // may appear.
    speaker.tone_timer_enable(true);
    speaker.tone_prescaler(500);
    speaker.tone_period(1000);
    speaker.tone_compare(500);
    clock.now_us = 1500;
    speaker.tone_output(true);
    clock.now_us = 2000;
    speaker.tone_compare(500); // the same tone: nothing to record
    // The frequency stays and only the volume falls, 125 / 500 = 0.25, which is enough for a new
    // entry.
    speaker.tone_compare(125);
    clock.now_us = 3999;
    speaker.tone_timer_enable(false);

    const std::vector<sim::SpeakerModel::TraceEntry> trace = speaker.take_trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].time_us, 1500u);
    EXPECT_EQ(trace[0].tone, (Tone{128e3f / 1001, 1.0f}));
    EXPECT_EQ(trace[1].time_us, 2000u);
    EXPECT_EQ(trace[1].tone, (Tone{128e3f / 1001, 0.25f}));
    EXPECT_EQ(trace[2].time_us, 3999u);
    EXPECT_EQ(trace[2].tone, Tone{});
    // The callback runs once per trace entry, so the repeated compare value does not trigger it
    // either.
    EXPECT_EQ(changes, 3);
    // Taking the trace empties it.
    EXPECT_TRUE(speaker.take_trace().empty());

    EXPECT_EQ(sim::speaker_tone_text(trace[0].tone), "freq=127.87 vol=1.000");
    EXPECT_EQ(sim::speaker_tone_text(trace[2].tone), "off");
}

TEST(VibroModel, TraceStampsStartsAndStops) {
    FakeClock clock;
    sim::VibroModel motor(clock.clock());
    // A motor starts off, so this records nothing.
    motor.set_level(false);
    clock.now_us = 100;
    motor.set_level(true);
    // Repeating the level must not add a second start.
    motor.set_level(true);
    EXPECT_TRUE(motor.on());
    clock.now_us = 250;
    motor.set_level(false);
    const std::vector<sim::VibroModel::TraceEntry> trace = motor.take_trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].time_us, 100u);
    EXPECT_TRUE(trace[0].on);
    EXPECT_EQ(trace[1].time_us, 250u);
    EXPECT_FALSE(trace[1].on);
}

} // namespace
