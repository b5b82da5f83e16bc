// The note messages and the note-name parser.
#include "notification_messages_notes.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>

extern "C" {

// Turns note names into sound: the note list expands into constant sound-on messages, and a parser
// computes a frequency from text. The parser takes up to two leading letters, finds their semitone
// in kNoteNames, reads the rest as an octave and raises C0 by that many semitones. It never looks
// at the message list, so the two agree only through the tuning formula.
#define NOTIFICATION_NOTE_DEFINE(name, hz)            \
    const NotificationMessage message_note_##name = { \
        .type = NotificationMessageTypeSoundOn, .data = {.sound = {.frequency = hz, .volume = 1.0f}}};
NOTIFICATION_NOTES(NOTIFICATION_NOTE_DEFINE)
#undef NOTIFICATION_NOTE_DEFINE

} // extern "C"

namespace {

constexpr std::array<std::string_view, 12> kNoteNames = {"c", "cs", "d", "ds", "e", "f", "fs", "g", "gs", "a", "as", "b"};
constexpr uint32_t kHighestOctave = 8;
constexpr float kC0Frequency = 16.3516f;

// Only name is lowercased, so candidate must already be lower case.
bool same_letters(std::string_view name, std::string_view candidate) {
    if(name.size() != candidate.size()) return false;
    for(size_t i = 0; i < name.size(); i++) {
        if(std::tolower(static_cast<unsigned char>(name[i])) != candidate[i]) return false;
    }
    return true;
}

// A non-empty run of decimal digits up to kHighestOctave; anything else fails.
bool parse_octave(std::string_view text, uint32_t* octave) {
    if(text.empty()) return false;
    uint32_t value = 0;
    for(char c : text) {
        if(c < '0' || c > '9') return false;
        value = value * 10 + uint32_t(c - '0');
        // Checking after each digit keeps value at 89 or less, so a long digit run cannot
        // overflow.
        if(value > kHighestOctave) return false;
    }
    *octave = value;
    return true;
}

} // namespace

float notification_messages_notes_frequency_from_name(const char* name) {
    // name must be a non-null, zero-terminated string.
    const std::string_view text(name);
    size_t letters = 0;
    while(letters < 2 && letters < text.size() && std::isalpha(static_cast<unsigned char>(text[letters]))) {
        letters++;
    }

    const std::string_view note = text.substr(0, letters);
    size_t index = 0;
    // The position found is the semitone above C; no letters or an unknown pair such as "es" runs
    // to the end and yields 0.
    while(index < kNoteNames.size() && !same_letters(note, kNoteNames[index])) {
        index++;
    }
    uint32_t octave = 0;
    if(index == kNoteNames.size() || !parse_octave(text.substr(letters), &octave)) {
        return 0.0f;
    }

    // For "a4", index 9 and octave 4 give 57 / 12 = 4.75, and 2^4.75 * 16.3516 rounds to 440.00.
    const float exponent = float(index + 12 * octave) / 12.0f;
    const float frequency = std::pow(2.0f, exponent) * kC0Frequency;
    return std::round(frequency * 100.0f) / 100.0f;
}
