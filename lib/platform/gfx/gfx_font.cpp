// Font data reader: header fields, binary search of the glyph table, UTF-8 decoding.
#include "gfx_font.h"

namespace {

constexpr uint16_t kReplacement = 0xFFFD;

// Reads byte by byte, so the result depends on neither alignment nor the processor's byte order.
uint16_t read_u16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

// The other readers check nothing, so this must pass before they are called. The null test comes
// first to guard the byte reads.
bool gfx_font_is_valid(const uint8_t* font) {
    return font && font[0] == GFX_FONT_MAGIC_0 && font[1] == GFX_FONT_MAGIC_1 && font[2] == GFX_FONT_VERSION;
}

int8_t gfx_font_ascent(const uint8_t* font) {
    return int8_t(font[3]);
}

int8_t gfx_font_descent(const uint8_t* font) {
    return int8_t(font[4]);
}

uint8_t gfx_font_max_char_height(const uint8_t* font) {
    return font[5];
}

// Halves the range [low, high) and relies on the entries being sorted by code point. On failure
// `glyph` is left unwritten; on success its bitmap points into the font data.
bool gfx_font_find_glyph(const uint8_t* font, uint16_t code_point, GfxGlyph* glyph) {
    const uint8_t* entries = font + GFX_FONT_HEADER_SIZE;
    size_t low = 0;
    size_t high = read_u16(font + 6);
    while(low < high) {
        const size_t middle = (low + high) / 2;
        const uint8_t* entry = entries + middle * GFX_FONT_ENTRY_SIZE;
        const uint16_t code = read_u16(entry);
        if(code == code_point) {
            glyph->advance = entry[2];
            glyph->width = entry[3];
            glyph->height = entry[4];
            glyph->x_offset = int8_t(entry[5]);
            glyph->y_offset = int8_t(entry[6]);
            glyph->bitmap = font + read_u32(entry + 8);
            return true;
        }
        if(code < code_point) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return false;
}

uint16_t gfx_utf8_next(const char** text) {
    const auto* p = reinterpret_cast<const unsigned char*>(*text);
    const unsigned char lead = p[0];
    // The terminator is not consumed, so calling again returns 0 again.
    if(lead == 0) return 0;
    unsigned length = 0;
    uint32_t code = 0;
    if(lead < 0x80) {
        *text += 1;
        return lead;
    } else if((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        *text += 1;
        return kReplacement;
    }
    for(unsigned i = 1; i < length; i++) {
        // Skips only the lead byte, so C3 41 gives U+FFFD and then 'A'. A terminator also fails
        // this test, which stops a cut-off sequence from reading past the end.
        if(!is_continuation(p[i])) {
            *text += 1;
            return kReplacement;
        }
        // E2 82 AC builds 0x02, then 0x82, then 0x20AC.
        code = (code << 6) | (p[i] & 0x3F);
    }
    *text += length;
    // Smallest code each length may carry. Without it the overlong pair C0 80 would decode to 0
    // and look like the end of the text. Sequences rejected here are consumed whole.
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if(code < kMinimum[length] || code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF)) return kReplacement;
    return uint16_t(code);
}
