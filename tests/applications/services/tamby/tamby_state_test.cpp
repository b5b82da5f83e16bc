// Pet arithmetic: levels, experience per deed under the daily limits, mood relief and neglect, and
// the time to the daily reset.
#include <gtest/gtest.h>

#include <vector>

#include "applications/services/tamby/tamby_i.h"
#include "applications/services/tamby/tamby_state.h"
#include "tests/support/fw_test.h"

namespace {

// Checks the pet's arithmetic on states built inside each test, so nothing carries over from one
// test to the next. The level functions take a bare counter and are checked by table around the
// two thresholds. Deeds, neglect, level-up and the clearing of limits work on a TambyState, whose
// counters, mood, dirty flag and timestamp are read back after the calls. The last test turns a
// time of day into the wait before the limits are cleared.
struct LevelCase {
    uint32_t icounter;
    uint8_t level;
    bool levelup;
    uint32_t above;
    uint32_t to_next;
};

TEST(TambyStateTest, LevelsAndExperienceAroundTheThresholds) {
    const LevelCase cases[] = {
        {0, 1, false, 0, 300},
        {299, 1, false, 299, 1},
        {300, 1, true, 300, 0},
        {301, 2, false, 0, 1499},
        {1799, 2, false, 1498, 1},
        {1800, 2, true, 1499, 0},
        {1801, 3, false, 0, UINT32_MAX - 1801},
        {UINT32_MAX, 3, false, UINT32_MAX - 1801, 0},
    };
    // A threshold still belongs to the level below it: 300 is level 1 with a level-up pending, and
    // 301 is the first value of level 2. Progress counts from that first value, so 1799 gives 1799
    // - 301 = 1498 above and 1 to go. Level 3 has no threshold and runs to UINT32_MAX.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.icounter);
        EXPECT_EQ(tamby_get_level(c.icounter), c.level);
        EXPECT_EQ(tamby_state_is_levelup(c.icounter), c.levelup);
        EXPECT_EQ(tamby_state_xp_above_last_levelup(c.icounter), c.above);
        EXPECT_EQ(tamby_state_xp_to_levelup(c.icounter), c.to_next);
    }
}

// The part of the stored record a deed changes.
struct Pet {
    uint32_t icounter;
    uint8_t daily; // the deed's own group
    // Runs across all groups, unlike the counter above, and decides when the mood eases.
    uint8_t butthurt_daily;
    int32_t butthurt;
};

struct DeedCase {
    const char* name;
    Pet before;
    TambyDeed deed;
    Pet after;
};

// Puts the daily count into the slot of the deed's own group and leaves the other slots, the
// timestamp and the dirty flag at zero, so the later checks on those two can only pass if the deed
// set them.
TambyState state_of(const Pet& pet, TambyApp app) {
    TambyState state{};
    state.data.icounter = pet.icounter;
    state.data.icounter_daily_limit[app] = pet.daily;
    state.data.butthurt_daily_limit = pet.butthurt_daily;
    state.data.butthurt = pet.butthurt;
    return state;
}

TEST(TambyStateTest, DeedEarnsWithinLimitsAndRelievesByBands) {
    // Relief comes when the day's total enters a new band, at 1, 16, 31 and 46. A deed of weight 3
    // at a total of 0 goes to 3 and eases the mood by one; from 18 with only 2 points left in the
    // group it goes to 20, inside the same band, and eases nothing. With a level-up pending the
    // counter and the group's count stand still, yet the total still grows by 3.
    const DeedCase cases[] = {
        {"plain deed", {10, 0, 0, 5}, TambyDeedNfcSave, {13, 3, 3, 4}},
        {"capped by the group's day", {10, 18, 18, 5}, TambyDeedNfcSave, {12, 20, 20, 5}},
        {"group's day used up", {10, 20, 20, 5}, TambyDeedNfcSave, {10, 20, 20, 5}},
        {"stops at the threshold", {299, 0, 0, 0}, TambyDeedNfcSave, {300, 1, 1, 0}},
        {"pending level-up earns nothing but relieves", {300, 0, 0, 3}, TambyDeedNfcSave, {300, 0, 3, 2}},
        {"second threshold", {1799, 0, 5, 3}, TambyDeedPluginGameWin, {1800, 1, 6, 3}},
        {"top of level 3", {UINT32_MAX - 1, 0, 0, 0}, TambyDeedNfcSave, {UINT32_MAX, 1, 1, 0}},
        {"band not entered: 14 to 15", {10, 0, 14, 5}, TambyDeedNfcRead, {11, 1, 15, 5}},
        {"band entered: 15 to 16", {10, 0, 15, 5}, TambyDeedNfcRead, {11, 1, 16, 4}},
        {"day's total capped at 46", {10, 0, 45, 5}, TambyDeedNfcSave, {13, 3, 46, 4}},
        {"nothing after 46", {10, 0, 46, 5}, TambyDeedNfcSave, {13, 3, 46, 5}},
        {"mood stays at 0", {10, 0, 0, 0}, TambyDeedNfcRead, {11, 1, 1, 0}},
        {"counter above its limit takes nothing away", {10, 25, 0, 5}, TambyDeedNfcSave, {10, 25, 0, 5}},
        {"test left", {10, 0, 0, 13}, TambyDeedTestLeft, {9, 0, 0, 14}},
        {"test left at the ends", {0, 0, 0, 14}, TambyDeedTestLeft, {0, 0, 0, 14}},
        {"test right", {10, 0, 0, 9}, TambyDeedTestRight, {11, 0, 0, 0}},
        {"test right at the top", {UINT32_MAX, 0, 0, 9}, TambyDeedTestRight, {UINT32_MAX, 0, 0, 0}},
    };
    fw_test_run([&] {
        for(const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Only deeds below TambyDeedMAX index the weight table. For the others Nfc merely
            // names a slot that is expected to stay as it was.
            const TambyApp app = c.deed < TambyDeedMAX ? tamby_deed_weights[c.deed].app : TambyAppNfc;
            TambyState state = state_of(c.before, app);
            tamby_state_on_deed(&state, c.deed);
            EXPECT_EQ(state.data.icounter, c.after.icounter);
            EXPECT_EQ(state.data.icounter_daily_limit[app], c.after.daily);
            EXPECT_EQ(state.data.butthurt_daily_limit, c.after.butthurt_daily);
            EXPECT_EQ(state.data.butthurt, c.after.butthurt);
            // Holds even where no counter moves, as with the group's day used up: a recognised
            // deed still marks the state and stamps the time.
            EXPECT_TRUE(state.dirty);
            EXPECT_NE(state.data.timestamp, 0U);
        }
    });
}

TEST(TambyStateTest, UnknownDeedsChangeNothing) {
    fw_test_run([] {
        for(const auto deed : {TambyDeedMAX, TambyDeed(36), TambyDeed(255)}) {
            TambyState state = state_of({10, 0, 0, 5}, TambyAppNfc);
            const TambyStoreData before = state.data;
            tamby_state_on_deed(&state, deed);
            // Comparing the whole record also catches a changed timestamp or another group's
            // counter.
            EXPECT_EQ(memcmp(&state.data, &before, sizeof(before)), 0);
            EXPECT_FALSE(state.dirty);
        }
    });
}

TEST(TambyStateTest, OneGroupsDayRunsOutWhileOthersStillEarn) {
    fw_test_run([] {
        TambyState state{};
        std::vector<uint32_t> earned;
        for(int i = 0; i < 8; i++) {
            const uint32_t before = state.data.icounter;
            tamby_state_on_deed(&state, TambyDeedNfcSave);
            earned.push_back(state.data.icounter - before);
        }
        // Six deeds of weight 3 make 18 of the group's 20 points, the seventh gets the last 2 and
        // the eighth nothing.
        EXPECT_EQ(earned, (std::vector<uint32_t>{3, 3, 3, 3, 3, 3, 2, 0}));
        tamby_state_on_deed(&state, TambyDeedIrSave);
        // The Ir group has a count of its own, so its deed earns the full 3 on top of 20.
        EXPECT_EQ(state.data.icounter, 23U);

        tamby_state_clear_limits(&state);
        for(const uint8_t daily : state.data.icounter_daily_limit) EXPECT_EQ(daily, 0);
        EXPECT_EQ(state.data.butthurt_daily_limit, 0);
        tamby_state_on_deed(&state, TambyDeedNfcSave);
        // Clearing the limits leaves the experience alone: 23 goes on to 26.
        EXPECT_EQ(state.data.icounter, 26U);
    });
}

TEST(TambyStateTest, ReliefAtMostFourStepsADay) {
    fw_test_run([] {
        TambyState state{};
        state.data.butthurt = 10;
        // 40 deeds of weight 1 across groups of 20 points each: the day's total runs 1..40, then the
        // game wins take it to 46.
        for(int i = 0; i < 20; i++) tamby_state_on_deed(&state, TambyDeedNfcRead);
        for(int i = 0; i < 20; i++) tamby_state_on_deed(&state, TambyDeedIrSend);
        EXPECT_EQ(state.data.butthurt, 7); // at 1, 16, 31
        tamby_state_on_deed(&state, TambyDeedPluginGameWin);
        tamby_state_on_deed(&state, TambyDeedPluginGameWin);
        EXPECT_EQ(state.data.butthurt_daily_limit, 46);
        // The second win brings the total from below 46 to 46, which enters the fourth band and
        // takes the mood from 7 to 6.
        EXPECT_EQ(state.data.butthurt, 6);
    });
}

TEST(TambyStateTest, NeglectAndLevelUp) {
    fw_test_run([] {
        TambyState state{};
        state.data.butthurt = 13;
        tamby_state_butthurted(&state);
        EXPECT_EQ(state.data.butthurt, 14);
        EXPECT_TRUE(state.dirty);
        // Cleared by hand so that the next call, already at the top value of 14, can be seen to
        // leave it clear.
        state.dirty = false;
        tamby_state_butthurted(&state);
        EXPECT_EQ(state.data.butthurt, 14);
        EXPECT_FALSE(state.dirty);

        // None of these is a threshold, so the counter must stay put; the dirty flag is still
        // clear from the step above.
        for(const uint32_t icounter : {0U, 299U, 301U, 1801U}) {
            state.data.icounter = icounter;
            EXPECT_FALSE(tamby_state_increase_level(&state));
            EXPECT_EQ(state.data.icounter, icounter);
            EXPECT_FALSE(state.dirty);
        }
        for(const uint32_t icounter : {300U, 1800U}) {
            state.data.icounter = icounter;
            EXPECT_TRUE(tamby_state_increase_level(&state));
            // Levelling up is a single step past the threshold, 300 to 301, which is what makes
            // tamby_get_level answer 2.
            EXPECT_EQ(state.data.icounter, icounter + 1);
            EXPECT_TRUE(state.dirty);
        }
    });
}

TEST(TambyStateTest, DailyResetIsAimedAtFiveInTheMorning) {
    struct {
        uint8_t hour, minute, second;
        uint32_t delay_ms;
    } const cases[] = {
        {0, 0, 0, 5 * 3600000U},
        {3, 0, 0, 7200000U},
        {4, 58, 0, 120000U},
        {4, 59, 59, 1000U},
        {5, 0, 0, 86400000U},
        {6, 0, 0, 82800000U},
        {23, 59, 59, 18001000U},
    };
    // Exactly 05:00:00 waits a whole day rather than 0 ms. Past five the target is the next
    // morning: 23:59:59 gives 1 s to midnight plus 5 h, 18001000 ms.
    for(const auto& c : cases) {
        const DateTime now = {c.hour, c.minute, c.second, 1, 1, 2026, 4};
        // The casts make the stream print numbers, as a uint8_t would come out as a character.
        EXPECT_EQ(tamby_clear_limits_delay(&now), c.delay_ms) << int(c.hour) << ":" << int(c.minute);
    }
}

} // namespace
