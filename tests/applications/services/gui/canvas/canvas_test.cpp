// Canvas state and drawing: orientation and frame, text alignment and fonts, colours, triangles,
// commit callbacks and the fatal checks on invalid values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "assets/assets_fonts.h"
#include "canvas_test_board.h"
#include "tests/support/fw_test.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

class CanvasTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        canvas_test_display();
    }
    // Runs `body` on a firmware thread with a fresh canvas.
    static void with_canvas(const std::function<void(Canvas*)>& body) {
        fw_test_run([&] {
            Canvas* canvas = canvas_init();
            // A failed ASSERT in `body` ends the body alone, and the canvas is still freed
            // afterwards.
            body(canvas);
            canvas_free(canvas);
        });
    }
};

struct Box {
    // The limits start inside out, so the first inked pixel replaces all four. On a blank canvas
    // they stay at 1000 and -1, which no panel coordinate can reach.
    int min_x = 1000, max_x = -1, min_y = 1000, max_y = -1;
};

// Works on panel pixels and includes both edges, so the width of the ink is max_x - min_x + 1.
Box ink_box(Canvas* canvas) {
    Box box;
    for(const auto& [x, y] : canvas_test_pixels(canvas)) {
        box.min_x = std::min(box.min_x, x);
        box.max_x = std::max(box.max_x, x);
        box.min_y = std::min(box.min_y, y);
        box.max_y = std::max(box.max_y, y);
    }
    return box;
}

TEST_F(CanvasTest, OrientationSwapsTheFrameOnlyBetweenHorizontalAndVertical) {
    with_canvas([](Canvas* canvas) {
        struct Step {
            CanvasOrientation orientation;
            size_t width, height;
        };
        // The steps share one canvas and depend on their order. The first turn to vertical swaps
        // 128 x 51 into 51 x 128, and going on to its flip leaves that alone. Returning to
        // horizontal swaps back, and setting the same orientation twice changes nothing.
        canvas_frame_set(canvas, 0, 13, 128, 51);
        for(const Step& step : {Step{CanvasOrientationVertical, 51, 128}, Step{CanvasOrientationVerticalFlip, 51, 128},
                Step{CanvasOrientationHorizontal, 128, 51}, Step{CanvasOrientationHorizontalFlip, 128, 51},
                Step{CanvasOrientationHorizontalFlip, 128, 51}, Step{CanvasOrientationHorizontal, 128, 51}}) {
            canvas_set_orientation(canvas, step.orientation);
            EXPECT_EQ(canvas_get_orientation(canvas), step.orientation);
            EXPECT_EQ(canvas_width(canvas), step.width);
            EXPECT_EQ(canvas_height(canvas), step.height);
        }
    });
}

// With (x, y) in the drawing, the horizontal flip lands on (127 - x, 63 - y), vertical on (y, 63 -
// x) and the vertical flip on (127 - y, x). The second dot at (3, 0) shows the direction of the x
// axis: in vertical it goes to (0, 60), so x runs up the panel.
TEST_F(CanvasTest, OrientationRotatesTheDrawingOnThePanel) {
    struct Case {
        CanvasOrientation orientation;
        Pixels expected;
    };
    // A dot at (0, 0) and one at (3, 0) of the drawing.
    const std::vector<Case> cases = {
        {CanvasOrientationHorizontal, {{0, 0}, {3, 0}}},
        {CanvasOrientationHorizontalFlip, {{127, 63}, {124, 63}}},
        {CanvasOrientationVertical, {{0, 63}, {0, 60}}},
        {CanvasOrientationVerticalFlip, {{127, 0}, {127, 3}}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.orientation));
        with_canvas([&](Canvas* canvas) {
            canvas_set_orientation(canvas, c.orientation);
            canvas_draw_dot(canvas, 0, 0);
            canvas_draw_dot(canvas, 3, 0);
            EXPECT_EQ(canvas_test_pixels(canvas), c.expected);
            // The buffer always covers the 128 x 64 panel at one bit per pixel, whichever way the
            // drawing is turned.
            EXPECT_EQ(canvas_get_buffer_size(canvas), 1024u);
        });
    }
}

TEST_F(CanvasTest, FrameMovesTheOriginWithoutClipping) {
    with_canvas([](Canvas* canvas) {
        // Only the offset of the frame matters to drawing. The box at x = 6 lies outside the 5 x 5
        // frame and still lands on (16, 20) and (17, 20).
        canvas_frame_set(canvas, 10, 20, 5, 5);
        canvas_draw_dot(canvas, 1, 1);
        canvas_draw_box(canvas, 6, 0, 2, 1);
        // Negative coordinates may reach back out of the frame: this dot lands on the panel's (0,
        // 0). The next one would fall on column -1 and is dropped.
        canvas_draw_dot(canvas, -10, -20);
        canvas_draw_dot(canvas, -11, -20);
        EXPECT_EQ(canvas_test_pixels(canvas), (Pixels{{11, 21}, {16, 20}, {17, 20}, {0, 0}}));
        // A reset also wipes what has been drawn, not only the frame.
        canvas_reset(canvas);
        EXPECT_TRUE(canvas_test_pixels(canvas).empty());
    });
}

TEST_F(CanvasTest, AlignedTextLandsWhereItsAlignmentSays) {
    struct Case {
        Align horizontal, vertical;
        // Expected ink rows, and the columns the text's advance spans (x0 .. x0 + width - 1).
        int top, bottom;
        int x0;
    };
    // "HH" in the primary font: capitals 8 rows high, no descender; anchor (64, 20).
    with_canvas([](Canvas* canvas) {
        canvas_set_font(canvas, FontPrimary);
        // Measured after the font is chosen, since the width depends on it. The expected left
        // edges are worked out from it, so the test holds no fixed glyph widths.
        const int width = canvas_string_width(canvas, "HH");
        ASSERT_GT(width, 8);
        // The anchor row 20 is the first ink row for top alignment and the row just below the ink
        // for bottom alignment, hence 20 to 27 and 12 to 19. Centring moves the 8 rows up by half,
        // to 16 to 23. Horizontally the start moves left by the whole width or by half of it.
        for(const Case& c : {Case{AlignLeft, AlignTop, 20, 27, 64}, Case{AlignRight, AlignBottom, 12, 19, 64 - width},
                Case{AlignCenter, AlignCenter, 16, 23, 64 - width / 2}, Case{AlignLeft, AlignBottom, 12, 19, 64}}) {
            SCOPED_TRACE(testing::Message() << int(c.horizontal) << "/" << int(c.vertical));
            canvas_clear(canvas);
            canvas_draw_str_aligned(canvas, 64, 20, c.horizontal, c.vertical, "HH");
            const Box box = ink_box(canvas);
            EXPECT_EQ(box.min_y, c.top);
            EXPECT_EQ(box.max_y, c.bottom);
            // The ink must stay within the text's advance, and it may begin at most one column in,
            // which allows for the gap in front of the first letter.
            EXPECT_GE(box.min_x, c.x0);
            EXPECT_LT(box.max_x, c.x0 + width);
            EXPECT_LE(box.min_x, c.x0 + 1);
        }

        canvas_clear(canvas);
        canvas_frame_set(canvas, 0, 13, 128, 51);
        canvas_draw_str_aligned(canvas, 0, 0, AlignLeft, AlignTop, "HH");
        EXPECT_EQ(ink_box(canvas).min_y, 13) << "the frame origin applies to aligned text";
    });
}

TEST_F(CanvasTest, NullTextDrawsNothing) {
    with_canvas([](Canvas* canvas) {
        canvas_draw_str(canvas, 10, 10, nullptr);
        canvas_draw_str_aligned(canvas, 10, 10, AlignCenter, AlignCenter, nullptr);
        // A null string counts as empty text with width 0, so callers may pass one without a
        // check.
        EXPECT_EQ(canvas_string_width(canvas, nullptr), 0);
        EXPECT_TRUE(canvas_test_pixels(canvas).empty());
    });
}

TEST_F(CanvasTest, TextInEveryFontAndDirection) {
    struct Case {
        CanvasDirection direction;
        int x, y;
    };
    // Origins leave room for the text along its direction. Ink stands on the "up" side of the
    // baseline, apart from descenders (at most 3 rows here).
    const std::vector<Case> cases = {
        {CanvasDirectionLeftToRight, 2, 40},
        {CanvasDirectionTopToBottom, 40, 1},
        {CanvasDirectionRightToLeft, 125, 20},
        {CanvasDirectionBottomToTop, 40, 62},
    };
    // All fonts and directions share one canvas, so each round clears it and sets font and
    // direction again before drawing.
    with_canvas([&](Canvas* canvas) {
        for(Font font : {FontPrimary, FontSecondary, FontKeyboard, FontBigNumbers}) {
            for(const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "font " << int(font) << " direction " << int(c.direction));
                canvas_clear(canvas);
                canvas_set_font(canvas, font);
                canvas_set_font_direction(canvas, c.direction);
                canvas_draw_str(canvas, c.x, c.y, "12:34");
                // The direction stays set after a draw, so it is put back before the text is
                // measured; the width then refers to the plain left to right form.
                canvas_set_font_direction(canvas, CanvasDirectionLeftToRight);
                const Box box = ink_box(canvas);
                const int width = canvas_string_width(canvas, "12:34");
                const bool along_x =
                    c.direction == CanvasDirectionLeftToRight || c.direction == CanvasDirectionRightToLeft;
                // The text runs along x in two directions and along y in the other two, so its
                // length is taken from the matching side of the box.
                const int extent = along_x ? box.max_x - box.min_x + 1 : box.max_y - box.min_y + 1;
                // Gaps around the glyphs make the ink shorter than the advance, so it may be less
                // than the measured width but not more. The lower limit catches text that was
                // largely cut off.
                EXPECT_GT(extent, width / 2);
                EXPECT_LE(extent, width);
                switch(c.direction) {
                // Up points to smaller y here, so ink must appear above the baseline and may reach
                // no further than two rows past it.
                case CanvasDirectionLeftToRight:
                    EXPECT_GE(box.min_x, c.x);
                    EXPECT_LT(box.min_y, c.y);
                    EXPECT_LE(box.max_y, c.y + 2);
                    break;
                // Turned a quarter clockwise, the text's upper side faces larger x, so the
                // allowance for descenders lies to the left of the origin.
                case CanvasDirectionTopToBottom:
                    EXPECT_GE(box.min_y, c.y);
                    EXPECT_GT(box.max_x, c.x);
                    EXPECT_GE(box.min_x, c.x - 2);
                    break;
                // Upside down: the text runs towards smaller x from its origin, and the glyphs
                // stand towards larger y.
                case CanvasDirectionRightToLeft:
                    EXPECT_LE(box.max_x, c.x);
                    EXPECT_GT(box.max_y, c.y);
                    EXPECT_GE(box.min_y, c.y - 2);
                    break;
                // Turned a quarter the other way, the text runs towards smaller y with its upper
                // side facing smaller x.
                case CanvasDirectionBottomToTop:
                    EXPECT_LE(box.max_y, c.y);
                    EXPECT_LT(box.min_x, c.x);
                    EXPECT_LE(box.max_x, c.x + 2);
                    break;
                }
            }
        }
    });
}

TEST_F(CanvasTest, FontHeightsAndParameters) {
    with_canvas([](Canvas* canvas) {
        struct Case {
            Font font;
            size_t height;
            CanvasFontParameters params;
        };
        for(const Case& c : {Case{FontPrimary, 11, {12, 11, 8, 2}}, Case{FontSecondary, 11, {11, 9, 7, 2}},
                Case{FontKeyboard, 10, {11, 9, 7, 2}}, Case{FontBigNumbers, 20, {18, 16, 15, 0}}}) {
            SCOPED_TRACE(int(c.font));
            canvas_set_font(canvas, c.font);
            // The line height reported for the current font is separate from the parameter table,
            // which is looked up by font number below.
            EXPECT_EQ(canvas_current_font_height(canvas), c.height);
            const CanvasFontParameters* params = canvas_get_font_params(canvas, c.font);
            EXPECT_EQ(params->leading_default, c.params.leading_default);
            EXPECT_EQ(params->leading_min, c.params.leading_min);
            EXPECT_EQ(params->height, c.params.height);
            EXPECT_EQ(params->descender, c.params.descender);
        }
        // A custom font replaces the current one for measuring as well as for drawing. Its glyphs
        // are all 5 wide here, so the 25 digits take 25 * 5 = 125 columns.
        canvas_set_custom_u8g2_font(canvas, u8g2_font_spleen5x8_mr);
        EXPECT_EQ(canvas_current_font_height(canvas), 8u);
        EXPECT_EQ(canvas_glyph_width(canvas, 'W'), 5u);
        EXPECT_EQ(canvas_string_width(canvas, "0123456789012345678901234"), 125);
    });
}

TEST_F(CanvasTest, ColoursAndTheirInversion) {
    with_canvas([](Canvas* canvas) {
        canvas_draw_box(canvas, 0, 0, 4, 1);
        canvas_set_color(canvas, ColorXOR);
        // Overlaps the black box in columns 2 and 3, which turn off, while 4 and 5 turn on. This
        // leaves ink at 0, 1, 4 and 5.
        canvas_draw_box(canvas, 2, 0, 4, 1);
        // After this first inversion from XOR, a dot on the inked pixel 0 clears it. After the
        // second, a dot on the blank pixel 7 leaves ink.
        canvas_invert_color(canvas);
        canvas_draw_dot(canvas, 0, 0);
        canvas_invert_color(canvas);
        canvas_draw_dot(canvas, 7, 0);
        // A colour outside the known values is not fatal, unlike a font or orientation out of
        // range; the dot still leaves ink.
        canvas_set_color(canvas, Color(9));
        canvas_draw_dot(canvas, 9, 0);
        EXPECT_EQ(canvas_test_pixels(canvas), (Pixels{{1, 0}, {4, 0}, {5, 0}, {7, 0}, {9, 0}}));
    });
}

// The base is centred on the given point and the tip lies height - 1 pixels away in the direction
// named. Pointing right, the base fills rows 8 to 12 of column 10, column 11 has rows 9 and 11,
// and the tip is (12, 10). Row 10 of column 11 stays blank, because only the outline is drawn. An
// unknown direction draws nothing.
TEST_F(CanvasTest, TrianglesPointTheirWay) {
    struct Case {
        CanvasDirection direction;
        Pixels expected;
    };
    // Base 5, height 3, at (10, 10).
    const std::vector<Case> cases = {
        {CanvasDirectionLeftToRight, {{10, 8}, {10, 9}, {10, 10}, {10, 11}, {10, 12}, {11, 9}, {12, 10}, {11, 11}}},
        {CanvasDirectionTopToBottom, {{8, 10}, {9, 10}, {10, 10}, {11, 10}, {12, 10}, {9, 11}, {10, 12}, {11, 11}}},
        {CanvasDirectionRightToLeft, {{10, 8}, {10, 9}, {10, 10}, {10, 11}, {10, 12}, {9, 9}, {8, 10}, {9, 11}}},
        {CanvasDirectionBottomToTop, {{8, 10}, {9, 10}, {10, 10}, {11, 10}, {12, 10}, {9, 9}, {10, 8}, {11, 9}}},
        {CanvasDirection(7), {}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.direction));
        with_canvas([&](Canvas* canvas) {
            canvas_draw_triangle(canvas, 10, 10, 5, 3, c.direction);
            EXPECT_EQ(canvas_test_pixels(canvas), c.expected);
        });
    }
}

// Both listeners write to the same log, so its order is the order in which the canvas called them.
struct Calls {
    std::vector<std::string> log;
    uint8_t* buffer = nullptr;
};

void first_listener(uint8_t* data, size_t size, CanvasOrientation orientation, void* context) {
    auto* calls = static_cast<Calls*>(context);
    // Keeps the pointer itself so that the test can compare it with the canvas's buffer.
    calls->buffer = data;
    calls->log.push_back("first " + std::to_string(size) + " " + std::to_string(int(orientation)));
}

void second_listener(uint8_t* data, size_t size, CanvasOrientation orientation, void* context) {
    static_cast<Calls*>(context)->log.push_back("second " + std::to_string(size));
}

TEST_F(CanvasTest, CommitCallsEveryListenerInOrder) {
    with_canvas([](Canvas* canvas) {
        Calls calls;
        canvas_add_framebuffer_callback(canvas, first_listener, &calls);
        canvas_add_framebuffer_callback(canvas, second_listener, &calls);
        // Set after the listeners are added, so the orientation they receive is the one in force
        // at the commit.
        canvas_set_orientation(canvas, CanvasOrientationVertical);
        canvas_commit(canvas);
        // The listener added first is called first. The 2 is the number of
        // CanvasOrientationVertical.
        EXPECT_EQ(calls.log, (std::vector<std::string>{"first 1024 2", "second 1024"}));
        // Listeners get the canvas's own buffer and not a copy, so one that keeps the contents has
        // to copy them.
        EXPECT_EQ(calls.buffer, canvas_get_buffer(canvas));

        canvas_remove_framebuffer_callback(canvas, first_listener, &calls);
        // Cleared so that the log holds the second commit alone, which must reach only the
        // listener still registered.
        calls.log.clear();
        canvas_commit(canvas);
        EXPECT_EQ(calls.log, (std::vector<std::string>{"second 1024"}));
        // Taken out before `calls` goes out of scope, since the canvas holds a plain pointer to
        // it.
        canvas_remove_framebuffer_callback(canvas, second_listener, &calls);
    });
}

TEST_F(CanvasTest, ContractViolationsStopTheSystem) {
    // Each misuse is kept as a function, so building the table does nothing; the fatal call
    // happens only when the death test runs it.
    struct Case {
        const char* name;
        std::function<void(Canvas*)> misuse;
    };
    // The lambdas below capture only what they are given as arguments, so the context they
    // register needs static storage.
    static Calls calls;
    const std::vector<Case> cases = {
        {"font out of range", [](Canvas* c) { canvas_set_font(c, FontTotalNumber); }},
        {"font parameters out of range", [](Canvas* c) { canvas_get_font_params(c, FontTotalNumber); }},
        {"orientation out of range", [](Canvas* c) { canvas_set_orientation(c, CanvasOrientation(4)); }},
        {"horizontal alignment", [](Canvas* c) { canvas_draw_str_aligned(c, 0, 0, AlignTop, AlignTop, "x"); }},
        {"vertical alignment", [](Canvas* c) { canvas_draw_str_aligned(c, 0, 0, AlignLeft, AlignRight, "x"); }},
        {"listener added twice",
            [](Canvas* c) {
                // Adding is refused when both function and context match an entry already present.
                canvas_add_framebuffer_callback(c, first_listener, &calls);
                canvas_add_framebuffer_callback(c, first_listener, &calls);
            }},
        {"listener never added", [](Canvas* c) { canvas_remove_framebuffer_callback(c, first_listener, &calls); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The canvas is created, misused and lost inside the death test's child process, so no
        // listener or state from one case reaches the next.
        EXPECT_DEATH(with_canvas(c.misuse), "");
    }
}

} // namespace
