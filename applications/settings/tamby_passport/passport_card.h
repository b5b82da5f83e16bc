// The card's contents worked out from a snapshot of the pet: mood class and experience bar.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PassportMoodHappy = 0,
    PassportMoodOk = 1,
    PassportMoodAngry = 2,
    PassportMoodMAX = 3,
} PassportMood;

// Widest the bar can be, in pixels.
#define PASSPORT_BAR_WIDTH 64

PassportMood passport_mood(uint32_t butthurt);
// "Mood: Happy", "Mood: Ok" or "Mood: Angry".
const char* passport_mood_text(PassportMood mood);
// The share of experience still missing to the next level, in pixels (0 at level 3).
uint32_t passport_bar_length(uint32_t icounter, uint8_t level);

#ifdef __cplusplus
}
#endif
