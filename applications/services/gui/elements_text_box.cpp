// Formatted text box: a paragraph broken per character into a box, with bold, monospace and inverse
// runs switched by escape codes, laid out into a fixed table of lines and then drawn glyph by glyph.
#include <algorithm>

#include "elements.h"
#include "elements_i.h"
#include "zarn/core/check.h"

// One laid-out line of the text box; `text` points into the caller's text.
struct ElementTextBoxLine {
    // Left edge of the first glyph, already aligned by layout_text, in the same coordinates as the
    // box.
    int32_t x;
    // Holds a baseline relative to the box top after layout_text, and the final row only once
    // place_lines has overwritten it.
    int32_t y;
    // Largest minimal leading among the fonts active on this line, plus one when the line holds an
    // inverse code.
    int32_t leading_min;
    int32_t leading_default;
    size_t height;
    size_t descender;
    // Length in bytes, not glyphs; it includes escape codes and the closing newline, so draw_lines
    // can replay the codes.
    size_t len;
    const char* text;
};

namespace {

constexpr char kEscape = 0x1B;
constexpr char kEllipsis[] = "...";

// Both layout_text and draw_lines start from these defaults and apply the same codes in the same
// order. If the two starts differed, glyphs would be drawn in other fonts than they were measured
// in.
struct TextBoxState {
    Font font = FontSecondary;
    bool inverse = false;
};

// Applies a formatting code; false when `code` is not one.
bool apply_code(char code, TextBoxState& state) {
    // The codes are toggles without a stack: switching a font off goes back to FontSecondary, not
    // to the font before it. Bold, mono, mono therefore ends in FontSecondary rather than
    // FontPrimary.
    switch(code) {
    case ELEMENTS_BOLD_MARKER:
        state.font = state.font == FontPrimary ? FontSecondary : FontPrimary;
        return true;
    case ELEMENTS_MONO_MARKER:
        state.font = state.font == FontKeyboard ? FontSecondary : FontKeyboard;
        return true;
    case ELEMENTS_INVERSE_MARKER:
        state.inverse = !state.inverse;
        return true;
    default:
        return false;
    }
}

// Starts out uninitialised on the caller's stack; layout_text sets count and total, and only
// entries below count may be read.
struct Layout {
    ElementTextBoxLine lines[ELEMENTS_MAX_LINES_NUM];
    size_t count;
    // Sum of the running default leadings of the laid-out lines.
    int32_t total;
};

// Breaks `text` into lines of at most `width` pixels while their baselines stay within `height`.
// Baselines are left relative to the top of the box.
void layout_text(Canvas* canvas, int32_t x, size_t width, size_t height, Align horizontal, const char* text,
    Layout* layout) {
    TextBoxState state;
    canvas_set_font(canvas, state.font);
    // Kept outside the line loop, so it only grows: a taller font or an inverse code raises the
    // default leading of its own line and of every later one.
    int32_t leading_default = canvas_get_font_params(canvas, state.font)->leading_default;
    int32_t baseline = 0;
    layout->count = 0;
    layout->total = 0;

    const char* cursor = text;
    while(layout->count < ELEMENTS_MAX_LINES_NUM) {
        // Empty text still yields one empty line, while a newline at the very end of the text does
        // not open another.
        if(*cursor == '\0' && layout->count > 0) break;
        const CanvasFontParameters* start_font = canvas_get_font_params(canvas, state.font);
        ElementTextBoxLine line = {};
        line.text = cursor;
        line.leading_min = start_font->leading_min;
        line.height = start_font->height;
        line.descender = start_font->descender;
        size_t line_width = 0;
        bool has_inverse = false;
        bool end_of_text = false;

        while(true) {
            if(*cursor == '\0') {
                end_of_text = true;
                break;
            }
            if(*cursor == '\n') {
                line.len++;
                cursor++;
                break;
            }
            // An escape that is the last character of the text has no code after it and is
            // measured as an ordinary glyph.
            if(*cursor == kEscape && cursor[1] != '\0') {
                const Font before = state.font;
                if(apply_code(cursor[1], state)) {
                    has_inverse |= cursor[1] == ELEMENTS_INVERSE_MARKER;
                    line.len += 2;
                    cursor += 2;
                    if(state.font != before) {
                        const CanvasFontParameters* font = canvas_get_font_params(canvas, state.font);
                        canvas_set_font(canvas, state.font);
                        line.leading_min = std::max<int32_t>(line.leading_min, font->leading_min);
                        line.height = std::max<size_t>(line.height, font->height);
                        line.descender = std::max<size_t>(line.descender, font->descender);
                        leading_default = std::max<int32_t>(leading_default, font->leading_default);
                    }
                    continue;
                }
                // Not a code: the escape is skipped and the character after it is a glyph.
                line.len++;
                cursor++;
            }
            const size_t advance = canvas_glyph_width(canvas, elements_utf8_code_point(cursor));
            // An exact fit stays on the line. With width 20 and advances of 6, three glyphs take
            // 18 and the fourth would reach 24, so it is left at the cursor to open the next line.
            // A glyph wider than the box never moves the cursor; the line limit or the height then
            // ends the outer loop.
            if(line_width + advance > width) break;
            line_width += advance;
            const size_t bytes = elements_utf8_length(cursor);
            line.len += bytes;
            cursor += bytes;
        }

        // The box draw_lines puts behind inverse glyphs reaches one row above the glyph height,
        // and a line with an inverse code gets one more pixel of leading.
        if(has_inverse) {
            leading_default++;
            line.leading_min++;
        }
        // Whether a line fits is decided with minimal leadings. With height 20 and a minimal
        // leading of 8 the baselines are 8, 16 and 24, so the third line is dropped before it is
        // counted.
        baseline += line.leading_min;
        if(baseline > int32_t(height)) break;
        layout->total += leading_default;
        line.leading_default = leading_default;
        line.y = baseline;
        const int32_t spare = int32_t(width) - int32_t(line_width);
        line.x = horizontal == AlignCenter ? x + spare / 2 : horizontal == AlignRight ? x + spare : x;
        layout->lines[layout->count++] = line;
        if(end_of_text) break;
    }
}

// Turns the relative baselines into frame rows.
void place_lines(int32_t y, size_t height, Align vertical, Layout* layout) {
    if(layout->count == 0) return;
    ElementTextBoxLine* lines = layout->lines;
    const int32_t box_height = int32_t(height);
    // With three lines of leading 11 in a box of 40, total is 33 and 7 pixels are spare: the first
    // baseline moves down by 0, 3 or 7 for top, centre or bottom.
    if(box_height > layout->total) {
        int32_t first = y + int32_t(lines[0].height);
        if(vertical == AlignCenter) first += (box_height - layout->total) / 2;
        if(vertical == AlignBottom) first += box_height - layout->total;
        lines[0].y = first;
        for(size_t i = 1; i < layout->count; i++) {
            lines[i].y = lines[i - 1].y + lines[i - 1].leading_default;
        }
    } else {
        // Too tall for the default leading: the minimal leading, with the pixels to spare handed out
        // one by one from the top.
        int32_t spare = box_height - lines[layout->count - 1].y;
        lines[0].y = y + int32_t(lines[0].height);
        for(size_t i = 1; i < layout->count; i++) {
            const int32_t extra = spare > 0 ? 1 : 0;
            spare -= extra;
            lines[i].y = lines[i - 1].y + lines[i].leading_min + extra;
        }
    }
}

void draw_lines(Canvas* canvas, int32_t x, size_t width, bool strip_to_dots, const Layout& layout) {
    // Measures the dots and also puts the canvas on the font that the fresh TextBoxState below
    // assumes.
    canvas_set_font(canvas, FontSecondary);
    const size_t dots_width = canvas_string_width(canvas, kEllipsis);
    TextBoxState state;
    for(size_t i = 0; i < layout.count; i++) {
        const ElementTextBoxLine& line = layout.lines[i];
        const bool last = i + 1 == layout.count;
        int32_t glyph_x = line.x;
        const char* cursor = line.text;
        const char* end = line.text + line.len;
        while(cursor < end) {
            if(*cursor == '\n') {
                cursor++;
                continue;
            }
            if(*cursor == kEscape && cursor[1] != '\0') {
                if(apply_code(cursor[1], state)) {
                    canvas_set_font(canvas, state.font);
                    cursor += 2;
                    continue;
                }
                cursor++;
                // The glyph after a skipped escape may not have fitted and then belongs to the
                // next line; without this test it would be drawn on both.
                if(cursor == end) break;
            }
            const uint16_t code_point = elements_utf8_code_point(cursor);
            const int32_t advance = int32_t(canvas_glyph_width(canvas, code_point));
            // Asks whether the dots would still fit after this glyph. In a box 30 wide at x 0,
            // with dots of 6 and advances of 6, the glyph at 18 is drawn and one at 24 is replaced
            // by the dots.
            if(strip_to_dots && last && !state.inverse &&
                glyph_x + advance + int32_t(dots_width) > x + int32_t(width)) {
                canvas_draw_str(canvas, glyph_x, line.y, kEllipsis);
                break;
            }
            if(state.inverse) {
                // The box starts one column left of the glyph and ends with its advance, covering
                // rows from height + 1 above the baseline to descender below it. The second
                // inversion restores the colour for the next box.
                canvas_draw_box(canvas, glyph_x - 1, line.y - int32_t(line.height) - 1, size_t(advance + 1),
                    line.height + line.descender + 2);
                canvas_invert_color(canvas);
                canvas_draw_glyph(canvas, glyph_x, line.y, code_point);
                canvas_invert_color(canvas);
            } else {
                canvas_draw_glyph(canvas, glyph_x, line.y, code_point);
            }
            glyph_x += advance;
            cursor += elements_utf8_length(cursor);
        }
    }
    canvas_set_font(canvas, FontSecondary);
}

} // namespace

void elements_text_box(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, Align horizontal,
    Align vertical, const char* text, bool strip_to_dots) {
    zarn_check(canvas);
    zarn_check(text);
    Layout layout;
    layout_text(canvas, x, width, height, horizontal, text, &layout);
    place_lines(y, height, vertical, &layout);
    draw_lines(canvas, x, width, strip_to_dots, layout);
}
