// Graphics kit text: glyph placement in four directions, UTF-8, metrics of the built-in fonts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/assets_fonts.h"
#include "gfx_picture.h"
#include "lib/platform/gfx/gfx_font.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Checks text drawing first with a tiny font assembled in memory, then with the fonts built into
// the kit. Glyph descriptions go through build_font into the binary format, and text_gfx hands out
// a fresh context with that font selected, so pen positions and pixels can be worked out by hand.
// The built-in fonts are checked by their metrics, by the extent of the ink of a sample text and
// by which characters they contain.
struct TestGlyph {
    uint16_t code;
    uint8_t advance;
    int8_t x_offset, y_offset;
    std::vector<std::string> rows;
};

// Writes glyphs (sorted by code) in the kit's font format.
std::vector<uint8_t> build_font(int8_t ascent, int8_t descent, uint8_t max_height, const std::vector<TestGlyph>& glyphs) {
    // The eight header bytes. The negative descent is stored as its two's complement byte, -1 as
    // 0xFF, and the glyph count has one byte, so a font built here can hold at most 255 glyphs.
    std::vector<uint8_t> font = {'K', 'F', 1, uint8_t(ascent), uint8_t(descent), max_height, uint8_t(glyphs.size()), 0};
    const size_t table = font.size();
    // Room for the whole table is made before any bitmap is appended, so the current size is then
    // the offset of the next bitmap. With four glyphs the bitmaps start at 8 + 4 *
    // GFX_FONT_ENTRY_SIZE.
    font.resize(table + glyphs.size() * GFX_FONT_ENTRY_SIZE);
    for(size_t i = 0; i < glyphs.size(); i++) {
        const TestGlyph& g = glyphs[i];
        const uint8_t width = g.rows.empty() ? 0 : uint8_t(g.rows[0].size());
        // Must be taken before this glyph's rows are appended. A glyph without rows, such as the
        // space, records the offset at which the next bitmap starts.
        const uint32_t offset = uint32_t(font.size());
        // Multi-byte values are written low byte first, whatever the byte order of the host.
        const uint8_t entry[GFX_FONT_ENTRY_SIZE] = {uint8_t(g.code), uint8_t(g.code >> 8), g.advance, width,
            uint8_t(g.rows.size()), uint8_t(g.x_offset), uint8_t(g.y_offset), 0, uint8_t(offset), uint8_t(offset >> 8),
            uint8_t(offset >> 16), uint8_t(offset >> 24)};
        // The position is computed afresh from begin() for each glyph, because the inserts below
        // may move the vector's storage.
        std::copy(std::begin(entry), std::end(entry), font.begin() + table + i * GFX_FONT_ENTRY_SIZE);
        for(const auto& row : g.rows) {
            std::vector<uint8_t> bytes((width + 7) / 8);
            for(size_t c = 0; c < row.size(); c++) {
                // The leftmost pixel is the highest bit: "##" becomes 0xC0 and "#." becomes 0x80.
                // Rows must not be longer than the first one, which sized the byte array.
                if(row[c] == '#') bytes[c / 8] |= uint8_t(0x80 >> (c % 8));
            }
            font.insert(font.end(), bytes.begin(), bytes.end());
        }
    }
    return font;
}

// "F": two pixels on top, one below, advance 3; a space; "j" reaching below the baseline.
const std::vector<uint8_t>& test_font() {
    // The entries ascend by code, as build_font expects: 0x20, 0x46, 0x6A, 0xE9.
    static const std::vector<uint8_t> font = build_font(2, -1, 4,
        {
            {' ', 2, 0, 0, {}},
            {'F', 3, 0, 0, {"##", "#."}},
            {'j', 2, 1, -1, {"#", "#", "#"}},
            {0x00E9, 4, 0, 0, {"#"}},
        });
    return font;
}

Gfx text_gfx() {
    Gfx gfx;
    gfx_setup_for_drawing(&gfx);
    gfx_set_font(&gfx, test_font().data());
    return gfx;
}

TEST(GfxText, GlyphsFollowTheDirection) {
    struct Case {
        GfxFontDirection direction;
        Pixels expected;
    };
    // "FF" with its origin at (20, 20): glyph pixels (dx, dy) = (0,-2) (1,-2) (0,-1), standing on
    // the row above the baseline, the second glyph one advance (3) further along the direction.
    const std::vector<Case> cases = {
        {GfxFontDirectionLeftToRight, {{20, 18}, {21, 18}, {20, 19}, {23, 18}, {24, 18}, {23, 19}}},
        {GfxFontDirectionTopToBottom, {{22, 20}, {22, 21}, {21, 20}, {22, 23}, {22, 24}, {21, 23}}},
        {GfxFontDirectionRightToLeft, {{20, 22}, {19, 22}, {20, 21}, {17, 22}, {16, 22}, {17, 21}}},
        {GfxFontDirectionBottomToTop, {{18, 20}, {18, 19}, {19, 20}, {18, 17}, {18, 16}, {19, 17}}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.direction));
        Gfx gfx = text_gfx();
        // With the origin at (20, 20) a glyph pixel (dx, dy) lands on (20 + dx, 20 + dy), (20 -
        // dy, 20 + dx), (20 - dx, 20 - dy) and (20 + dy, 20 - dx) for the four cases in order. The
        // returned advance stays positive in all of them: 2 * 3 = 6.
        gfx_set_font_direction(&gfx, c.direction);
        EXPECT_EQ(gfx_draw_utf8(&gfx, 20, 20, "FF"), 6);
        EXPECT_EQ(gfx_set_pixels(gfx), c.expected);
    }
}

TEST(GfxText, OffsetsBaselineAndMissingGlyphs) {
    Gfx gfx = text_gfx();
    // "j" sits one column right of its origin and reaches into the baseline row; "?" is missing and
    // takes no room; the space advances without ink.
    EXPECT_EQ(gfx_draw_utf8(&gfx, 0, 5, "j? F"), 7);
    // The "j" starts at x 0 + 1 and fills rows 3 to 5, one lower than without its offset of -1.
    // The pen then moves 2 + 0 + 2, so "F" starts at x 4, and its advance of 3 makes the total 7.
    EXPECT_EQ(gfx_set_pixels(gfx), (Pixels{{1, 3}, {1, 4}, {1, 5}, {4, 3}, {5, 3}, {4, 4}}));
    EXPECT_EQ(gfx_get_utf8_width(&gfx, "j? F"), 7);
    EXPECT_EQ(gfx_get_glyph_width(&gfx, '?'), 0);
    EXPECT_EQ(gfx_get_glyph_width(&gfx, 'F'), 3);
    EXPECT_EQ(gfx_get_utf8_width(&gfx, nullptr), 0);
    EXPECT_EQ(gfx_get_ascent(&gfx), 2);
    EXPECT_EQ(gfx_get_descent(&gfx), -1);
    EXPECT_EQ(gfx_get_max_char_height(&gfx), 4);
}

TEST(GfxText, TextCrossingTheLeftEdgeKeepsItsVisiblePart) {
    Gfx gfx = text_gfx();
    // The first "F" starts at x -1, so only its upper right pixel is visible, at (0, 0); the
    // second starts at -1 + 3 = 2 and is complete.
    gfx_draw_utf8(&gfx, -1, 2, "FF");
    EXPECT_EQ(gfx_set_pixels(gfx), (Pixels{{0, 0}, {2, 0}, {3, 0}, {2, 1}}));
}

TEST(GfxText, DecodesUtf8) {
    struct Case {
        const char* text;
        std::vector<uint16_t> codes;
    };
    // The three bytes of 0x20AC carry 0x2000, 0x80 and 0x2C. Complete sequences that are not
    // accepted, such as one beyond 16 bits, an overlong form or a surrogate, give a single 0xFFFD.
    // In a broken sequence only the lead byte is replaced, so the "(" survives and the cut-off
    // pair gives two marks.
    const std::vector<Case> cases = {
        {"aZ", {'a', 'Z'}},
        {"\xC3\xA9", {0x00E9}},
        {"\xE2\x82\xAC!", {0x20AC, '!'}},
        {"\xF0\x9F\x98\x80", {0xFFFD}},
        {"\xC3(", {0xFFFD, '('}},
        {"\xE2\x82", {0xFFFD, 0xFFFD}},
        {"\xC0\xAF", {0xFFFD}},
        {"\xFF", {0xFFFD}},
        {"\xED\xA0\x80", {0xFFFD}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint16_t> codes;
        // The decoder moves this pointer forward itself and returns 0 at the end of the text,
        // which ends the loop.
        const char* p = c.text;
        while(uint16_t code = gfx_utf8_next(&p)) codes.push_back(code);
        EXPECT_EQ(codes, c.codes);
    }

    Gfx gfx = text_gfx();
    EXPECT_EQ(gfx_get_utf8_width(&gfx, "F\xC3\xA9"), 7);
}

TEST(GfxText, ForeignFontDataDrawsNothing) {
    Gfx gfx;
    gfx_setup_for_drawing(&gfx);
    // The data does not begin with the 'K', 'F' that build_font writes, so the kit must treat it
    // as no font at all.
    const uint8_t foreign[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    gfx_set_font(&gfx, foreign);
    EXPECT_EQ(gfx_draw_utf8(&gfx, 10, 10, "Hello"), 0);
    EXPECT_EQ(gfx_ink(gfx), 0u);
    EXPECT_EQ(gfx_get_max_char_height(&gfx), 0);
}

TEST(GfxFonts, BuiltInFontsHaveTheirMetrics) {
    struct Case {
        const char* name;
        const uint8_t* font;
        int8_t ascent, descent;
        uint8_t max_height;
        // Deepest descender of the sample, in rows below the baseline.
        int lowest;
        // Advance of every glyph of `sample` for monospace fonts; 0 for proportional ones.
        uint16_t monospace_advance;
        const char* sample;
    };
    const std::vector<Case> cases = {
        {"primary", u8g2_font_helvB08_tr, 8, -2, 11, 2, 0, "Update & Recovery"},
        {"secondary", u8g2_font_haxrcorp4089_tr, 7, -2, 10, 3, 0, "Move up for alternate input"},
        {"keyboard", u8g2_font_profont11_mr, 7, -2, 10, 2, 6, "AZaz09!~"},
        {"big numbers", u8g2_font_profont22_tn, 15, 0, 20, 0, 12, "2024:59"},
        {"console", u8g2_font_spleen5x8_mr, 6, -1, 8, 1, 5, "let x = 1;"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(gfx_font_is_valid(c.font));
        Gfx gfx;
        gfx_setup_for_drawing(&gfx);
        gfx_set_font(&gfx, c.font);
        EXPECT_EQ(gfx_get_ascent(&gfx), c.ascent);
        EXPECT_EQ(gfx_get_descent(&gfx), c.descent);
        EXPECT_EQ(gfx_get_max_char_height(&gfx), c.max_height);
        const uint16_t width = gfx_get_utf8_width(&gfx, c.sample);
        if(c.monospace_advance) {
            // The samples are plain ASCII, so bytes equal characters: "2024:59" must measure 7 *
            // 12 = 84.
            EXPECT_EQ(width, c.monospace_advance * std::string(c.sample).size());
        }
        EXPECT_EQ(gfx_draw_utf8(&gfx, 0, 30, c.sample), width);
        // Ink stays between the tallest glyph top and the descender, and within the advance.
        for(const auto& [x, y] : gfx_set_pixels(gfx)) {
            EXPECT_LT(x, width);
            EXPECT_GE(y, 30 - 20);
            // Glyphs stand on row 29, just above the baseline at 30. A lowest value of 0 therefore
            // allows no ink from row 30 on, and 2 allows rows 30 and 31.
            EXPECT_LT(y, 30 + c.lowest);
        }
        EXPECT_GT(gfx_ink(gfx), std::string(c.sample).size());
    }
}

TEST(GfxFonts, SecondaryFontFitsTheEditorHint) {
    Gfx gfx;
    gfx_setup_for_drawing(&gfx);
    gfx_set_font(&gfx, u8g2_font_haxrcorp4089_tr);
    EXPECT_LE(gfx_get_utf8_width(&gfx, "Move up for alternate input"), 128 - 10);
}

TEST(GfxFonts, EachPrintableCharacterHasAGlyph) {
    for(const uint8_t* font : {u8g2_font_helvB08_tr, u8g2_font_haxrcorp4089_tr, u8g2_font_profont11_mr,
            u8g2_font_spleen5x8_mr}) {
        GfxGlyph glyph;
        for(uint16_t code = 32; code < 127; code++) {
            EXPECT_TRUE(gfx_font_find_glyph(font, code, &glyph)) << code;
        }
    }
    GfxGlyph glyph;
    // The large number font holds only a subset, so it is checked for these characters instead of
    // the whole printable range, and a letter must be reported as missing.
    for(char c : std::string("0123456789:-./ ")) EXPECT_TRUE(gfx_font_find_glyph(u8g2_font_profont22_tn, c, &glyph));
    EXPECT_FALSE(gfx_font_find_glyph(u8g2_font_profont22_tn, 'A', &glyph));
}

} // namespace
