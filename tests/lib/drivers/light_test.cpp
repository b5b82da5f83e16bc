// Light operations on the LED controller model, in the model's own time: colours at once, the
// backlight fading in about 100 ms and only on a change, the hardware blink with its on and off
// times, blink colour routing and stop, direct writes unseen while a colour blinks, and the colour
// codes of the boot sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "power_test_support.h"
#include "targets/zarn_hal/zarn_hal_light.h"
#include "tests/support/fw_test.h"

namespace {

using Output = sim::Lp5562Model::Output;

sim::Lp5562Model& led() {
    return *sim::power_models().led;
}

class LightTest : public testing::Test {
protected:
    void SetUp() override {
        power_bus_up();
        led().set_clock([this] { return now_us_; });
        fw_test_run([] { zarn_hal_light_init(); });
        led().take_trace();
    }

    void TearDown() override {
        led().set_clock(sim::host_clock_us);
    }

    void advance_ms(uint64_t ms) {
        now_us_ += ms * 1000;
    }

    // (ms since `origin_us`, or else since the first change; value) of one channel's changes.
    template <typename Channel>
    std::vector<std::pair<int64_t, uint8_t>> changes(Channel channel, int64_t origin_us = -1) {
        std::vector<std::pair<int64_t, uint8_t>> out;
        const auto trace = led().take_trace();
        if(origin_us < 0 && !trace.empty()) origin_us = int64_t(trace.front().time_us);
        uint8_t last = 0;
        for(const auto& entry : trace) {
            const uint8_t value = channel(entry.output);
            if(out.empty() || last != value) out.emplace_back((int64_t(entry.time_us) - origin_us) / 1000, value);
            last = value;
        }
        return out;
    }

    uint64_t now_us_ = 0;
};

TEST_F(LightTest, PowerUpSetsTheCurrentsAndDarkness) {
    EXPECT_EQ(led().currents(), (std::array<uint8_t, 4>{50, 50, 50, 150}));
    EXPECT_EQ(led().output(), Output{});
}

TEST_F(LightTest, ColoursShowAtOnce) {
    fw_test_run([] { zarn_hal_light_set(Light(LightRed | LightBlue), 200); });
    EXPECT_EQ(led().output(), (Output{200, 0, 200, 0}));
}

TEST_F(LightTest, TheBacklightFadesInAboutATenthOfASecondAndOnlyOnAChange) {
    // From 0: a full-range fade, a partial one down, a single step, and back to 0.
    const uint8_t targets[] = {255, 100, 101, 0};
    for(const uint8_t target : targets) {
        SCOPED_TRACE(int(target));
        const int64_t start = int64_t(led().now_us());
        fw_test_run([target] { zarn_hal_light_set(LightBacklight, target); });
        advance_ms(300);
        const auto fade = changes([](const Output& o) { return o.w; }, start);
        ASSERT_FALSE(fade.empty());
        EXPECT_EQ(fade.back().second, target);
        for(size_t i = 1; i < fade.size(); i++) EXPECT_EQ(std::abs(int(fade[i].second) - int(fade[i - 1].second)), 1);
        EXPECT_GE(fade.back().first, 90);
        // A full-range fade cannot be quicker than one step of 0.49 ms per PWM count.
        EXPECT_LE(fade.back().first, 126);
    }
    fw_test_run([] { zarn_hal_light_set(LightBacklight, 0); });
    advance_ms(300);
    EXPECT_TRUE(led().take_trace().empty());
}

TEST_F(LightTest, TheBlinkRepeatsItsOnAndOffTimes) {
    fw_test_run([] { zarn_hal_light_blink_start(LightRed, 255, 100, 1000); });
    advance_ms(2500);
    const auto blink = changes([](const Output& o) { return o.r; });
    const std::vector<std::pair<int64_t, uint8_t>> expected = {
        {0, 255}, {100, 0}, {1000, 255}, {1100, 0}, {2000, 255}, {2100, 0}};
    ASSERT_EQ(blink.size(), expected.size());
    for(size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(blink[i].first, expected[i].first, 2);
        EXPECT_EQ(blink[i].second, expected[i].second);
    }
    EXPECT_EQ(led().output().g, 0);
}

TEST_F(LightTest, BlinkColourRoutesTheEngineAndStopReturnsDirectControl) {
    fw_test_run([] {
        zarn_hal_light_set(LightGreen, 40);
        zarn_hal_light_blink_start(LightRed, 255, 100, 1000);
    });
    EXPECT_EQ(led().output(), (Output{255, 40, 0, 0}));
    fw_test_run([] {
        zarn_hal_light_blink_set_color(Light(LightGreen | LightBlue));
        zarn_hal_light_set(LightRed, 77); // red is on direct control again
        zarn_hal_light_set(LightGreen, 90); // green follows the engine: not seen
    });
    EXPECT_EQ(led().output(), (Output{77, 255, 255, 0}));
    advance_ms(500);
    EXPECT_EQ(led().output(), (Output{77, 0, 0, 0}));
    fw_test_run([] { zarn_hal_light_blink_stop(); });
    EXPECT_EQ(led().output(), (Output{77, 90, 0, 0}));
    advance_ms(1000);
    EXPECT_EQ(led().output(), (Output{77, 90, 0, 0}));
}

TEST_F(LightTest, ColourCodesLeaveTheirColours) {
    struct Case {
        const char* code;
        Output shown;
        size_t red_flashes;
    };
    const Case cases[] = {
        {"RGB", {255, 255, 255, 0}, 1},
        {"rgb G", {0, 255, 0, 0}, 0},
        {"rgb WB", {0, 0, 255, 255}, 0},
        {"rgb WR", {255, 0, 0, 255}, 1},
        {"rgb BR", {255, 0, 255, 0}, 1},
        {"rgb R.r.R.r.R.r", {0, 0, 0, 0}, 3},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.code);
        fw_test_run([&c] {
            zarn_hal_light_init();
            zarn_hal_light_set(LightRed, 9);
            zarn_hal_light_sequence(c.code);
        });
        advance_ms(300);
        EXPECT_EQ(led().output(), c.shown);
        size_t flashes = 0;
        for(const auto& [time, value] : changes([](const Output& o) { return o.r; })) flashes += value == 255;
        EXPECT_EQ(flashes, c.red_flashes);
    }
}

} // namespace
