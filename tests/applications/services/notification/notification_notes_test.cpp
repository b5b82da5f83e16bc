// Note messages and the note-name parser: the table and the parser agree on every note, and names
// outside the scale or the octave range give 0.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "applications/services/notification/notification_messages.h"

namespace {

// Checks the note messages and the name parser against each other and against known frequencies.
// The NOTIFICATION_NOTES list is expanded into kNotes, which pairs each note's name with its
// message, and the tests walk that array to check count, volume, spacing and parsing. Fixed rows
// add reference pitches and names that must give 0.
struct NamedNote {
    const char* name;
    const NotificationMessage* message;
};

// A row c4 becomes {"c4", &message_note_c4}; the frequency is dropped here and read from the
// message. The rows keep the list's order, which the ratio check relies on.
#define NOTE_ENTRY(name, frequency) {#name, &message_note_##name},
constexpr NamedNote kNotes[] = {NOTIFICATION_NOTES(NOTE_ENTRY)};
#undef NOTE_ENTRY

TEST(NotificationNotes, TableCoversNineOctavesOfSemitonesAtFullVolume) {
    // 9 octaves * 12 semitones = 108.
    ASSERT_EQ(std::size(kNotes), 108u);
    for(const NamedNote& note : kNotes) {
        SCOPED_TRACE(note.name);
        EXPECT_EQ(note.message->type, NotificationMessageTypeSoundOn);
        EXPECT_FLOAT_EQ(note.message->data.sound.volume, 1.0f);
    }
}

TEST(NotificationNotes, TableRowsMatchEqualTemperament) {
    const struct {
        const NotificationMessage* message;
        float frequency;
    } cases[] = {
        {&message_note_c0, 16.35f},
        {&message_note_c4, 261.63f},
        {&message_note_a4, 440.00f},
        {&message_note_c5, 523.25f},
        {&message_note_c7, 2093.00f},
        {&message_note_b8, 7902.13f},
    };
    for(const auto& c : cases) {
        EXPECT_FLOAT_EQ(c.message->data.sound.frequency, c.frequency);
    }
    for(size_t i = 1; i < std::size(kNotes); i++) {
        SCOPED_TRACE(kNotes[i].name);
        // Neighbours must be one semitone apart, a factor of about 1.0595, so a missing or
        // misplaced row fails. The tolerance covers frequencies rounded to hundredths, which
        // matters most near 16 Hz.
        const float ratio = kNotes[i].message->data.sound.frequency / kNotes[i - 1].message->data.sound.frequency;
        EXPECT_NEAR(ratio, std::pow(2.0f, 1.0f / 12.0f), 0.001f);
    }
}

// The parser computes from C0 in single precision, so it may differ from the table's
// equal-temperament rounding by one hundredth at most (plus the float spacing near 8 kHz).
TEST(NotificationNotes, ParserAgreesWithEveryTableRow) {
    for(const NamedNote& note : kNotes) {
        SCOPED_TRACE(note.name);
        EXPECT_NEAR(notification_messages_notes_frequency_from_name(note.name), note.message->data.sound.frequency,
            0.015f);
        std::string upper = note.name;
        for(char& c : upper) c = char(toupper(c));
        // Exact equality, because letter case must not change the computation at all.
        EXPECT_EQ(notification_messages_notes_frequency_from_name(upper.c_str()),
            notification_messages_notes_frequency_from_name(note.name));
    }
}

TEST(NotificationNotes, ParserNames) {
    // A leading zero is accepted, so "c08" is octave 8. Octaves past 8, signs, spaces, trailing
    // text and a sharp on b give 0, and so does a number too large for 32 bits.
    const struct {
        const char* name;
        float frequency;
    } cases[] = {
        {"a4", 440.0f},
        {"C4", 261.63f},
        {"as3", 233.08f},
        {"aS3", 233.08f},
        {"c08", 4186.01f},
        {"h4", 0.0f},
        {"c9", 0.0f},
        {"c10", 0.0f},
        {"c", 0.0f},
        {"", 0.0f},
        {"4", 0.0f},
        {"c-1", 0.0f},
        {"c+4", 0.0f},
        {"c 4", 0.0f},
        {"c4x", 0.0f},
        {"bs4", 0.0f},
        {"csx4", 0.0f},
        {"c99999999999", 0.0f},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(notification_messages_notes_frequency_from_name(c.name), c.frequency);
    }
}

} // namespace
