// Graphics kit: a page-layout frame buffer for a 128x64 panel with software rotation, XOR-capable
// drawing primitives, UTF-8 text in four directions and the transfer to the display controller.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "gfx_display.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GFX_WIDTH       128
#define GFX_HEIGHT      64
#define GFX_TILE_WIDTH  16
#define GFX_TILE_HEIGHT 8
// 8 pages of 128 column bytes; bit 0 of a byte is the top row of its page.
#define GFX_BUFFER_SIZE (GFX_TILE_WIDTH * GFX_TILE_HEIGHT * 8)

typedef enum {
    GfxColorWhite = 0,
    GfxColorBlack = 1,
    GfxColorXor = 2,
} GfxColor;

// Rotation of the drawing coordinates against the panel, clockwise.
typedef enum {
    GfxRotation0 = 0,
    GfxRotation90 = 1,
    GfxRotation180 = 2,
    GfxRotation270 = 3,
} GfxRotation;

// Text direction: 0 left to right, 1 top to bottom, 2 right to left (upside down), 3 bottom to top.
typedef enum {
    GfxFontDirectionLeftToRight = 0,
    GfxFontDirectionTopToBottom = 1,
    GfxFontDirectionRightToLeft = 2,
    GfxFontDirectionBottomToTop = 3,
} GfxFontDirection;

typedef struct {
    GfxDisplay display;
    uint8_t buffer[GFX_BUFFER_SIZE];
    GfxRotation rotation;
    // Drawing area after rotation: 128x64, or 64x128 at 90 and 270 degrees.
    uint16_t width;
    uint16_t height;
    uint8_t draw_color;
    // Read by bitmap drawers: clear bitmap pixels are left untouched.
    bool bitmap_transparent;
    GfxFontDirection font_direction;
    // Font data in the kit's format (gfx_font.h); NULL draws no text.
    const uint8_t* font;
} Gfx;

// Clear buffer, rotation as given, colour black, no font, transport for the display.
void gfx_setup(Gfx* gfx, const GfxDisplayTransport* transport, GfxRotation rotation);

void gfx_set_rotation(Gfx* gfx, GfxRotation rotation);

void gfx_clear_buffer(Gfx* gfx);

// Sends all 8 pages to the controller.
void gfx_send_buffer(Gfx* gfx);

// 0 white, 1 black, 2 XOR; any other value selects black.
void gfx_set_draw_color(Gfx* gfx, uint8_t color);

void gfx_set_bitmap_transparent(Gfx* gfx, bool transparent);

// Coordinates are in the rotated drawing area; whatever falls outside it is clipped. Every pixel of
// a shape is drawn once, so XOR shapes toggle cleanly.
void gfx_draw_pixel(Gfx* gfx, int16_t x, int16_t y);
void gfx_draw_hline(Gfx* gfx, int16_t x, int16_t y, uint16_t width);
void gfx_draw_vline(Gfx* gfx, int16_t x, int16_t y, uint16_t height);
void gfx_draw_line(Gfx* gfx, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void gfx_draw_box(Gfx* gfx, int16_t x, int16_t y, uint16_t width, uint16_t height);
void gfx_draw_frame(Gfx* gfx, int16_t x, int16_t y, uint16_t width, uint16_t height);
// Corners are quarter circles of `radius`, reduced to fit the box.
void gfx_draw_rbox(Gfx* gfx, int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t radius);
void gfx_draw_rframe(Gfx* gfx, int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t radius);
// Circle of diameter 2 * radius + 1 centred on (x, y).
void gfx_draw_circle(Gfx* gfx, int16_t x, int16_t y, uint16_t radius);
void gfx_draw_disc(Gfx* gfx, int16_t x, int16_t y, uint16_t radius);

// Text. (x, y) is the glyph origin on the baseline: glyphs stand on the row above y, descenders
// reach into rows y and below. Glyphs missing from the font are skipped.
void gfx_set_font(Gfx* gfx, const uint8_t* font);
void gfx_set_font_direction(Gfx* gfx, GfxFontDirection direction);
// Returns the glyph's advance (0 when missing).
uint16_t gfx_draw_glyph(Gfx* gfx, int16_t x, int16_t y, uint16_t code_point);
// Returns the advance of the whole string.
uint16_t gfx_draw_utf8(Gfx* gfx, int16_t x, int16_t y, const char* text);
uint16_t gfx_get_utf8_width(Gfx* gfx, const char* text);
uint16_t gfx_get_glyph_width(Gfx* gfx, uint16_t code_point);
// Height of the capital A above the baseline.
int8_t gfx_get_ascent(const Gfx* gfx);
// Depth of the lowercase g below the baseline, as a negative number.
int8_t gfx_get_descent(const Gfx* gfx);
// Height of the tallest glyph box of the font.
uint8_t gfx_get_max_char_height(const Gfx* gfx);

#ifdef __cplusplus
}
#endif
