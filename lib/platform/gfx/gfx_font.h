// Font data format of the graphics kit (written by the font converter), and its reader.
//
// All multi-byte fields are little-endian.
//   offset 0  2  magic 'K' 'F'
//          2  1  format version (1)
//          3  1  ascent: rows of the capital A above the baseline
//          4  1  descent: rows of the lowercase g below the baseline, negative (int8)
//          5  1  max char height: height of the union of all glyph boxes
//          6  2  glyph count N
//          8  N  glyph entries of 12 bytes, sorted by code point:
//                  0 2 code point, 2 1 advance, 3 1 box width, 4 1 box height,
//                  5 1 box x offset (int8), 6 1 box y offset (int8, bottom row above the baseline),
//                  7 1 reserved (0), 8 4 offset of the bitmap from the start of the font data
//  bitmaps: per glyph, box height rows of ceil(box width / 8) bytes, most significant bit leftmost.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GFX_FONT_MAGIC_0       'K'
#define GFX_FONT_MAGIC_1       'F'
#define GFX_FONT_VERSION       1
#define GFX_FONT_HEADER_SIZE   8
#define GFX_FONT_ENTRY_SIZE    12

typedef struct {
    uint8_t advance;
    uint8_t width;
    uint8_t height;
    int8_t x_offset;
    int8_t y_offset;
    const uint8_t* bitmap;
} GfxGlyph;

// True when `font` starts with the magic and version of this format.
bool gfx_font_is_valid(const uint8_t* font);

int8_t gfx_font_ascent(const uint8_t* font);
int8_t gfx_font_descent(const uint8_t* font);
uint8_t gfx_font_max_char_height(const uint8_t* font);

// False when the font has no glyph for `code_point`.
bool gfx_font_find_glyph(const uint8_t* font, uint16_t code_point, GfxGlyph* glyph);

// Decodes one UTF-8 sequence at `*text` and advances past it. Malformed bytes decode to U+FFFD one
// byte at a time; code points above U+FFFF also give U+FFFD. Returns 0 at the terminator.
uint16_t gfx_utf8_next(const char** text);

#ifdef __cplusplus
}
#endif
