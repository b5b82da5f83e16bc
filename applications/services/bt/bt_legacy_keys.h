// The fixed root keys under which pairings of the first keys-file version were made. They must equal
// the keys that firmware used for such pairings to keep working; this build does not know them, so
// these are placeholders (every byte a distinct, obviously made-up value). A vendor build replaces
// both with its own values here and nowhere else.
#pragma once

#include <stdint.h>

static const uint8_t gap_legacy_erk[16] = {
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF};
static const uint8_t gap_legacy_irk[16] = {
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
