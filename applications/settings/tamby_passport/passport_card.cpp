// Mood classes and the experience bar of the pet's card.
#include "passport_card.h"

#include "applications/services/tamby/tamby_state.h"

// Turns a pet's mood score and experience counter into what the card draws. Scores 0 to 4 are
// happy, 5 to 9 ok, and 10 or more angry.
PassportMood passport_mood(uint32_t butthurt) {
    if(butthurt <= 4) return PassportMoodHappy;
    if(butthurt <= 9) return PassportMoodOk;
    return PassportMoodAngry;
}

const char* passport_mood_text(PassportMood mood) {
    static const char* const texts[PassportMoodMAX] = {"Mood: Happy", "Mood: Ok", "Mood: Angry"};
    return texts[mood];
}

uint32_t passport_bar_length(uint32_t icounter, uint8_t level) {
    if(level >= 3) return 0;
    const uint32_t to_next = tamby_state_xp_to_levelup(icounter);
    const uint32_t above = tamby_state_xp_above_last_levelup(icounter);
    const uint32_t total = to_next + above;
    // Multiplies before dividing to keep precision: 30 missing and 90 gained give 30 * 64 / 120 =
    // 16 pixels. A zero total yields 0 instead of a division by zero.
    return total ? to_next * PASSPORT_BAR_WIDTH / total : 0;
}
