// Test helpers for drawings: canvas set-up, pictures of panel rectangles and frame comparison.
#include "gui_picture.h"

#include <algorithm>
#include <sstream>

#include "tests/applications/services/gui/canvas/canvas_test_board.h"
#include "tests/support/fw_test.h"

namespace {

// One byte holds eight pixels of a column, its lowest bit the topmost, and 128 such bytes make a
// band. Pixel (5, 10) is bit 2 of byte 1 * 128 + 5 = 133. Nothing is checked here, so callers keep
// x in 0..127 and y in 0..63.
bool frame_pixel(const GuiFrame& frame, int x, int y) {
    return frame[size_t(y / 8) * 128 + size_t(x)] & (1 << (y % 8));
}

// Both `first` and `last` are included. Numbers below 10 get a leading space so that the pixel
// columns line up.
std::string frame_rows(const GuiFrame& frame, int first, int last) {
    std::ostringstream out;
    for(int y = first; y <= last; y++) {
        out << (y < 10 ? " " : "") << y << " ";
        for(int x = 0; x < 128; x++) out << (frame_pixel(frame, x, y) ? '#' : '.');
        out << "\n";
    }
    return out.str();
}

} // namespace

void gui_picture_with_canvas(const std::function<void(Canvas*)>& body) {
    canvas_test_display();
    fw_test_run([&] {
        Canvas* canvas = canvas_init();
        canvas_reset(canvas);
        body(canvas);
        // A failed ASSERT in `body` returns from `body` alone, so the canvas is still freed.
        canvas_free(canvas);
    });
}

std::string gui_picture(Canvas* canvas, int x, int y, int width, int height) {
    std::string picture;
    for(int row = y; row < y + height; row++) {
        for(int column = x; column < x + width; column++) {
            // Positions off the panel become '.', so the picture keeps its full width and height,
            // and canvas_test_pixel is not called for them.
            const bool inside = column >= 0 && column < 128 && row >= 0 && row < 64;
            picture += inside && canvas_test_pixel(canvas, column, row) ? '#' : '.';
        }
        picture += '\n';
    }
    return picture;
}

GuiFrame gui_frame(Canvas* canvas) {
    const uint8_t* buffer = canvas_get_buffer(canvas);
    // Copies the pixels, so the frame stays as it is when the canvas is drawn on again.
    return GuiFrame(buffer, buffer + canvas_get_buffer_size(canvas));
}

GuiFrame gui_frame_of(Canvas* canvas, const std::function<void(Canvas*)>& draw) {
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontSecondary);
    draw(canvas);
    return gui_frame(canvas);
}

namespace {

// The bounding picture of what `pixel` shows in the rectangle of a screen `columns` x `rows` big.
std::string ink_picture(const std::function<bool(int, int)>& pixel, int columns, int rows, int x0, int y0, int width,
    int height) {
    // The bounds start inside out, so the first ink pixel sets all four, and `right` still at -1
    // means there was no ink.
    int left = columns, top = rows, right = -1, bottom = -1;
    for(int y = std::max(y0, 0); y < std::min(y0 + height, rows); y++) {
        for(int x = std::max(x0, 0); x < std::min(x0 + width, columns); x++) {
            if(!pixel(x, y)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if(right < 0) return "blank\n";
    // The position is in screen coordinates, not relative to (x0, y0).
    std::string picture = "at " + std::to_string(left) + "," + std::to_string(top) + "\n";
    for(int y = top; y <= bottom; y++) {
        for(int x = left; x <= right; x++) picture += pixel(x, y) ? '#' : '.';
        picture += '\n';
    }
    return picture;
}

} // namespace

std::string gui_ink(const GuiFrame& frame, int x0, int y0, int width, int height) {
    return ink_picture([&frame](int x, int y) { return frame_pixel(frame, x, y); }, 128, 64, x0, y0, width, height);
}

// Upright, the view's (x, y) is the display's (y, 63 - x).
std::string gui_ink_upright(const GuiFrame& frame, int x0, int y0, int width, int height) {
    // The view's top left (0, 0) is read from the display's (0, 63), and its bottom right (63,
    // 127) from (127, 0).
    return ink_picture(
        [&frame](int x, int y) { return frame_pixel(frame, y, 63 - x); }, 64, 128, x0, y0, width, height);
}

testing::AssertionResult gui_frames_equal(const GuiFrame& expected, const GuiFrame& actual) {
    if(expected == actual) return testing::AssertionSuccess();
    // Starts reversed so that the first differing pixel sets both ends.
    int first = 63, last = 0;
    for(int y = 0; y < 64; y++) {
        for(int x = 0; x < 128; x++) {
            if(frame_pixel(expected, x, y) != frame_pixel(actual, x, y)) {
                first = std::min(first, y);
                last = std::max(last, y);
            }
        }
    }
    return testing::AssertionFailure() << "frames differ in rows " << first << "-" << last << "\nexpected:\n"
                                       << frame_rows(expected, first, last) << "actual:\n"
                                       << frame_rows(actual, first, last);
}
