// Drawing elements with fixed geometry: soft-key buttons, scroll bars, progress bars, frames and
// speech bubbles.
#include "elements.h"

#include <cmath>

#include "assets/assets_icons.h"
#include "elements_i.h"
#include "zarn/core/check.h"

namespace {

// Builds widgets from canvas lines, boxes, dots and icons, at coordinates worked out from the
// frame size and text width. The soft keys share one path: button_layout measures, a box makes the
// body, button_edge slants the side and button_label puts the icon and text on top. The state
// shared with the caller is the canvas itself: a font set here outlasts the call, and functions
// that switch to white or XOR end on black, not on the colour they found. Text bubbles take their
// tails from a table searched by alignment.
int32_t frame_width(const Canvas* canvas) {
    return int32_t(canvas_width(canvas));
}

int32_t frame_height(const Canvas* canvas) {
    return int32_t(canvas_height(canvas));
}

// What every soft key is laid out from: the frame, its arrow icon and its text.
struct ButtonLayout {
    int32_t width;
    int32_t height;
    int32_t icon_width;
    int32_t icon_height;
    int32_t text_width;
};

// The text is measured in whatever font is current, so the caller must select the font first.
ButtonLayout button_layout(Canvas* canvas, const Icon* icon, const char* str) {
    zarn_check(canvas);
    return {frame_width(canvas), frame_height(canvas), icon_get_width(icon), icon_get_height(icon),
        canvas_string_width(canvas, str)};
}

// The slanted edge of a soft key: three vertical lines stepping `dx` sideways, each one pixel shorter
// at its `to` end than the one before.
void button_edge(Canvas* canvas, int32_t x, int32_t dx, int32_t from, int32_t to, int32_t shorten) {
    // With to = 52 and shorten = 1 the columns end at rows 52, 53 and 54; keys at the top pass -1
    // and end at 11, 10 and 9.
    for(int32_t k = 0; k < 3; k++) {
        canvas_draw_line(canvas, x + k * dx, from, x + k * dx, to + k * shorten);
    }
}

// The icon and text of a soft key in the inverted colour.
void button_label(Canvas* canvas, const Icon* icon, int32_t icon_x, int32_t icon_y, int32_t text_x,
    int32_t text_y, const char* str) {
    // The body is already filled in the current colour, so the label must be drawn inverted to
    // show; the second inversion hands the caller's colour back.
    canvas_invert_color(canvas);
    canvas_draw_icon(canvas, icon_x, icon_y, icon);
    canvas_draw_str(canvas, text_x, text_y, str);
    canvas_invert_color(canvas);
}

// A progress bar `height` pixels high: the inside cleared, a rounded frame, and the fill rounded to
// the nearest pixel with halves away from zero.
void progress_bar(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, float progress) {
    // The test also stops NaN, since both comparisons are then false.
    zarn_check(progress >= 0.0f && progress <= 1.0f);
    const size_t inside = width > 2 ? width - 2 : 0;
    // Width 12 leaves 10 pixels inside, so progress 0.25 gives 2.5 and a fill of 3.
    const size_t fill = size_t(std::lround(progress * float(inside)));
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, x + 1, y + 1, inside, height - 2);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_rframe(canvas, x, y, width, height, 3);
    canvas_draw_box(canvas, x + 1, y + 1, fill, height - 2);
}

} // namespace

void elements_progress_bar(Canvas* canvas, int32_t x, int32_t y, size_t width, float progress) {
    zarn_check(canvas);
    progress_bar(canvas, x, y, width, 9, progress);
}

void elements_progress_bar_with_text(
    Canvas* canvas, int32_t x, int32_t y, size_t width, float progress, const char* text) {
    zarn_check(canvas);
    progress_bar(canvas, x, y, width, 11, progress);
    // XOR keeps the text readable on both the filled and the empty part of the bar, so the text
    // has to come after the fill.
    canvas_set_color(canvas, ColorXOR);
    canvas_set_font(canvas, FontSecondary);
    canvas_draw_str_aligned(canvas, x + int32_t(width / 2), y + 2, AlignCenter, AlignTop, text);
    canvas_set_color(canvas, ColorBlack);
}

void elements_scrollbar_pos(Canvas* canvas, int32_t x, int32_t y, size_t height, size_t pos, size_t total) {
    zarn_check(canvas);
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, x - 3, y, 3, height);
    canvas_set_color(canvas, ColorBlack);
    for(size_t row = 0; row < height; row += 2) {
        canvas_draw_dot(canvas, x - 2, y + int32_t(row));
    }
    // An empty list keeps only the track; this also avoids dividing by zero.
    if(total > 0) {
        // One item gets height / total rows: 64 rows for 10 items is 6.4, so the thumb is 6 rows
        // high and position 3 starts at row 19. With more items than rows it stays 1 pixel high
        // rather than vanishing. A pos below total keeps the thumb inside the bar.
        const float block = float(height) / float(total);
        const size_t thumb = block <= 1.0f ? 1 : size_t(block);
        canvas_draw_box(canvas, x - 3, y + int32_t(float(pos) * block), 3, thumb);
    }
}

void elements_scrollbar(Canvas* canvas, size_t pos, size_t total) {
    zarn_check(canvas);
    elements_scrollbar_pos(canvas, frame_width(canvas), 0, canvas_height(canvas), pos, total);
}

void elements_frame(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height) {
    zarn_check(canvas);
    // The shadow lies at column x + w and row y + h, so the drawing takes one pixel more than
    // width and height.
    const int32_t w = int32_t(width);
    const int32_t h = int32_t(height);
    canvas_draw_line(canvas, x + 2, y, x + w - 2, y);
    canvas_draw_line(canvas, x + 1, y + h - 1, x + w, y + h - 1);
    canvas_draw_line(canvas, x + 2, y + h, x + w - 1, y + h);
    canvas_draw_line(canvas, x, y + 2, x, y + h - 2);
    canvas_draw_line(canvas, x + w - 1, y + 1, x + w - 1, y + h - 2);
    canvas_draw_line(canvas, x + w, y + 2, x + w, y + h - 2);
    canvas_draw_dot(canvas, x + 1, y + 1);
}

void elements_button_left(Canvas* canvas, const char* str) {
    const Icon* icon = &I_ButtonLeft_4x7;
    const ButtonLayout l = button_layout(canvas, icon, str);
    // Three pixels each before the icon, between icon and text, and after the text make up the 9:
    // a 4-pixel icon and a 20-pixel text give 33. The slanted edge adds three columns beyond that.
    const int32_t bw = l.text_width + l.icon_width + 9;
    canvas_draw_box(canvas, 0, l.height - 12, size_t(bw), 12);
    button_edge(canvas, bw, 1, l.height, l.height - 12, 1);
    button_label(canvas, icon, 3, l.height - l.icon_height - 3, l.icon_width + 6, l.height - 3, str);
}

void elements_button_right(Canvas* canvas, const char* str) {
    const Icon* icon = &I_ButtonRight_4x7;
    const ButtonLayout l = button_layout(canvas, icon, str);
    const int32_t bw = l.text_width + l.icon_width + 9;
    const int32_t bx = l.width - bw;
    canvas_draw_box(canvas, bx, l.height - 12, size_t(bw), 12);
    button_edge(canvas, bx - 1, -1, l.height, l.height - 12, 1);
    button_label(canvas, icon, l.width - l.icon_width - 3, l.height - l.icon_height - 3, bx + 3, l.height - 3, str);
}

void elements_button_center(Canvas* canvas, const char* str) {
    const Icon* icon = &I_ButtonCenter_7x7;
    const ButtonLayout l = button_layout(canvas, icon, str);
    // Here the margins are 1 pixel at the sides and 3 between icon and text, hence 5.
    const int32_t bw = l.text_width + l.icon_width + 5;
    const int32_t bx = (l.width - bw) / 2;
    canvas_draw_box(canvas, bx, l.height - 12, size_t(bw), 12);
    button_edge(canvas, bx - 1, -1, l.height, l.height - 12, 1);
    button_edge(canvas, bx + bw, 1, l.height, l.height - 12, 1);
    button_label(canvas, icon, bx + 1, l.height - l.icon_height - 3, bx + l.icon_width + 4, l.height - 3, str);
}

void elements_button_up(Canvas* canvas, const char* str) {
    const Icon* icon = &I_ButtonUp_7x4;
    const ButtonLayout l = button_layout(canvas, icon, str);
    const int32_t bw = l.text_width + l.icon_width + 9;
    canvas_draw_box(canvas, 0, 0, size_t(bw), 12);
    button_edge(canvas, bw, 1, 0, 11, -1);
    button_label(canvas, icon, 3, 9 - l.icon_height, l.icon_width + 6, 9, str);
}

void elements_button_down(Canvas* canvas, const char* str) {
    const Icon* icon = &I_ButtonDown_7x4;
    const ButtonLayout l = button_layout(canvas, icon, str);
    const int32_t bw = l.text_width + l.icon_width + 9;
    const int32_t bx = l.width - bw;
    canvas_draw_box(canvas, bx, 0, size_t(bw), 12);
    button_edge(canvas, bx - 1, -1, 0, 11, -1);
    // The icon sits one row higher than in the up key, while the text baseline is row 9 in both.
    button_label(canvas, icon, l.width - l.icon_width - 3, 8 - l.icon_height, bx + 3, 9, str);
}

void elements_slightly_rounded_frame(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height) {
    zarn_check(canvas);
    canvas_draw_rframe(canvas, x, y, width, height, 1);
}

void elements_slightly_rounded_box(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height) {
    zarn_check(canvas);
    canvas_draw_rbox(canvas, x, y, width, height, 1);
}

void elements_bold_rounded_frame(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height) {
    zarn_check(canvas);
    const int32_t w = int32_t(width);
    const int32_t h = int32_t(height);
    canvas_set_color(canvas, ColorWhite);
    // Clears the inside first, since the border and corner dots below must land on top of it.
    // Width and height must exceed 3 for the box to have a size.
    canvas_draw_box(canvas, x + 2, y + 2, size_t(w - 3), size_t(h - 3));
    canvas_set_color(canvas, ColorBlack);

    canvas_draw_line(canvas, x + 3, y, x + w - 3, y);
    canvas_draw_line(canvas, x + 2, y + 1, x + w - 2, y + 1);
    canvas_draw_line(canvas, x, y + 3, x, y + h - 3);
    canvas_draw_line(canvas, x + 1, y + 2, x + 1, y + h - 2);
    canvas_draw_line(canvas, x + w, y + 3, x + w, y + h - 3);
    canvas_draw_line(canvas, x + w - 1, y + 2, x + w - 1, y + h - 2);
    canvas_draw_line(canvas, x + 3, y + h, x + w - 3, y + h);
    canvas_draw_line(canvas, x + 2, y + h - 1, x + w - 2, y + h - 1);

    const struct {
        int32_t x, y;
    } corners[] = {
        {x + 2, y + 2}, {x + 3, y + 2}, {x + 2, y + 3},
        {x + w - 2, y + 2}, {x + w - 3, y + 2}, {x + w - 2, y + 3},
        {x + 2, y + h - 2}, {x + 3, y + h - 2}, {x + 2, y + h - 3},
        {x + w - 2, y + h - 2}, {x + w - 3, y + h - 2}, {x + w - 2, y + h - 3},
    };
    for(const auto& dot : corners) {
        canvas_draw_dot(canvas, dot.x, dot.y);
    }
}

void elements_bubble(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height) {
    zarn_check(canvas);
    canvas_draw_rframe(canvas, x + 4, y, width, height, 3);
    // The tip's row: y = 10 and height = 20 give 40 / 3 = 13, so row 23, with the sides meeting
    // the frame at rows 19 and 27.
    const int32_t c = y + int32_t(2 * height / 3);
    canvas_draw_line(canvas, x, c, x + 4, c - 4);
    canvas_draw_line(canvas, x, c, x + 4, c + 4);
    canvas_set_color(canvas, ColorWhite);
    // Erases the frame's border between the two sides, stopping one pixel short of each so that
    // their ends stay black.
    canvas_draw_line(canvas, x + 4, c - 3, x + 4, c + 3);
    canvas_set_color(canvas, ColorBlack);
}

namespace {

struct Offset {
    int8_t x, y;
};

// The tail of a text bubble, as offsets from its anchor point: a white box (and dot) opening the
// frame, one white line, then two black lines.
struct BubbleTail {
    Align horizontal, vertical;
    Offset box;
    uint8_t box_width, box_height;
    bool has_dot;
    Offset dot;
    // The white line is the open base of the tail. The two black sides start and finish at its
    // ends and meet at the tip, so black_a_to equals black_b_from.
    Offset white_from, white_to;
    Offset black_a_from, black_a_to;
    Offset black_b_from, black_b_to;
};

// One row per alignment pair, with no row for centre and centre: that pair draws a bubble without
// a tail. The dot appears just in the four rows whose tail sits mid-side. Line offsets at the
// right and bottom are shifted by -1 because the anchor lies one pixel past the frame's border
// there.
constexpr BubbleTail kBubbleTails[] = {
    {AlignLeft, AlignTop, {-2, 1}, 2, 2, false, {}, {0, 4}, {0, 0}, {0, 0}, {-4, 0}, {-4, 0}, {0, 4}},
    {AlignLeft, AlignCenter, {-2, -2}, 2, 5, true, {-3, 0}, {0, 4}, {0, -4}, {0, -4}, {-4, 0}, {-4, 0}, {0, 4}},
    {AlignLeft, AlignBottom, {-2, -3}, 2, 2, false, {}, {0, -1}, {0, -5}, {0, -5}, {-4, -1}, {-4, -1}, {0, -1}},
    {AlignRight, AlignTop, {0, 1}, 2, 2, false, {}, {-1, 4}, {-1, 0}, {-1, 0}, {3, 0}, {3, 0}, {-1, 4}},
    {AlignRight, AlignCenter, {0, -2}, 2, 5, true, {2, 0}, {-1, 4}, {-1, -4}, {-1, -4}, {3, 0}, {3, 0}, {-1, 4}},
    {AlignRight, AlignBottom, {0, -3}, 2, 2, false, {}, {-1, -1}, {-1, -5}, {-1, -5}, {3, -1}, {3, -1}, {-1, -1}},
    {AlignCenter, AlignTop, {-2, -2}, 5, 2, true, {0, -3}, {4, 0}, {-4, 0}, {-4, 0}, {0, -4}, {0, -4}, {4, 0}},
    {AlignCenter, AlignBottom, {-2, 0}, 5, 2, true, {0, 2}, {4, -1}, {-4, -1}, {-4, -1}, {0, 3}, {0, 3}, {4, -1}},
};

void draw_line(Canvas* canvas, int32_t x, int32_t y, Offset from, Offset to) {
    canvas_draw_line(canvas, x + from.x, y + from.y, x + to.x, y + to.y);
}

} // namespace

void elements_bubble_str(Canvas* canvas, int32_t x, int32_t y, const char* text, Align horizontal, Align vertical) {
    zarn_check(canvas);
    zarn_check(text);
    const int32_t fh = int32_t(canvas_current_font_height(canvas));
    const ElementsTextMetrics metrics = elements_text_metrics(canvas, text);
    const int32_t tw = int32_t(metrics.width);
    // Text 40 wide on two lines of an 11-pixel font gives tw = 40 and lh = 22, so a frame of 48 by
    // 26 with 4 pixels of margin on the left and right.
    const int32_t lh = int32_t(metrics.lines) * fh;

    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, x + 1, y + 1, size_t(tw + 6), size_t(lh + 2));
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_rframe(canvas, x, y, size_t(tw + 8), size_t(lh + 4), 1);
    elements_multiline_text(canvas, x + 4, y + fh - 1, text);

    // The tail hangs at the left edge, the right edge or the middle, and at the top, the middle or
    // the bottom.
    const int32_t ax = horizontal == AlignLeft ? x : horizontal == AlignRight ? x + tw + 8 : x + (tw + 7) / 2;
    const int32_t ay = vertical == AlignTop ? y : vertical == AlignBottom ? y + lh + 4 : y + (lh + 3) / 2;
    for(const BubbleTail& tail : kBubbleTails) {
        if(tail.horizontal != horizontal || tail.vertical != vertical) continue;
        // White goes first to cut through the border drawn above; the black sides then restore the
        // pixels at both ends of the cut.
        canvas_set_color(canvas, ColorWhite);
        canvas_draw_box(canvas, ax + tail.box.x, ay + tail.box.y, tail.box_width, tail.box_height);
        if(tail.has_dot) canvas_draw_dot(canvas, ax + tail.dot.x, ay + tail.dot.y);
        draw_line(canvas, ax, ay, tail.white_from, tail.white_to);
        canvas_set_color(canvas, ColorBlack);
        draw_line(canvas, ax, ay, tail.black_a_from, tail.black_a_to);
        draw_line(canvas, ax, ay, tail.black_b_from, tail.black_b_to);
    }
}
