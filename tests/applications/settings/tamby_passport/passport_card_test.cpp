// Passport card: mood classes and the experience bar.
#include <gtest/gtest.h>

#include <string>

#include "applications/services/tamby/tamby_state.h"
#include "applications/settings/tamby_passport/passport_card.h"

namespace {

TEST(PassportCardTest, MoodBands) {
    const struct {
        uint32_t butthurt;
        const char* text;
    } cases[] = {
        {0, "Mood: Happy"}, {4, "Mood: Happy"}, {5, "Mood: Ok"}, {9, "Mood: Ok"}, {10, "Mood: Angry"}, {14, "Mood: Angry"},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(std::string(passport_mood_text(passport_mood(c.butthurt))), c.text) << c.butthurt;
    }
}

TEST(PassportCardTest, BarShowsTheShareStillMissing) {
    const struct {
        uint32_t icounter;
        uint32_t length;
    } cases[] = {
        {0, 64},          // start of level 1: all missing
        {150, 32},
        {299, 0},         // 1 of 300 missing rounds down
        {300, 0},         // level-up pending
        {301, 64},        // start of level 2
        {301 + 1499 / 2, 32},
        {1800, 0},
        {1801, 0},        // level 3 has no bar
        {UINT32_MAX, 0},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(passport_bar_length(c.icounter, tamby_get_level(c.icounter)), c.length) << c.icounter;
    }
}

} // namespace
