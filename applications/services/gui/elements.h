// Drawing elements: soft-key buttons, scroll and progress bars, frames, bubbles and text layouts
// drawn in the canvas's current frame with its current colour and font.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/gui/canvas.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The formatted text box lays out at most this many lines.
#define ELEMENTS_MAX_LINES_NUM (7)
// Prefix of a formatting code in elements_text_box: bold, monospace, inverse.
#define ELEMENTS_BOLD_MARKER    '#'
#define ELEMENTS_MONO_MARKER    '*'
#define ELEMENTS_INVERSE_MARKER '!'

// A bar 9 pixels high; `progress` must be within 0...1.
void elements_progress_bar(Canvas* canvas, int32_t x, int32_t y, size_t width, float progress);

// A bar 11 pixels high with `text` centred on it in FontSecondary; `progress` must be within 0...1.
void elements_progress_bar_with_text(
    Canvas* canvas, int32_t x, int32_t y, size_t width, float progress, const char* text);

// A vertical scroll bar whose right edge is at x.
void elements_scrollbar_pos(Canvas* canvas, int32_t x, int32_t y, size_t height, size_t pos, size_t total);

// A vertical scroll bar along the right edge of the frame.
void elements_scrollbar(Canvas* canvas, size_t pos, size_t total);

// A frame with a one-pixel shadow at right and bottom.
void elements_frame(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height);

// Soft-key buttons: bottom left, bottom right, bottom centre, top left, top right.
void elements_button_left(Canvas* canvas, const char* str);
void elements_button_right(Canvas* canvas, const char* str);
void elements_button_center(Canvas* canvas, const char* str);
void elements_button_up(Canvas* canvas, const char* str);
void elements_button_down(Canvas* canvas, const char* str);

// Text wrapped to the frame: a cut line ends in "-" while there is room below, else in "...".
void elements_multiline_text_aligned(
    Canvas* canvas, int32_t x, int32_t y, Align horizontal, Align vertical, const char* text);

// Text split at newlines, one line per font height, until the baseline passes row 63.
void elements_multiline_text(Canvas* canvas, int32_t x, int32_t y, const char* text);

// Text on a white box inside a shadowed frame; (x, y) is the frame's corner plus one font height.
void elements_multiline_text_framed(Canvas* canvas, int32_t x, int32_t y, const char* text);

void elements_slightly_rounded_frame(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height);
void elements_slightly_rounded_box(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height);

// A white box inside a two-pixel rounded frame.
void elements_bold_rounded_frame(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height);

// A speech bubble with its tail on the left, two thirds down.
void elements_bubble(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height);

// A speech bubble around `text`, its tail placed by the alignment pair.
void elements_bubble_str(Canvas* canvas, int32_t x, int32_t y, const char* text, Align horizontal, Align vertical);

// Shortens `string` in place until it fits `width` pixels together with a trailing "...".
void elements_string_fit_width(Canvas* canvas, ZarnString* string, size_t width);

// One line of text at (x, y) within `width` pixels; a longer text is shown from character `scroll`
// on (cycling), optionally ending in "...". `string` is left untouched.
void elements_scrollable_text_line(
    Canvas* canvas, int32_t x, int32_t y, size_t width, ZarnString* string, size_t scroll, bool ellipsis);

// A paragraph broken per character into `width`, at most `height` pixels tall, with formatting codes
// (0x1B then '#', '*' or '!'); with `strip_to_dots` the last line ends in "..." where it would pass
// the right edge.
void elements_text_box(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, Align horizontal,
    Align vertical, const char* text, bool strip_to_dots);

// How many characters of the first line of `text` to draw at x with the given alignment.
size_t elements_get_max_chars_to_fit(Canvas* canvas, Align horizontal, const char* text, int32_t x);

#ifdef __cplusplus
}
#endif
