// Drawing elements with fixed geometry: scroll bars, progress bars, frames, bubbles and the soft-key
// buttons, checked pixel by pixel on the canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"
#include "gui_picture.h"
#include "tests/applications/services/gui/canvas/canvas_test_board.h"
#include "tests/support/fw_test.h"

namespace {

// A dotted scroll-bar track of `rows` rows (dots on even rows of the middle column) with the thumb
// covering rows first .. first + height - 1.
std::string track(int rows, int first, int height) {
    // Each row is three characters and a newline, to match a three-column window read with
    // gui_picture. For example track(12, 9, 3) has dots on rows 0, 2, 4, 6 and 8 and the thumb on
    // rows 9 to 11.
    std::string picture;
    for(int row = 0; row < rows; row++) {
        // The thumb wins over the dots where they meet. A height of 0 makes this false on every
        // row, so track(12, 0, 0) is the bare track expected for a total of 0.
        if(row >= first && row < first + height) {
            picture += "###\n";
        } else {
            picture += row % 2 == 0 ? ".#.\n" : "...\n";
        }
    }
    return picture;
}

std::string solid(int width, int rows) {
    std::string picture;
    for(int row = 0; row < rows; row++) picture += std::string(size_t(width), '#') + "\n";
    return picture;
}

TEST(ElementsScrollbar, ThumbFollowsPositionOverTheWholeFrameHeight) {
    struct Case {
        // The first thumb row is pos * 12 / total with the fraction dropped, the height 12 / total
        // dropped likewise but at least 1. Position 1 of 5 gives 2.4 for both, so row 2 and height
        // 2; position 23 of 24 gives 11.5, so one pixel on the last row, 11.
        size_t pos, total;
        int thumb_first, thumb_height;
    };
    // A 10x12 frame: the bar takes columns 7-9; each step is 12 / total rows, at least one row.
    const std::vector<Case> cases = {
        {0, 0, 0, 0},
        {0, 4, 0, 3},
        {3, 4, 9, 3},
        {2, 3, 8, 4},
        {1, 5, 2, 2},
        {5, 24, 2, 1},
        {23, 24, 11, 1},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        canvas_frame_set(canvas, 0, 0, 10, 12);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "pos " << c.pos << " of " << c.total);
            canvas_clear(canvas);
            // The bar clears what was under it.
            canvas_set_color(canvas, ColorBlack);
            canvas_draw_box(canvas, 0, 0, 10, 12);
            elements_scrollbar(canvas, c.pos, c.total);
            EXPECT_EQ(gui_picture(canvas, 7, 0, 3, 12), track(12, c.thumb_first, c.thumb_height));
            // Columns 0 to 6 must stay filled: the bar may clear no more than its own three
            // columns, or it would eat into content drawn beside it.
            EXPECT_EQ(gui_picture(canvas, 0, 0, 7, 12), solid(7, 12));
        }
    });
}

// With x 20 the bar fills columns 17 to 19, so x is the first column past it. Height 6 and total 2
// give a thumb of 3 rows, and position 1 starts it at row 3 + 3 = 6. The dots count from the bar's
// top, not the panel's, so here they fall on rows 3 and 5.
TEST(ElementsScrollbar, PlacedBarHasItsRightEdgeAtX) {
    gui_picture_with_canvas([](Canvas* canvas) {
        elements_scrollbar_pos(canvas, 20, 3, 6, 1, 2);
        // The window is one pixel larger than the bar on each side, so a bar that is shifted or
        // too large fails too.
        EXPECT_EQ(gui_picture(canvas, 16, 2, 5, 8),
            ".....\n"
            "..#..\n"
            ".....\n"
            "..#..\n"
            ".###.\n"
            ".###.\n"
            ".###.\n"
            ".....\n");
    });
}

TEST(ElementsProgressBar, FillIsRoundedHalfAwayFromZero) {
    // The fill counts the pixels between the two outline columns, so it is progress * (width - 2),
    // rounded. At width 12, 0.25 gives 2.5 and fills 3, and 0.05 gives 0.5 and fills 1, where
    // rounding half to even would give 2 and 0. At width 102, 0.999 gives 99.9 and fills all 100.
    struct Case {
        size_t width;
        float progress;
        int fill;
    };
    const std::vector<Case> cases = {
        {12, 0.0f, 0},
        {12, 1.0f, 10},
        {12, 0.25f, 3},
        {12, 0.05f, 1},
        {12, 0.04f, 0},
        {102, 0.5f, 50},
        {102, 0.999f, 100},
    };
    // Both kinds of bar follow the same fill rule and differ in height, so one table serves both.
    // The empty text keeps glyphs out of the row that is read.
    for(bool with_text : {false, true}) {
        gui_picture_with_canvas([&](Canvas* canvas) {
            for(const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << (with_text ? "with text, " : "") << "width " << c.width
                                                << " progress " << c.progress);
                canvas_clear(canvas);
                // The inside is cleared first.
                canvas_draw_box(canvas, 0, 0, 128, 20);
                canvas_set_color(canvas, ColorBlack);
                if(with_text) {
                    elements_progress_bar_with_text(canvas, 0, 0, c.width, c.progress, "");
                } else {
                    elements_progress_bar(canvas, 0, 0, c.width, c.progress);
                }
                // The row read is the middle one, 4 of rows 0 to 8 or 5 of rows 0 to 10, away from
                // the outline's top and bottom. The height is also the index of the first row
                // below the bar.
                const int row = with_text ? 5 : 4;
                const int height = with_text ? 11 : 9;
                // For width 12 and fill 3 this is "####.......#": the left outline pixel, three
                // filled, seven empty and the right outline pixel.
                std::string expected = "#" + std::string(size_t(c.fill), '#') +
                                       std::string(c.width - 2 - size_t(c.fill), '.') + "#\n";
                EXPECT_EQ(gui_picture(canvas, 0, row, int(c.width), 1), expected);
                // The bar is exactly its height: the row below it is left as it was.
                EXPECT_EQ(gui_picture(canvas, 1, height, 1, 1), "#\n");
            }
        });
    }
}

TEST(ElementsProgressBar, TextIsCentredInXorOverTheFill) {
    gui_picture_with_canvas([](Canvas* canvas) {
        const GuiFrame bar = gui_frame_of(canvas, [](Canvas* c) { elements_progress_bar_with_text(c, 4, 10, 100, 0.5f, ""); });
        // The anchor follows from the bar at (4, 10) with width 100: x is 4 + 100 / 2 = 54, and y
        // is two rows below the bar's top, 12.
        const GuiFrame text = gui_frame_of(canvas, [](Canvas* c) {
            canvas_set_font(c, FontSecondary);
            canvas_draw_str_aligned(c, 54, 12, AlignCenter, AlignTop, "50%");
        });
        const GuiFrame drawn =
            gui_frame_of(canvas, [](Canvas* c) { elements_progress_bar_with_text(c, 4, 10, 100, 0.5f, "50%"); });
        GuiFrame expected(bar.size());
        // A pixel set in both frames comes out clear, so the text shows as gaps over the filled
        // half and as ink over the empty half. Combining with OR would lose the part over the
        // fill.
        for(size_t i = 0; i < bar.size(); i++) expected[i] = bar[i] ^ text[i];
        EXPECT_TRUE(gui_frames_equal(expected, drawn));
    });
}

TEST(ElementsProgressBar, ProgressOutsideZeroToOneStopsTheSystem) {
    // NaN compares false with both bounds, so a check for "below 0 or above 1" would let it
    // through; only a check that the value lies inside the range rejects all three.
    for(float progress : {-0.01f, 1.01f, NAN}) {
        SCOPED_TRACE(progress);
        // EXPECT_DEATH runs the statement in a child process, so the stop does not end the test
        // run, and the empty pattern accepts whatever is written to stderr.
        EXPECT_DEATH(gui_picture_with_canvas([&](Canvas* canvas) { elements_progress_bar(canvas, 0, 0, 20, progress); }), "");
        EXPECT_DEATH(gui_picture_with_canvas([&](Canvas* canvas) {
            elements_progress_bar_with_text(canvas, 0, 0, 20, progress, "x");
        }),
            "");
    }
}

TEST(ElementsFrames, OutlinesAreDrawnLineByLine) {
    // The window x, y, width, height leaves blank pixels all round the shape, so an outline one
    // pixel too large fails as surely as one too small.
    struct Case {
        const char* name;
        std::function<void(Canvas*)> draw;
        int x, y, width, height;
        std::string picture;
    };
    // Both outlines reach one pixel past their nominal size. The 8 by 6 frame at (2, 1) has ink in
    // columns 2 to 10 and rows 1 to 7, its doubled right and bottom edges making the shadow; the
    // 10 by 7 bold one at (1, 1) covers columns 1 to 11 and rows 1 to 8.
    const std::vector<Case> cases = {
        {"frame with shadow", [](Canvas* c) { elements_frame(c, 2, 1, 8, 6); }, 0, 0, 12, 9,
            "............\n"
            "....#####...\n"
            "...#.....#..\n"
            "..#......##.\n"
            "..#......##.\n"
            "..#......##.\n"
            "...########.\n"
            "....######..\n"
            "............\n"},
        {"bold rounded frame clears its inside",
            [](Canvas* c) {
                // This box covers columns 3 to 9 and rows 3 to 6, across the hollow of the frame,
                // so its pixels would remain there if the element drew only the outline.
                canvas_draw_box(c, 3, 3, 7, 4);
                elements_bold_rounded_frame(c, 1, 1, 10, 7);
            },
            0, 0, 13, 10,
            ".............\n"
            "....#####....\n"
            "...#######...\n"
            "..###...###..\n"
            ".###.....###.\n"
            ".###.....###.\n"
            "..###...###..\n"
            "...#######...\n"
            "....#####....\n"
            ".............\n"},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The returned frame is not needed: the drawing stays in the canvas buffer, where
            // gui_picture reads it.
            gui_frame_of(canvas, c.draw);
            EXPECT_EQ(gui_picture(canvas, c.x, c.y, c.width, c.height), c.picture);
        }
    });
}

TEST(ElementsFrames, SlightlyRoundedShapesHaveRadiusOne) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // Each element is paired with the canvas call of the same place and size and a radius of
        // 1. Whole frames are compared, not a window, so pixels drawn elsewhere are noticed too.
        struct Case {
            std::function<void(Canvas*)> element, reference;
        };
        const std::vector<Case> cases = {
            {[](Canvas* c) { elements_slightly_rounded_frame(c, 3, 4, 20, 9); },
                [](Canvas* c) { canvas_draw_rframe(c, 3, 4, 20, 9, 1); }},
            {[](Canvas* c) { elements_slightly_rounded_box(c, 3, 4, 20, 9); },
                [](Canvas* c) { canvas_draw_rbox(c, 3, 4, 20, 9, 1); }},
        };
        for(const Case& c : cases) {
            EXPECT_TRUE(gui_frames_equal(gui_frame_of(canvas, c.reference), gui_frame_of(canvas, c.element)));
        }
    });
}

TEST(ElementsBubble, TailOpensTheLeftEdgeTwoThirdsDown) {
    // The tail's row comes from the height: 9 * 2 / 3 = 6. The window holds the tail's four
    // columns and column 4, where the left edge would be solid if the white line did not open it.
    gui_picture_with_canvas([](Canvas* canvas) {
        gui_frame_of(canvas, [](Canvas* c) { elements_bubble(c, 0, 0, 10, 9); });
        // c = 6: the tail's tip at (0, 6), its ends at (4, 2) and (4, 10); the white line opens the
        // frame's left edge from row 3 to row 9.
        EXPECT_EQ(gui_picture(canvas, 0, 2, 5, 10),
            "....#\n"
            "...#.\n"
            "..#..\n"
            ".#...\n"
            "#....\n"
            ".#...\n"
            "..#..\n"
            "...#.\n"
            "....#\n"
            ".....\n");
    });
}

TEST(ElementsBubble, TextBubbleTailIsPlacedByTheAlignmentPair) {
    // An empty text in FontSecondary: the bubble is 8 pixels wide and one font height plus 4 tall.
    struct Case {
        Align horizontal, vertical;
        // Anchor of the picture: 0 = x, 1 = right edge xr, 2 = middle xc; 0 = y, 1 = middle yc, 2 = bottom yb.
        int anchor_x, anchor_y;
        // The offsets dx and dy lead from the anchor to the window's top left pixel. For
        // AlignCenter with AlignBottom the window starts at (xc - 4, yb - 1), so the tail's tip,
        // column 4 of picture row 4, is at (xc, yb + 3).
        int dx, dy, width, height;
        std::string picture;
    };
    const std::vector<Case> cases = {
        {AlignLeft, AlignCenter, 0, 1, -4, -4, 5, 9,
            "....#\n"
            "...#.\n"
            "..#..\n"
            ".#...\n"
            "#....\n"
            ".#...\n"
            "..#..\n"
            "...#.\n"
            "....#\n"},
        {AlignRight, AlignTop, 1, 0, -1, 0, 5, 5,
            "#####\n"
            "...#.\n"
            "..#..\n"
            ".#...\n"
            "#....\n"},
        {AlignCenter, AlignBottom, 2, 2, -4, -1, 9, 5,
            "#.......#\n"
            ".#.....#.\n"
            "..#...#..\n"
            "...#.#...\n"
            "....#....\n"},
        {AlignLeft, AlignBottom, 0, 2, -4, -5, 5, 5,
            "....#\n"
            "...#.\n"
            "..#..\n"
            ".#...\n"
            "#####\n"},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        const int x = 20, y = 20;
        const int font_height = int(canvas_current_font_height(canvas));
        // The body takes columns 20 to 27, so xr = 28 is the column just past it, and xc = 20 + 7
        // / 2 = 23 by integer division, the left one of the two middle columns.
        const int anchors_x[] = {x, x + 8, x + 7 / 2};
        // The middle row is found the same way, as (height - 1) / 2 with a height of font_height +
        // 4. A font height of 11 gives 15 rows, with yc at 27 and yb at 35, the first row below
        // the body.
        const int anchors_y[] = {y, y + (font_height + 3) / 2, y + font_height + 4};
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "alignment " << c.horizontal << "/" << c.vertical);
            gui_frame_of(canvas, [&](Canvas* cv) { elements_bubble_str(cv, x, y, "", c.horizontal, c.vertical); });
            EXPECT_EQ(gui_picture(canvas, anchors_x[c.anchor_x] + c.dx, anchors_y[c.anchor_y] + c.dy, c.width, c.height),
                c.picture);
        }
    });
}

TEST(ElementsButtons, LeftButtonWithoutTextShowsItsIconInverted) {
    gui_picture_with_canvas([](Canvas* canvas) {
        gui_frame_of(canvas, [](Canvas* c) { elements_button_left(c, ""); });
        // Body 13 x 12 at the bottom, three slanted edge lines, the arrow cut out at (3, 54).
        EXPECT_EQ(gui_picture(canvas, 0, 51, 17, 13),
            ".................\n"
            "##############...\n"
            "###############..\n"
            "######.#########.\n"
            "#####..#########.\n"
            "####...#########.\n"
            "###....#########.\n"
            "####...#########.\n"
            "#####..#########.\n"
            "######.#########.\n"
            "################.\n"
            "################.\n"
            "################.\n");
        // Counting over the whole panel finds ink outside the window above: 156 for the body, 33
        // for the edge lines, less 16 for the arrow, is 173.
        EXPECT_EQ(canvas_test_pixels(canvas).size(), size_t(13 * 12 + 12 + 11 + 10 - 16));
    });
}

using Pixels = std::set<std::pair<int, int>>;

// Draws, then collects the set pixels in panel coordinates: canvas_test_pixels indexes the buffer
// directly, so the canvas frame in force shifts the result. Callers build their expected sets in
// panel coordinates for this reason.
Pixels ink(Canvas* canvas, const std::function<void(Canvas*)>& draw) {
    gui_frame_of(canvas, draw);
    return canvas_test_pixels(canvas);
}

TEST(ElementsButtons, BodyEdgesIconAndTextSitWhereTheirLayoutPutsThem) {
    // The layouts are functions because the text width is known only once the canvas has measured
    // it. For "center" with tw 20 the body is 32 wide at x 48, the icon is at x 49 and the text at
    // x 59.
    struct Case {
        const char* name;
        void (*draw)(Canvas*, const char*);
        const Icon* icon;
        bool top;
        // From the text width tw: body x and width, icon and text positions (y relative to the
        // frame's bottom for bottom buttons, to its top for top buttons).
        std::function<int(int tw)> body_x, body_width;
        std::function<std::pair<int, int>(int tw)> icon_at, text_at;
        // Slanted edges: -1 on the left of the body, +1 on the right.
        std::vector<int> edges;
    };
    const std::vector<Case> cases = {
        {"left", elements_button_left, &I_ButtonLeft_4x7, false, [](int) { return 0; },
            [](int tw) { return tw + 13; }, [](int) { return std::pair{3, -10}; },
            [](int) { return std::pair{10, -3}; }, {1}},
        {"right", elements_button_right, &I_ButtonRight_4x7, false, [](int tw) { return 128 - (tw + 13); },
            [](int tw) { return tw + 13; }, [](int) { return std::pair{121, -10}; },
            [](int tw) { return std::pair{128 - (tw + 13) + 3, -3}; }, {-1}},
        {"center", elements_button_center, &I_ButtonCenter_7x7, false, [](int tw) { return (128 - (tw + 12)) / 2; },
            [](int tw) { return tw + 12; }, [](int tw) { return std::pair{(128 - (tw + 12)) / 2 + 1, -10}; },
            [](int tw) { return std::pair{(128 - (tw + 12)) / 2 + 11, -3}; }, {-1, 1}},
        {"up", elements_button_up, &I_ButtonUp_7x4, true, [](int) { return 0; }, [](int tw) { return tw + 16; },
            [](int) { return std::pair{3, 5}; }, [](int) { return std::pair{13, 9}; }, {1}},
        {"down", elements_button_down, &I_ButtonDown_7x4, true, [](int tw) { return 128 - (tw + 16); },
            [](int tw) { return tw + 16; }, [](int) { return std::pair{118, 4}; },
            [](int tw) { return std::pair{128 - (tw + 16) + 3, 9}; }, {-1}},
    };
    struct Frame {
        int offset_y, height;
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        // The second frame also ends at row 13 + 51 = 64, so bottom buttons stay on panel rows 52
        // to 63, while top buttons move to rows 13 to 24. A button placed by the panel's height
        // instead of the frame's would fail here.
        for(const Frame frame : {Frame{0, 64}, Frame{13, 51}}) {
            for(const Case& c : cases) {
                for(const char* text : {"", "Ok", "Back"}) {
                    SCOPED_TRACE(testing::Message() << c.name << " \"" << text << "\" frame at " << frame.offset_y);
                    canvas_frame_set(canvas, 0, frame.offset_y, 128, size_t(frame.height));
                    const int tw = canvas_string_width(canvas, text);
                    const int bx = c.body_x(tw), bw = c.body_width(tw);
                    const int top = frame.offset_y + (c.top ? 0 : frame.height - 12);
                    const auto [icon_x, icon_y] = c.icon_at(tw);
                    const auto [text_x, text_y] = c.text_at(tw);
                    // Drawing calls take rows within the frame while the expected set holds panel
                    // rows, so base leaves offset_y out and top includes it. In the second frame
                    // the left icon's -10 means frame row 41, which is panel row 54.
                    const int base = c.top ? 0 : frame.height;
                    const Pixels icon_ink = ink(canvas, [&](Canvas* cv) { canvas_draw_icon(cv, icon_x, base + icon_y, c.icon); });
                    const Pixels text_ink = ink(canvas, [&](Canvas* cv) { canvas_draw_str(cv, text_x, base + text_y, text); });

                    Pixels expected;
                    for(int y = top; y < top + 12; y++) {
                        for(int x = bx; x < bx + bw; x++) {
                            // The label is cut out of the solid body, so the ink of icon and text,
                            // each drawn alone beforehand, is what the body must lack.
                            if(!icon_ink.count({x, y}) && !text_ink.count({x, y})) expected.insert({x, y});
                        }
                    }
                    for(int side : c.edges) {
                        for(int k = 0; k < 3; k++) {
                            // Here k counts outwards from the body: columns bx + bw to bx + bw + 2
                            // on the right, bx - 1 down to bx - 3 on the left.
                            const int x = side > 0 ? bx + bw + k : bx - 1 - k;
                            // Each line is one pixel shorter at the end away from the frame's edge.
                            for(int y = top; y < top + 12; y++) {
                                const bool kept = c.top ? y <= top + 11 - k : y >= top + k;
                                if(kept && x >= 0 && x < 128) expected.insert({x, y});
                            }
                        }
                    }
                    EXPECT_EQ(ink(canvas, [&](Canvas* cv) { c.draw(cv, text); }), expected);
                    canvas_frame_set(canvas, 0, 0, 128, 64);
                }
            }
        }
    });
}

TEST(ElementsButtons, ColoursAreRestoredAfterTheInvertedLabel) {
    gui_picture_with_canvas([](Canvas* canvas) {
        gui_frame_of(canvas, [](Canvas* c) {
            elements_button_right(c, "Go");
            // The dot takes whatever colour the button leaves behind. If the colour used for the
            // label were still set, the dot would be white and pixel (0, 0) would stay clear.
            canvas_draw_dot(c, 0, 0);
        });
        EXPECT_TRUE(canvas_test_pixel(canvas, 0, 0));
        gui_frame_of(canvas, [](Canvas* c) {
            canvas_draw_box(c, 0, 0, 128, 64);
            // With white set on a black panel, the button must invert the colour it was given; one
            // that assumed black would merge its body into the background.
            canvas_set_color(c, ColorWhite);
            elements_button_left(c, "Go");
            canvas_draw_dot(c, 127, 0);
        });
        // A white button on black: the body is white, its arrow black, and the colour stays white.
        EXPECT_FALSE(canvas_test_pixel(canvas, 127, 0));
        // Pixel (0, 63) is the body's bottom left corner, and (6, 54) is the topmost pixel of the
        // arrow, the gap in the picture of the left button without text.
        EXPECT_FALSE(canvas_test_pixel(canvas, 0, 63));
        EXPECT_TRUE(canvas_test_pixel(canvas, 6, 54));
    });
}

} // namespace
