// LZSS codec limits shared by the encoder and the decoder.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// log2 of the back-reference window: 16 .. 32768 bytes.
#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
// log2 of the longest match: 8 bytes up to half the window.
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

#ifdef __cplusplus
}
#endif
