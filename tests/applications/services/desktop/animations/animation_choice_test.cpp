// Which idle animations are candidates for the pet's state, and the weighted choice among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/desktop/animations/animation_manager_i.h"
#include "applications/services/desktop/animations/animation_storage_i.h"
#include "assets/assets_tamby.h"

namespace {

// The remaining fields are zeroed by the empty initialiser, so each case differs only in the two
// values passed in.
TambyStats stats(uint32_t butthurt, uint8_t level) {
    TambyStats s{};
    s.butthurt = butthurt;
    s.level = level;
    return s;
}

// The name selects the entry under test: a built-in animation's name picks its own manifest
// record, and a name not found there leaves the card-style entry built inside the test.
struct FitCase {
    const char* name;
    uint32_t butthurt;
    uint8_t level;
    bool battery_healthy;
    bool sd_not_ready;
    bool fits;
};

TEST(AnimationChoice, CandidateRules) {
    // Butthurt 5 to 9 and level 2 to 2, both ends included: the cases accept 5 and 9 but refuse 4
    // and 10, and refuse levels 1 and 3 at butthurt 7.
    const StorageAnimationManifestInfo external = {"Mood_5_9_Level_2", 5, 9, 2, 2, 1};
    const FitCase cases[] = {
        {"L1_Tv_128x47", 0, 1, true, false, true},
        {"L1_Tv_128x47", 14, 3, true, true, true},
        {"L1_BadBattery_128x47", 3, 1, true, false, false},
        {"L1_BadBattery_128x47", 3, 1, false, false, true},
        {"L1_NoSd_128x49", 3, 2, true, false, false},
        {"L1_NoSd_128x49", 3, 2, true, true, true},
        {"Mood_5_9_Level_2", 5, 2, true, false, true},
        {"Mood_5_9_Level_2", 9, 2, true, false, true},
        {"Mood_5_9_Level_2", 4, 2, true, false, false},
        {"Mood_5_9_Level_2", 10, 2, true, false, false},
        {"Mood_5_9_Level_2", 7, 1, true, false, false},
        {"Mood_5_9_Level_2", 7, 3, true, false, false},
    };
    for(const FitCase& c : cases) {
        // The external entry is the default, so a misspelt built-in name in the table would test
        // this entry instead of failing.
        const StorageAnimationManifestInfo* info = &external;
        for(size_t i = 0; i < tamby_internal_size; i++) {
            if(std::string(c.name) == tamby_internal[i].manifest_info.name) info = &tamby_internal[i].manifest_info;
        }
        const TambyStats s = stats(c.butthurt, c.level);
        const AnimationIdleConditions conditions = {c.battery_healthy, c.sd_not_ready};
        EXPECT_EQ(animation_manager_idle_candidate_fits(info, &s, &conditions), c.fits)
            << c.name << " butthurt " << c.butthurt << " level " << int(c.level);
    }
}

// The value is reduced modulo the sum of weights, then falls to the first entry whose running sum
// exceeds it. With {0, 5, 0, 1} the sums are 0, 5, 5, 6: value 4 gives index 1, value 5 gives
// index 3, and zero weights are passed over. In the last row 0xFFFFFFFF modulo 765 is 255, just
// past the first sum, so index 1 is expected.
TEST(AnimationChoice, WeightedPickFollowsRunningSums) {
    struct Case {
        std::vector<uint32_t> weights;
        uint32_t random_value;
        size_t expected;
    } cases[] = {
        {{3, 6}, 0, 0},
        {{3, 6}, 2, 0},
        {{3, 6}, 3, 1},
        {{3, 6}, 8, 1},
        {{3, 6}, 9, 0},  // taken modulo the whole weight
        {{0, 5, 0, 1}, 4, 1},
        {{0, 5, 0, 1}, 5, 3},
        {{255, 255, 255}, 0xFFFFFFFF, 0xFFFFFFFFu % 765 / 255},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(animation_manager_weighted_pick(c.weights.data(), c.weights.size(), c.random_value), c.expected)
            << "random " << c.random_value;
    }
}

TEST(AnimationChoice, WithoutCardAndHealthyBatteryTvAndNoSdShareOneToTwo) {
    std::vector<uint32_t> weights;
    std::vector<std::string> names;
    const TambyStats s = stats(0, 1);
    const AnimationIdleConditions no_card = {true, true};
    for(size_t i = 0; i < tamby_internal_size; i++) {
        const StorageAnimationManifestInfo& info = tamby_internal[i].manifest_info;
        if(!animation_manager_idle_candidate_fits(&info, &s, &no_card)) continue;
        weights.push_back(info.weight);
        names.push_back(info.name);
    }
    // This has to stop the test on a mismatch, because the loop below passes a fixed count of 2
    // and indexes a two-element array with the result.
    ASSERT_EQ(names, (std::vector<std::string>{"L1_Tv_128x47", "L1_NoSd_128x49"}));
    size_t picked[2] = {};
    // Consecutive values give exact shares only over whole rounds of the total weight: weights 3
    // and 6 sum to 9, so 900 values split into 300 and 600.
    for(uint32_t r = 0; r < 9 * 100; r++) picked[animation_manager_weighted_pick(weights.data(), 2, r)]++;
    EXPECT_EQ(picked[0] * 2, picked[1]);
}

} // namespace
