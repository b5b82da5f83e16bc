// Speaker operations seen on the board's tone timer: period and compare arithmetic with its clamps,
// one owner at a time with a 30 ms acquisition time-out, insomnia while held, the pin and timer
// returned on release, and misuse by a thread that does not own the speaker.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <regex>
#include <string>

#include "targets/sim/board_i.h"
#include "targets/sim/models/speaker.h"
#include "targets/zarn_hal/zarn_hal_gpio.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_speaker.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/thread.h"

namespace {

using Registers = sim::SpeakerModel::Registers;

constexpr uint32_t kAcquireTimeout = 30;

// The speaker is started once per process, as the hardware layer's start-up does.
void start() {
    static std::once_flag once;
    std::call_once(once, [] { fw_test_run([] { zarn_hal_speaker_init(); }); });
}

Registers timer() {
    return sim::speaker_model()->registers();
}

std::string control(const std::string& line) {
    return sim::board().control->execute(line);
}

// Plays on an owned speaker, then gives it back.
void owned(const std::function<void()>& body) {
    fw_test_run([&] {
        ASSERT_TRUE(zarn_hal_speaker_acquire(kAcquireTimeout));
        body();
        zarn_hal_speaker_release();
    });
}

TEST(ZarnHalSpeaker, ToneRegistersFromFrequencyAndVolume) {
    start();
    struct Case {
        float frequency, volume;
        uint16_t period, compare;
        bool output;
    };
    // 64 MHz / 500 = 128 kHz of counts; period = 128000 / f - 1, compare = period * v^3 / 2.
    const Case cases[] = {
        {440, 1.0f, 289, 144, true},
        {440, 0.5f, 289, 18, true},
        {440, 0.001f, 289, 1, true}, // the cube is far below one count, yet the tone stays audible
        {440, 7.0f, 289, 144, true}, // above 1 acts as 1
        {1000, 1.0f, 127, 63, true},
        {100000, 1.0f, 2, 1, true}, // the shortest period
        {1.0f, 1.0f, 65535, 32767, true}, // the longest period
        {0.001f, 1.0f, 65535, 32767, true}, // far below the range: no overflow in the conversion
        {440, 0, 0, 0, false},
        {440, -1.0f, 0, 0, false},
        {440, NAN, 0, 0, false},
        {0, 1.0f, 0, 0, false}, // no period for 0 Hz: silence, not a division by zero
        {-440, 1.0f, 0, 0, false},
        {NAN, 1.0f, 0, 0, false},
    };
    for(const Case& c : cases) {
        Registers seen;
        owned([&] {
            zarn_hal_speaker_start(c.frequency, c.volume);
            seen = timer();
        });
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz at " + std::to_string(c.volume));
        EXPECT_TRUE(seen.enabled);
        EXPECT_EQ(seen.divider, 500u);
        EXPECT_EQ(seen.output, c.output);
        if(c.output) {
            EXPECT_EQ(seen.period, c.period);
            EXPECT_EQ(seen.compare, c.compare);
        }
    }
}

TEST(ZarnHalSpeaker, VolumeChangesOnlyTheCompareValue) {
    start();
    owned([] {
        zarn_hal_speaker_start(440, 1.0f);
        zarn_hal_speaker_set_volume(0.5f);
        EXPECT_EQ(timer(), (Registers{true, 500, 289, 18, true}));
        zarn_hal_speaker_set_volume(0);
        EXPECT_FALSE(timer().output);
        zarn_hal_speaker_start(1000, 1.0f);
        zarn_hal_speaker_stop();
        EXPECT_FALSE(timer().output);
        EXPECT_TRUE(zarn_hal_speaker_is_mine());
    });
}

TEST(ZarnHalSpeaker, TheBoardHearsTheToneAndTracesIt) {
    start();
    control("trace speaker");
    owned([] {
        zarn_hal_speaker_start(440, 1.0f);
        EXPECT_EQ(control("speaker"), "ok freq=441.38 vol=1.000");
        zarn_hal_speaker_set_volume(0.5f);
    });
    EXPECT_EQ(control("speaker"), "ok off");
    const std::regex trace(R"(ok\n\d+ freq=441\.38 vol=1\.000\n\d+ freq=441\.38 vol=0\.125\n\d+ off\nend)");
    const std::string reply = control("trace speaker");
    EXPECT_TRUE(std::regex_match(reply, trace)) << reply;
}

struct Contender {
    bool acquired = false;
    bool mine_before = true;
    uint32_t waited = 0;
};

int32_t contend(void* context) {
    auto* c = static_cast<Contender*>(context);
    c->mine_before = zarn_hal_speaker_is_mine();
    const uint32_t begin = zarn_get_tick();
    c->acquired = zarn_hal_speaker_acquire(kAcquireTimeout);
    c->waited = zarn_get_tick() - begin;
    if(c->acquired) zarn_hal_speaker_release();
    return 0;
}

bool run_contender(Contender& c) {
    ZarnThread* thread = zarn_thread_alloc_ex("Contender", 2048, contend, &c);
    zarn_thread_start(thread);
    const bool joined = zarn_thread_join(thread);
    zarn_thread_free(thread);
    return joined;
}

TEST(ZarnHalSpeaker, OneOwnerAtATime) {
    start();
    fw_test_run([] {
        EXPECT_TRUE(zarn_hal_power_sleep_available());
        EXPECT_FALSE(zarn_hal_speaker_is_mine());
        ASSERT_TRUE(zarn_hal_speaker_acquire(kAcquireTimeout));
        EXPECT_TRUE(zarn_hal_speaker_is_mine());
        EXPECT_FALSE(zarn_hal_power_sleep_available());
        zarn_hal_speaker_start(440, 1.0f);

        Contender busy;
        ASSERT_TRUE(run_contender(busy));
        EXPECT_FALSE(busy.mine_before);
        EXPECT_FALSE(busy.acquired);
        EXPECT_GE(busy.waited, kAcquireTimeout);
        EXPECT_TRUE(timer().output) << "a failed acquisition leaves the owner's tone alone";

        zarn_hal_speaker_release();
        EXPECT_FALSE(zarn_hal_speaker_is_mine());
        EXPECT_TRUE(zarn_hal_power_sleep_available());
        EXPECT_EQ(timer(), Registers{}) << "the timer is off and reset";
        EXPECT_FALSE(zarn_hal_gpio_read(&gpio_speaker)) << "the pin is pulled down";

        Contender idle;
        ASSERT_TRUE(run_contender(idle));
        EXPECT_TRUE(idle.acquired);
        EXPECT_TRUE(zarn_hal_power_sleep_available());
    });
}

TEST(ZarnHalSpeakerDeathTest, CallsWithoutOwnershipAreFatal) {
    struct Case {
        const char* what;
        std::function<void()> misuse;
    };
    const Case cases[] = {
        {"start", [] { zarn_hal_speaker_start(440, 1.0f); }},
        {"set_volume", [] { zarn_hal_speaker_set_volume(1.0f); }},
        {"stop", [] { zarn_hal_speaker_stop(); }},
        {"release", [] { zarn_hal_speaker_release(); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(
            {
                start();
                fw_test_run(c.misuse);
            },
            "zarn_check failed");
    }
}

} // namespace
