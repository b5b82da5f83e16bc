// Canvas: the drawing surface of every draw callback over the 128x64 frame buffer.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "icon.h"
#include "icon_animation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ColorWhite = 0x00,
    ColorBlack = 0x01,
    ColorXOR = 0x02,
} Color;

typedef enum {
    FontPrimary,
    FontSecondary,
    FontKeyboard,
    FontBigNumbers,

    FontTotalNumber,
} Font;

typedef enum {
    AlignLeft,
    AlignRight,
    AlignTop,
    AlignBottom,
    AlignCenter,
} Align;

typedef enum {
    CanvasOrientationHorizontal,
    CanvasOrientationHorizontalFlip,
    CanvasOrientationVertical,
    CanvasOrientationVerticalFlip,
} CanvasOrientation;

typedef enum {
    CanvasDirectionLeftToRight,
    CanvasDirectionTopToBottom,
    CanvasDirectionRightToLeft,
    CanvasDirectionBottomToTop,
} CanvasDirection;

typedef struct {
    uint8_t leading_default;
    uint8_t leading_min;
    uint8_t height;
    uint8_t descender;
} CanvasFontParameters;

typedef struct Canvas Canvas;

// The frame buffer: 8 pages of 128 column bytes, bit 0 the top row of its page.
uint8_t* canvas_get_buffer(Canvas* canvas);
size_t canvas_get_buffer_size(const Canvas* canvas);

// Size of the current frame; drawing is relative to its origin but not clipped to it.
size_t canvas_width(const Canvas* canvas);
size_t canvas_height(const Canvas* canvas);

// Maximum glyph height of the current font (one more for FontSecondary).
size_t canvas_current_font_height(const Canvas* canvas);

const CanvasFontParameters* canvas_get_font_params(const Canvas* canvas, Font font);

// All pixels white.
void canvas_clear(Canvas* canvas);

// Any value other than the three colours selects black.
void canvas_set_color(Canvas* canvas, Color color);

// Black and white swap; XOR becomes white.
void canvas_invert_color(Canvas* canvas);

void canvas_set_font(Canvas* canvas, Font font);

// A font in the graphics kit's format (gfx_font.h), e.g. u8g2_font_spleen5x8_mr.
void canvas_set_custom_u8g2_font(Canvas* canvas, const uint8_t* font);

void canvas_set_font_direction(Canvas* canvas, CanvasDirection direction);

// Text with its baseline at y; NULL draws nothing.
void canvas_draw_str(Canvas* canvas, int32_t x, int32_t y, const char* str);

void canvas_draw_str_aligned(
    Canvas* canvas, int32_t x, int32_t y, Align horizontal, Align vertical, const char* str);

// Width of UTF-8 text in the current font; 0 for NULL.
uint16_t canvas_string_width(Canvas* canvas, const char* str);

// Advance of one glyph in the current font (0 when the font has none).
size_t canvas_glyph_width(Canvas* canvas, uint16_t symbol);

void canvas_draw_glyph(Canvas* canvas, int32_t x, int32_t y, uint16_t symbol);

// True: clear bitmap pixels are left untouched; false: they are drawn in the inverse colour.
void canvas_set_bitmap_mode(Canvas* canvas, bool alpha);

// Frame 0 of an icon.
void canvas_draw_icon(Canvas* canvas, int32_t x, int32_t y, const Icon* icon);
void canvas_draw_icon_ex(Canvas* canvas, int32_t x, int32_t y, const Icon* icon, IconRotation rotation);

// The animation's current frame.
void canvas_draw_icon_animation(Canvas* canvas, int32_t x, int32_t y, IconAnimation* icon_animation);

// A raw bitmap: `height` rows of ceil(`width` / 8) bytes, bit 0 the leftmost pixel, 1 = ink.
void canvas_draw_xbm(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, const uint8_t* bitmap);
void canvas_draw_xbm_ex(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height,
    IconRotation rotation, const uint8_t* bitmap);

// Built-in frame data (first byte 0: raw bitmap follows; otherwise a compressed block).
void canvas_draw_bitmap(
    Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, const uint8_t* compressed_bitmap_data);

// Frame data from outside, `data_size` bytes long: a block that is truncated, corrupt or too short
// for the bitmap is logged and not drawn (false).
bool canvas_draw_bitmap_bounded(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height,
    const uint8_t* data, size_t data_size);

void canvas_draw_dot(Canvas* canvas, int32_t x, int32_t y);
void canvas_draw_box(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height);
void canvas_draw_rbox(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, size_t radius);
void canvas_draw_frame(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height);
void canvas_draw_rframe(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, size_t radius);
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void canvas_draw_circle(Canvas* canvas, int32_t x, int32_t y, size_t radius);
void canvas_draw_disc(Canvas* canvas, int32_t x, int32_t y, size_t radius);

// Outlined isosceles triangle: the base of `base` pixels centred on (x, y) across the direction,
// the apex `height` - 1 pixels away along it.
void canvas_draw_triangle(
    Canvas* canvas, int32_t x, int32_t y, size_t base, size_t height, CanvasDirection direction);

#ifdef __cplusplus
}
#endif
