// Drawing element internals shared by the element files: line metrics and UTF-8 stepping.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/gui/canvas.h"

struct ElementsTextMetrics {
    // Widest line in the current font.
    size_t width;
    // Lines separated by newlines (an empty text is one empty line).
    size_t lines;
};

ElementsTextMetrics elements_text_metrics(Canvas* canvas, const char* text);

// Bytes of the UTF-8 sequence starting at `text` (at least 1, never past the terminator).
size_t elements_utf8_length(const char* text);

// The code point starting at `text`; an invalid or out-of-range sequence gives its first byte.
uint16_t elements_utf8_code_point(const char* text);
