// Drawing elements for plain text: lines split at newlines, wrapped and aligned text, a text in a
// shadowed frame, and one-line texts cut with "..." or scrolled.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "elements.h"
#include "elements_i.h"
#include "zarn/core/check.h"

namespace {

// Turns a text into drawn lines by measuring it in the canvas's current font and copying one piece
// at a time into a LineBuffer. Plain multi-line text is split at newlines alone; aligned text is
// also wrapped, with elements_get_max_chars_to_fit deciding where a line is cut. The one-line
// functions shorten by whole UTF-8 sequences until the measured width fits. Since widths depend on
// the font, it must be set before the call.
constexpr char kEllipsis[] = "...";

// Frees its string when the draw call ends.
class LineBuffer {
public:
    LineBuffer() : string_(zarn_string_alloc()) {}
    explicit LineBuffer(const ZarnString* source) : string_(zarn_string_alloc_set(source)) {}
    ~LineBuffer() {
        zarn_string_free(string_);
    }
    // A copy would hold the same pointer, and both destructors would free it.
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    ZarnString* get() const {
        return string_;
    }
    const char* c_str() const {
        return zarn_string_get_cstr(string_);
    }

private:
    ZarnString* string_;
};

bool is_utf8_continuation(char c) {
    return (uint8_t(c) & 0xC0) == 0x80;
}

size_t line_length(const char* text) {
    const char* end = std::strchr(text, '\n');
    return end ? size_t(end - text) : std::strlen(text);
}

void remove_last_code_point(ZarnString* string) {
    size_t size = zarn_string_size(string);
    if(size == 0) return;
    // For the bytes 61 C3 A9 the loop steps over A9, stops at C3 and leaves size 1, so no half
    // sequence remains. The empty case has returned above, as size-- would wrap.
    do {
        size--;
    } while(size > 0 && is_utf8_continuation(zarn_string_get_char(string, size)));
    zarn_string_left(string, size);
}

void trim_to_width(Canvas* canvas, ZarnString* string, size_t width) {
    while(!zarn_string_empty(string) && canvas_string_width(canvas, zarn_string_get_cstr(string)) > width) {
        remove_last_code_point(string);
    }
}

size_t without_ellipsis(Canvas* canvas, size_t width) {
    const size_t dots = canvas_string_width(canvas, kEllipsis);
    return width > dots ? width - dots : 0;
}

} // namespace

// The first byte is counted without being looked at, so the caller must not pass a pointer to the
// terminator.
size_t elements_utf8_length(const char* text) {
    size_t length = 1;
    while(text[length] != '\0' && is_utf8_continuation(text[length])) length++;
    return length;
}

uint16_t elements_utf8_code_point(const char* text) {
    ZarnStringUTF8State state = ZarnStringUTF8StateStarting;
    ZarnStringUnicodeValue value = 0;
    const size_t length = elements_utf8_length(text);
    for(size_t i = 0; i < length; i++) {
        zarn_string_utf8_decode(text[i], &state, &value);
    }
    // A state other than Starting means the sequence broke off; a value above 0xFFFF does not fit
    // the return type. U+1F600 therefore gives its first byte, 0xF0.
    if(state != ZarnStringUTF8StateStarting || value > 0xFFFF) return uint8_t(text[0]);
    return uint16_t(value);
}

ElementsTextMetrics elements_text_metrics(Canvas* canvas, const char* text) {
    ElementsTextMetrics metrics = {0, 0};
    LineBuffer line;
    for(const char* start = text;;) {
        const size_t length = line_length(start);
        zarn_string_set_strn(line.get(), start, length);
        metrics.width = std::max<size_t>(metrics.width, canvas_string_width(canvas, line.c_str()));
        metrics.lines++;
        // Tested after counting, so a trailing newline adds an empty line: "a\n" has two.
        if(start[length] == '\0') break;
        start += length + 1;
    }
    return metrics;
}

void elements_multiline_text(Canvas* canvas, int32_t x, int32_t y, const char* text) {
    zarn_check(canvas);
    zarn_check(text);
    const int32_t font_height = int32_t(canvas_current_font_height(canvas));
    LineBuffer line;
    for(const char* start = text;;) {
        const size_t length = line_length(start);
        zarn_string_set_strn(line.get(), start, length);
        canvas_draw_str(canvas, x, y, line.c_str());
        y += font_height;
        // The first line is drawn whatever y is. With an 11-pixel font and y = 10, the baselines
        // are 10, 21, 32, 43 and 54; 65 ends the loop.
        if(start[length] == '\0' || y > 63) break;
        start += length + 1;
    }
}

void elements_multiline_text_framed(Canvas* canvas, int32_t x, int32_t y, const char* text) {
    zarn_check(canvas);
    zarn_check(text);
    const int32_t font_height = int32_t(canvas_current_font_height(canvas));
    const ElementsTextMetrics metrics = elements_text_metrics(canvas, text);
    const size_t width = metrics.width + 8;
    const size_t height = metrics.lines * size_t(font_height) + 4;
    canvas_set_color(canvas, ColorWhite);
    // The box must be cleared before the text is drawn, and its top is one font height above y,
    // which puts the first baseline, y - 1, inside it.
    canvas_draw_box(canvas, x, y - font_height, width, height);
    canvas_set_color(canvas, ColorBlack);
    elements_multiline_text(canvas, x + 4, y - 1, text);
    elements_frame(canvas, x, y - font_height, width, height);
}

size_t elements_get_max_chars_to_fit(Canvas* canvas, Align horizontal, const char* text, int32_t x) {
    zarn_check(canvas);
    zarn_check(text);
    size_t length = line_length(text);
    LineBuffer line;
    zarn_string_set_strn(line.get(), text, length);
    const int64_t string_width = canvas_string_width(canvas, line.c_str());

    const int64_t frame_width = int64_t(canvas_width(canvas));
    int64_t available = 0;
    switch(horizontal) {
    case AlignLeft:
        available = frame_width - x;
        break;
    case AlignRight:
        available = x;
        break;
    case AlignCenter:
        // Centred text grows both ways, so the nearer frame side sets the limit: in a 128-pixel
        // frame x = 30 allows 60 and x = 100 allows 56.
        available = x <= frame_width / 2 ? 2 * int64_t(x) : 2 * (frame_width - x);
        break;
    default:
        zarn_crash("Invalid horizontal alignment");
    }

    // The length test guards the division. For width 150, 30 bytes and 128 available, a byte
    // averages 5 pixels, the excess is ceil(22 / 5) = 5, the reduction 6 and the result 24.
    if(string_width > available && length > 0) {
        const float per_char = float(string_width) / float(length);
        const int64_t excess = int64_t(std::ceil(float(string_width - available) / per_char));
        if(excess > 0) {
            // Cut well inside the limit: the average glyph width only estimates the real one.
            const size_t reduction = 1 + size_t(std::max<int64_t>(excess, 5));
            length = length > reduction ? length - reduction : 0;
        }
    }
    return length;
}

void elements_multiline_text_aligned(
    Canvas* canvas, int32_t x, int32_t y, Align horizontal, Align vertical, const char* text) {
    zarn_check(canvas);
    zarn_check(text);
    const int32_t font_height = int32_t(canvas_current_font_height(canvas));
    const int32_t frame_height = int32_t(canvas_height(canvas));

    // A first pass counts the lines, as y has to move up before anything is drawn: three lines of
    // 11 pixels move it 22 for AlignBottom and 11 for AlignCenter.
    size_t lines = 0;
    for(const char* start = text; *start != '\0'; lines++) {
        const size_t fit = elements_get_max_chars_to_fit(canvas, horizontal, start, x);
        const size_t step = fit + (start[fit] == '\n' ? 1 : 0);
        // At least one byte per step, or a position with no room would loop forever.
        start += std::max<size_t>(step, 1);
    }
    if(lines > 0) {
        if(vertical == AlignBottom) {
            y -= font_height * int32_t(lines - 1);
        } else if(vertical == AlignCenter) {
            y -= font_height * int32_t(lines - 1) / 2;
        }
    }

    LineBuffer line;
    for(const char* start = text; *start != '\0';) {
        const size_t fit = elements_get_max_chars_to_fit(canvas, horizontal, start, x);
        const bool cut = start[fit] != '\n' && start[fit] != '\0';
        if(!cut) {
            zarn_string_printf(line.get(), "%.*s", int(fit), start);
            start += fit;
            if(*start == '\n') start++;
        } else if(frame_height < y + font_height) {
            // No room for another line: the break after drawing uses the same limit, so this line
            // is the last and ends in dots.
            zarn_string_printf(line.get(), "%.*s...\n", int(fit), start);
            start += fit;
        } else if(fit >= 2) {
            // The hyphen takes the place of the last character that fits, which starts the next line.
            zarn_string_printf(line.get(), "%.*s-\n", int(fit - 1), start);
            start += fit - 1;
        } else {
            // Too narrow to hyphenate: one character per line, so the text still advances.
            zarn_string_printf(line.get(), "%.*s", 1, start);
            start += 1;
        }
        canvas_draw_str_aligned(canvas, x, y, horizontal, vertical, line.c_str());
        y += font_height;
        if(frame_height < y) break;
    }
}

void elements_string_fit_width(Canvas* canvas, ZarnString* string, size_t width) {
    zarn_check(canvas);
    zarn_check(string);
    if(canvas_string_width(canvas, zarn_string_get_cstr(string)) <= width) return;
    trim_to_width(canvas, string, without_ellipsis(canvas, width));
    zarn_string_cat_str(string, kEllipsis);
}

void elements_scrollable_text_line(
    Canvas* canvas, int32_t x, int32_t y, size_t width, ZarnString* string, size_t scroll, bool ellipsis) {
    zarn_check(canvas);
    zarn_check(string);
    LineBuffer line(string);
    if(canvas_string_width(canvas, line.c_str()) > width) {
        // Reserved before the walk below, so the cycle length and the final trim use the same
        // width.
        if(ellipsis) width = without_ellipsis(canvas, width);
        const char* text = line.c_str();
        const size_t bytes = zarn_string_size(line.get());

        // Walk back from the end to the first position whose tail of the text no longer fits: that
        // position plus three is the length of the scroll cycle.
        size_t count = 0;
        for(size_t offset = 0; offset < bytes; offset += elements_utf8_length(text + offset)) count++;
        size_t position = count;
        size_t offset = bytes;
        size_t tail_width = 0;
        // Ten glyphs of 6 pixels in a width of 30: five fit exactly, the sixth from the end makes
        // 36, so the walk stops at position 4 and the cycle is 7 steps.
        while(position >= 1) {
            if(position < count) tail_width += canvas_glyph_width(canvas, elements_utf8_code_point(text + offset));
            if(tail_width > width) break;
            do {
                offset--;
            } while(offset > 0 && is_utf8_continuation(text[offset]));
            position--;
        }

        // The divisor is at least 3, so never zero. In the case above, scroll 7 shows the start
        // again.
        size_t drop = scroll % (position + 3);
        size_t start = 0;
        for(; drop > 0 && start < bytes; drop--) start += elements_utf8_length(text + start);
        // The text pointer reaches into line and may be stale once the string changes, so its last
        // use is above.
        zarn_string_right(line.get(), start);
        trim_to_width(canvas, line.get(), width);
        if(ellipsis) zarn_string_cat_str(line.get(), kEllipsis);
    }
    canvas_draw_str(canvas, x, y, line.c_str());
}
