// Graphics kit: rotated, clipped pixel writer and the shapes and text drawn through it.
#include "gfx.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gfx_font.h"

namespace {

// Writes one pixel given in drawing coordinates, after clipping and rotation.
void put(Gfx* gfx, int32_t x, int32_t y) {
    // Clipping uses the rotated width and height, so it has to come before the mapping below. Any
    // point that passes lands inside the 128x64 panel, which keeps the buffer index in range.
    if(x < 0 || y < 0 || x >= gfx->width || y >= gfx->height) return;
    int32_t px = x;
    int32_t py = y;
    switch(gfx->rotation) {
    case GfxRotation0:
        break;
    case GfxRotation90:
        // At 90 degrees the drawing area is 64x128: (0, 0) maps to panel (127, 0) and (63, 127)
        // maps to panel (0, 63).
        px = GFX_WIDTH - 1 - y;
        py = x;
        break;
    case GfxRotation180:
        px = GFX_WIDTH - 1 - x;
        py = GFX_HEIGHT - 1 - y;
        break;
    case GfxRotation270:
        px = y;
        py = GFX_HEIGHT - 1 - x;
        break;
    }
    // Each page byte holds eight stacked pixels. Panel pixel (5, 10) is in page 1, so it is byte 1
    // * 128 + 5 = 133, bit 2.
    uint8_t* byte = &gfx->buffer[(py >> 3) * GFX_WIDTH + px];
    const uint8_t mask = uint8_t(1U << (py & 7));
    switch(gfx->draw_color) {
    case GfxColorWhite:
        *byte &= uint8_t(~mask);
        break;
    case GfxColorXor:
        *byte ^= mask;
        break;
    default:
        *byte |= mask;
        break;
    }
}

// Clips the run before looping, so a long run costs only its visible pixels. With x = -3 and width
// = 5, first is 0 and last is 2, so pixels 0 and 1 are drawn.
void span(Gfx* gfx, int32_t x, int32_t y, int32_t width) {
    if(y < 0 || y >= gfx->height || width <= 0) return;
    const int32_t first = std::max<int32_t>(x, 0);
    const int32_t last = std::min<int32_t>(x + width, gfx->width);
    for(int32_t i = first; i < last; i++) put(gfx, i, y);
}

void column(Gfx* gfx, int32_t x, int32_t y, int32_t height) {
    if(x < 0 || x >= gfx->width || height <= 0) return;
    const int32_t first = std::max<int32_t>(y, 0);
    const int32_t last = std::min<int32_t>(y + height, gfx->height);
    for(int32_t i = first; i < last; i++) put(gfx, x, i);
}

// Half width of row `k` (0 = centre row) of a disc of `radius`: the largest d for which
// d^2 + k^2 < r^2 + max(d, k), the pixels the midpoint circle algorithm keeps inside. -1 beyond.
int32_t half_width(int32_t radius, int32_t k) {
    // The -1 matters to outline_inner: adding 1 gives 0, which closes the outline at the outermost
    // row.
    if(k > radius) return -1;
    if(radius == 0) return 0;
    const int64_t r2 = int64_t(radius) * radius;
    auto inside = [&](int64_t d) { return d * d + int64_t(k) * k < r2 + std::max<int64_t>(d, k); };
    // Since max(d, k) never exceeds the radius, this root is an upper bound for d, and stepping
    // down from it finds the largest fitting value. For radius 3, rows 0 to 3 give 3, 3, 2 and 1.
    int64_t d = std::min<int64_t>(radius, int64_t(std::sqrt(double(r2 + radius - int64_t(k) * k))));
    while(d > 0 && !inside(d)) d--;
    return int32_t(d);
}

// Outline pixels of row `k` of a circle: |dx| from the returned inner value up to half_width(k).
int32_t outline_inner(int32_t radius, int32_t k) {
    const int32_t outer = half_width(radius, k);
    // The run starts one pixel outside the next row's half width, so neighbouring rows join
    // without overlap. The min keeps one pixel where the next row is equally wide: radius 3, k = 0
    // gives min(3 + 1, 3) = 3.
    return std::min(half_width(radius, k + 1) + 1, outer);
}

// Draws the pixels centre +/- [inner, outer] on one row, each once.
void symmetric_span(Gfx* gfx, int32_t cx, int32_t y, int32_t inner, int32_t outer) {
    // With inner at 0 the two halves would share the centre column, and XOR would toggle that
    // pixel twice and lose it. One joined span avoids this.
    if(inner == 0) {
        span(gfx, cx - outer, y, 2 * outer + 1);
        return;
    }
    span(gfx, cx - outer, y, outer - inner + 1);
    span(gfx, cx + inner, y, outer - inner + 1);
}

// Keeps 2 * r + 1 within both sides, so opposite corner centres may coincide but never cross. A
// 10x5 box with radius 8 gets min(8, 4, 2) = 2.
int32_t fit_radius(uint16_t width, uint16_t height, uint16_t radius) {
    return std::min<int32_t>({radius, (width - 1) / 2, (height - 1) / 2});
}

// Serves both drawing and measuring: with `draw` false it returns the same advance without
// touching the buffer. An invalid font or a missing glyph gives 0, so the caller's pen stays put.
uint16_t draw_glyph(Gfx* gfx, int32_t x, int32_t y, uint16_t code_point, bool draw) {
    if(!gfx_font_is_valid(gfx->font)) return 0;
    GfxGlyph glyph;
    if(!gfx_font_find_glyph(gfx->font, code_point, &glyph)) return 0;
    if(!draw) return glyph.advance;
    const size_t row_bytes = (glyph.width + 7) / 8;
    for(int32_t row = 0; row < glyph.height; row++) {
        const uint8_t* bits = glyph.bitmap + row * row_bytes;
        // Rows above the baseline end on the row before the origin's: a glyph standing on the
        // baseline at y covers rows y - height .. y - 1.
        const int32_t dy = row - (glyph.y_offset + glyph.height);
        for(int32_t col = 0; col < glyph.width; col++) {
            // Bits run from the most significant down, so column 9 is mask 0x40 of the row's
            // second byte. Clear bits are skipped, which leaves the background behind the text as
            // it was.
            if(!(bits[col / 8] & (0x80 >> (col % 8)))) continue;
            const int32_t dx = glyph.x_offset + col;
            // Turns the offset (dx, dy) around the origin in quarter turns. A pixel at dx = 2, dy
            // = -7 lands at (x + 7, y + 2) when the text runs top to bottom.
            switch(gfx->font_direction) {
            case GfxFontDirectionLeftToRight:
                put(gfx, x + dx, y + dy);
                break;
            case GfxFontDirectionTopToBottom:
                put(gfx, x - dy, y + dx);
                break;
            case GfxFontDirectionRightToLeft:
                put(gfx, x - dx, y - dy);
                break;
            case GfxFontDirectionBottomToTop:
                put(gfx, x + dy, y - dx);
                break;
            }
        }
    }
    return glyph.advance;
}

uint16_t run_text(Gfx* gfx, int32_t x, int32_t y, const char* text, bool draw) {
    if(!text) return 0;
    uint32_t total = 0;
    // Only the local copy of the pointer moves. The loop ends on the 0 that gfx_utf8_next returns
    // at the terminator; malformed bytes give a nonzero code and do not stop it.
    while(uint16_t code = gfx_utf8_next(&text)) {
        const uint16_t advance = draw_glyph(gfx, x, y, code, draw);
        total += advance;
        // The pen must move along the same axis and sign that draw_glyph uses for dx, or glyphs
        // would overlap or drift off the line.
        switch(gfx->font_direction) {
        case GfxFontDirectionLeftToRight:
            x += advance;
            break;
        case GfxFontDirectionTopToBottom:
            y += advance;
            break;
        case GfxFontDirectionRightToLeft:
            x -= advance;
            break;
        case GfxFontDirectionBottomToTop:
            y -= advance;
            break;
        }
    }
    return uint16_t(total);
}

} // namespace

// The memset comes first because it would wipe the transport and rotation set after it. It leaves
// the font null and the colour at 0, which is white, hence the explicit black. Nothing is sent to
// the controller here.
void gfx_setup(Gfx* gfx, const GfxDisplayTransport* transport, GfxRotation rotation) {
    std::memset(gfx, 0, sizeof(*gfx));
    gfx_display_setup(&gfx->display, transport);
    gfx->draw_color = GfxColorBlack;
    gfx_set_rotation(gfx, rotation);
}

// Width and height must change together with the rotation, because put clips with them before
// mapping. Pixels already in the buffer are not moved; only later drawing uses the new
// orientation.
void gfx_set_rotation(Gfx* gfx, GfxRotation rotation) {
    gfx->rotation = rotation;
    const bool sideways = rotation == GfxRotation90 || rotation == GfxRotation270;
    gfx->width = sideways ? GFX_HEIGHT : GFX_WIDTH;
    gfx->height = sideways ? GFX_WIDTH : GFX_HEIGHT;
}

// Zero bits are white. Only memory changes; the panel keeps its picture until gfx_send_buffer
// runs.
void gfx_clear_buffer(Gfx* gfx) {
    std::memset(gfx->buffer, 0, sizeof(gfx->buffer));
}

void gfx_send_buffer(Gfx* gfx) {
    for(uint8_t row = 0; row < GFX_TILE_HEIGHT; row++) {
        // Pages lie 128 bytes apart, so row 2 starts at byte 256. Rotation was already applied
        // when the pixels were written, so the bytes go out as they are.
        gfx_display_draw_tiles(&gfx->display, 0, row, GFX_TILE_WIDTH, &gfx->buffer[row * GFX_WIDTH]);
    }
}

void gfx_set_draw_color(Gfx* gfx, uint8_t color) {
    gfx->draw_color = color <= GfxColorXor ? color : uint8_t(GfxColorBlack);
}

void gfx_set_bitmap_transparent(Gfx* gfx, bool transparent) {
    gfx->bitmap_transparent = transparent;
}

void gfx_draw_pixel(Gfx* gfx, int16_t x, int16_t y) {
    put(gfx, x, y);
}

void gfx_draw_hline(Gfx* gfx, int16_t x, int16_t y, uint16_t width) {
    span(gfx, x, y, width);
}

void gfx_draw_vline(Gfx* gfx, int16_t x, int16_t y, uint16_t height) {
    column(gfx, x, y, height);
}

void gfx_draw_line(Gfx* gfx, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    int32_t x = x1;
    int32_t y = y1;
    const int32_t dx = std::abs(int32_t(x2) - x1);
    const int32_t dy = -std::abs(int32_t(y2) - y1);
    const int32_t step_x = x1 < x2 ? 1 : -1;
    const int32_t step_y = y1 < y2 ? 1 : -1;
    // Bresenham's method with dy held negative, so a single error term serves every slope. From
    // (0, 0) to (3, 1) it starts at 3 - 1 = 2 and visits (0, 0), (1, 0), (2, 1) and (3, 1).
    int32_t error = dx + dy;
    for(;;) {
        put(gfx, x, y);
        // Testing after the write includes both end points, and a line of zero length still draws
        // its one pixel.
        if(x == x2 && y == y2) break;
        // Both tests below must use this saved value, not the updated error, so that one pass can
        // step in x and y together for a diagonal move.
        const int32_t doubled = 2 * error;
        if(doubled >= dy) {
            error += dy;
            x += step_x;
        }
        if(doubled <= dx) {
            error += dx;
            y += step_y;
        }
    }
}

void gfx_draw_box(Gfx* gfx, int16_t x, int16_t y, uint16_t width, uint16_t height) {
    for(int32_t row = 0; row < height; row++) span(gfx, x, y + row, width);
}

void gfx_draw_frame(Gfx* gfx, int16_t x, int16_t y, uint16_t width, uint16_t height) {
    if(width == 0 || height == 0) return;
    span(gfx, x, y, width);
    // A frame of height 1 has the same top and bottom row; drawing it twice would cancel it in
    // XOR.
    if(height > 1) span(gfx, x, y + height - 1, width);
    if(height > 2) {
        // The sides leave out the corner rows, which the horizontal edges already cover. A 4x3
        // frame is two rows of 4 plus one pixel per side, 10 in all.
        column(gfx, x, y + 1, height - 2);
        if(width > 1) column(gfx, x + width - 1, y + 1, height - 2);
    }
}

void gfx_draw_rbox(Gfx* gfx, int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t radius) {
    if(width == 0 || height == 0) return;
    const int32_t r = fit_radius(width, height, radius);
    for(int32_t row = 0; row < height; row++) {
        // k is the row's distance from the nearest corner centre, or 0 between the centres. With
        // height 10 and r = 3, rows 0 to 2 give 3, 2, 1, rows 3 to 6 give 0, and rows 7 to 9 give
        // 1, 2, 3.
        const int32_t k = std::max<int32_t>({r - row, row - (height - 1 - r), 0});
        // For r = 3 the top row has half width 1, so its inset is 2 and a box 20 wide gets a 16
        // pixel span there.
        const int32_t inset = k > 0 ? r - half_width(r, k) : 0;
        span(gfx, x + inset, y + row, width - 2 * inset);
    }
}

void gfx_draw_rframe(Gfx* gfx, int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t radius) {
    if(width == 0 || height == 0) return;
    const int32_t r = fit_radius(width, height, radius);
    // With r at 0 every row would satisfy k == r below and be filled from side to side, so square
    // corners go to the plain frame.
    if(r == 0) {
        gfx_draw_frame(gfx, x, y, width, height);
        return;
    }
    const int32_t left_centre = x + r;
    const int32_t right_centre = x + width - 1 - r;
    for(int32_t row = 0; row < height; row++) {
        const int32_t k = std::max<int32_t>({r - row, row - (height - 1 - r), 0});
        const int32_t outer = half_width(r, k);
        if(k == r) {
            // Top or bottom edge: the arc's end run joins the straight part.
            span(gfx, left_centre - outer, y + row, right_centre - left_centre + 2 * outer + 1);
            continue;
        }
        // Straight side rows carry one pixel; arc rows reach in to where the next row starts.
        const int32_t inner = k == 0 ? outer : outline_inner(r, k);
        span(gfx, left_centre - outer, y + row, outer - inner + 1);
        span(gfx, right_centre + inner, y + row, outer - inner + 1);
    }
}

void gfx_draw_circle(Gfx* gfx, int16_t x, int16_t y, uint16_t radius) {
    const int32_t r = radius;
    for(int32_t k = 0; k <= r; k++) {
        const int32_t outer = half_width(r, k);
        const int32_t inner = outline_inner(r, k);
        symmetric_span(gfx, x, y - k, inner, outer);
        // Row 0 is its own mirror image, so it is drawn once; a second pass would undo it in XOR.
        if(k > 0) symmetric_span(gfx, x, y + k, inner, outer);
    }
}

void gfx_draw_disc(Gfx* gfx, int16_t x, int16_t y, uint16_t radius) {
    const int32_t r = radius;
    for(int32_t k = 0; k <= r; k++) {
        const int32_t outer = half_width(r, k);
        symmetric_span(gfx, x, y - k, 0, outer);
        if(k > 0) symmetric_span(gfx, x, y + k, 0, outer);
    }
}

// Only the pointer is kept, so the font data must stay in place for as long as this font is
// selected.
void gfx_set_font(Gfx* gfx, const uint8_t* font) {
    gfx->font = font;
}

void gfx_set_font_direction(Gfx* gfx, GfxFontDirection direction) {
    gfx->font_direction = direction;
}

uint16_t gfx_draw_glyph(Gfx* gfx, int16_t x, int16_t y, uint16_t code_point) {
    return draw_glyph(gfx, x, y, code_point, true);
}

uint16_t gfx_draw_utf8(Gfx* gfx, int16_t x, int16_t y, const char* text) {
    return run_text(gfx, x, y, text, true);
}

// Runs the same loop as drawing, so the result equals what gfx_draw_utf8 returns for this text and
// font.
uint16_t gfx_get_utf8_width(Gfx* gfx, const char* text) {
    return run_text(gfx, 0, 0, text, false);
}

uint16_t gfx_get_glyph_width(Gfx* gfx, uint16_t code_point) {
    return draw_glyph(gfx, 0, 0, code_point, false);
}

int8_t gfx_get_ascent(const Gfx* gfx) {
    return gfx_font_is_valid(gfx->font) ? gfx_font_ascent(gfx->font) : 0;
}

int8_t gfx_get_descent(const Gfx* gfx) {
    return gfx_font_is_valid(gfx->font) ? gfx_font_descent(gfx->font) : 0;
}

uint8_t gfx_get_max_char_height(const Gfx* gfx) {
    return gfx_font_is_valid(gfx->font) ? gfx_font_max_char_height(gfx->font) : 0;
}
