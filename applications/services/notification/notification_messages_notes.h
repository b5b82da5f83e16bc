// One sound message per semitone from C0 to B8 (equal temperament, A4 = 440 Hz, two decimals,
// volume 1.0), and the note-name parser.
#pragma once

#include "notification.h"

#ifdef __cplusplus
extern "C" {
#endif

// X(name, frequency) for every note, lowest first: message_note_<name> plays `frequency` Hz.
#define NOTIFICATION_NOTES(X) \
    X(c0, 16.35f) \
    X(cs0, 17.32f) \
    X(d0, 18.35f) \
    X(ds0, 19.45f) \
    X(e0, 20.60f) \
    X(f0, 21.83f) \
    X(fs0, 23.12f) \
    X(g0, 24.50f) \
    X(gs0, 25.96f) \
    X(a0, 27.50f) \
    X(as0, 29.14f) \
    X(b0, 30.87f) \
    X(c1, 32.70f) \
    X(cs1, 34.65f) \
    X(d1, 36.71f) \
    X(ds1, 38.89f) \
    X(e1, 41.20f) \
    X(f1, 43.65f) \
    X(fs1, 46.25f) \
    X(g1, 49.00f) \
    X(gs1, 51.91f) \
    X(a1, 55.00f) \
    X(as1, 58.27f) \
    X(b1, 61.74f) \
    X(c2, 65.41f) \
    X(cs2, 69.30f) \
    X(d2, 73.42f) \
    X(ds2, 77.78f) \
    X(e2, 82.41f) \
    X(f2, 87.31f) \
    X(fs2, 92.50f) \
    X(g2, 98.00f) \
    X(gs2, 103.83f) \
    X(a2, 110.00f) \
    X(as2, 116.54f) \
    X(b2, 123.47f) \
    X(c3, 130.81f) \
    X(cs3, 138.59f) \
    X(d3, 146.83f) \
    X(ds3, 155.56f) \
    X(e3, 164.81f) \
    X(f3, 174.61f) \
    X(fs3, 185.00f) \
    X(g3, 196.00f) \
    X(gs3, 207.65f) \
    X(a3, 220.00f) \
    X(as3, 233.08f) \
    X(b3, 246.94f) \
    X(c4, 261.63f) \
    X(cs4, 277.18f) \
    X(d4, 293.66f) \
    X(ds4, 311.13f) \
    X(e4, 329.63f) \
    X(f4, 349.23f) \
    X(fs4, 369.99f) \
    X(g4, 392.00f) \
    X(gs4, 415.30f) \
    X(a4, 440.00f) \
    X(as4, 466.16f) \
    X(b4, 493.88f) \
    X(c5, 523.25f) \
    X(cs5, 554.37f) \
    X(d5, 587.33f) \
    X(ds5, 622.25f) \
    X(e5, 659.26f) \
    X(f5, 698.46f) \
    X(fs5, 739.99f) \
    X(g5, 783.99f) \
    X(gs5, 830.61f) \
    X(a5, 880.00f) \
    X(as5, 932.33f) \
    X(b5, 987.77f) \
    X(c6, 1046.50f) \
    X(cs6, 1108.73f) \
    X(d6, 1174.66f) \
    X(ds6, 1244.51f) \
    X(e6, 1318.51f) \
    X(f6, 1396.91f) \
    X(fs6, 1479.98f) \
    X(g6, 1567.98f) \
    X(gs6, 1661.22f) \
    X(a6, 1760.00f) \
    X(as6, 1864.66f) \
    X(b6, 1975.53f) \
    X(c7, 2093.00f) \
    X(cs7, 2217.46f) \
    X(d7, 2349.32f) \
    X(ds7, 2489.02f) \
    X(e7, 2637.02f) \
    X(f7, 2793.83f) \
    X(fs7, 2959.96f) \
    X(g7, 3135.96f) \
    X(gs7, 3322.44f) \
    X(a7, 3520.00f) \
    X(as7, 3729.31f) \
    X(b7, 3951.07f) \
    X(c8, 4186.01f) \
    X(cs8, 4434.92f) \
    X(d8, 4698.64f) \
    X(ds8, 4978.03f) \
    X(e8, 5274.04f) \
    X(f8, 5587.65f) \
    X(fs8, 5919.91f) \
    X(g8, 6271.93f) \
    X(gs8, 6644.88f) \
    X(a8, 7040.00f) \
    X(as8, 7458.62f) \
    X(b8, 7902.13f)

// Declares one constant message per entry of the note list, so that users can name a note
// directly, and offers a parser for names known only at run time. The same list is expanded again
// where the messages are defined, so an entry added or removed there changes declarations and
// definitions together. The parser does not read the list: a wider octave range also needs its own
// octave limit raised.
#define NOTIFICATION_NOTE_DECLARE(name, frequency) extern const NotificationMessage message_note_##name;
// Expands to 108 declarations, 9 octaves of 12 semitones; the first is message_note_c0. The
// frequency argument is dropped here because a declaration carries no value. The extern matters in
// C++: a const object at namespace scope is otherwise private to its source file, and it is this
// earlier declaration that gives the later definitions external linkage. The helper macro is
// undefined right after use, so it does not leak into files that include this header.
NOTIFICATION_NOTES(NOTIFICATION_NOTE_DECLARE)
#undef NOTIFICATION_NOTE_DECLARE

// Frequency of a note name such as "a4", "Cs3" (one or two letters, octave 0..8), rounded to
// hundredths; 0.0 for anything else.
float notification_messages_notes_frequency_from_name(const char* name);

#ifdef __cplusplus
}
#endif
