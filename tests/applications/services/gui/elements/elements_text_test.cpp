// Text drawing elements: lines split at newlines, wrapping with hyphens and "...", fitting to a
// width and scrolling a long line, each compared with the lines drawn directly where they belong.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "gui_picture.h"
#include "zarn/core/zarn_string.h"

namespace {

// The monospaced font: every glyph 6 pixels wide, lines 10 pixels apart.
constexpr int kMonoGlyph = 6;
constexpr int kMonoHeight = 10;

// Selects the monospaced font and pins the metrics the worked numbers below rest on; a narrow and
// a wide letter must measure the same. The helper returns void because the ASSERT macros need
// that, and a failed one leaves only this helper, so the calling test still runs on. Draw
// callbacks in the tests select the font again, so their pictures don't depend on what is left
// selected here.
void use_mono_font(Canvas* canvas) {
    canvas_set_font(canvas, FontKeyboard);
    ASSERT_EQ(canvas_string_width(canvas, "x"), kMonoGlyph);
    ASSERT_EQ(canvas_string_width(canvas, "W"), kMonoGlyph);
    ASSERT_EQ(canvas_current_font_height(canvas), size_t(kMonoHeight));
}

// One expected line of text. The point is an anchor, not a corner: lines_frame reads x and y
// through the alignment it is given, so the same numbers place a line differently under another
// alignment.
struct Line {
    int x, y;
    std::string text;
};

// The lines drawn one by one with the given alignment.
GuiFrame lines_frame(Canvas* canvas, Font font, Align horizontal, Align vertical, const std::vector<Line>& lines) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        // Selected inside the callback, so that the reference picture has the requested font
        // whatever font was used for measuring before.
        canvas_set_font(c, font);
        for(const Line& line : lines) canvas_draw_str_aligned(c, line.x, line.y, horizontal, vertical, line.text.c_str());
    });
}

// Derives the expected lines from the font height and draws them singly, then compares the whole
// picture, so a line too many fails just as a line too few does. The eight-line text is longer
// than any case can show, which means the row limit ends the drawing and not the end of the text.
TEST(ElementsMultilineText, StopsOnceTheNextBaselinePassesRow63) {
    struct Case {
        int y;
        int lines_drawn;
    };
    const std::vector<Case> cases = {{0, 6}, {10, 5}, {52, 2}, {53, 1}, {63, 1}};
    gui_picture_with_canvas([&](Canvas* canvas) {
        // Neither this measurement nor the element's draw callback selects a font, while the
        // reference uses the secondary one. The comparison therefore also needs the canvas to
        // arrive with the secondary font current.
        const int font_height = int(canvas_current_font_height(canvas));
        ASSERT_EQ(font_height, 11);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "from y " << c.y);
            std::vector<Line> expected;
            for(int i = 0; i < c.lines_drawn; i++) expected.push_back({2, c.y + i * font_height, "line" + std::to_string(i)});
            const GuiFrame drawn = gui_frame_of(canvas, [&](Canvas* cv) {
                elements_multiline_text(cv, 2, c.y, "line0\nline1\nline2\nline3\nline4\nline5\nline6\nline7");
            });
            EXPECT_TRUE(gui_frames_equal(lines_frame(canvas, FontSecondary, AlignLeft, AlignBottom, expected), drawn));
        }
    });
}

TEST(ElementsMultilineText, FramedTextSitsInAFrameSizedByItsWidestLine) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // The black box covers columns 12 to 51 and rows 22 to 41, wholly inside the frame that is
        // drawn over it. Any part of it the element failed to clear would show up as extra ink in
        // the picture.
        const GuiFrame drawn = gui_frame_of(canvas, [](Canvas* c) {
            // The box under the text is cleared.
            canvas_draw_box(c, 12, 22, 40, 20);
            elements_multiline_text_framed(c, 10, 30, "short\na longer line");
        });
        // The frame with its shadow from (10, 30 - font height) around both lines, 8 wider than the
        // widest; the lines from x 14 on baselines 29 and 29 + font height.
        EXPECT_EQ(gui_ink(drawn),
            "at 10,19\n"
            "..########################################################..\n"
            ".#........................................................#.\n"
            "#.........................................................##\n"
            "#......##.................................................##\n"
            "#.......#..............#..................................##\n"
            "#....##.###...##..#.#.###.................................##\n"
            "#...#...#..#.#..#..##..#..................................##\n"
            "#....#..#..#.#..#..#...#..................................##\n"
            "#.....#.#..#.#..#..#...#..................................##\n"
            "#...###.##.##.##..###...##................................##\n"
            "#.........................................................##\n"
            "#.........................................................##\n"
            "#.........................................................##\n"
            "#.........................................................##\n"
            "#.........##...........................##...#.............##\n"
            "#..........#............................#.................##\n"
            "#...##.....#...##..###...###..##.#.#....#..##.###...##....##\n"
            "#.....#....#..#..#.#..#.#.#..#.#..##....#...#.#..#.#.#....##\n"
            "#....##....#..#..#.#..#.#.#..##...#.....#...#.#..#.##.....##\n"
            "#...#.#....#..#..#.#..#..#...#....#.....#...#.#..#.#......##\n"
            "#...###...###..##..##.##.##...##.###...###..#.##.##.##....##\n"
            "#.......................#..#..............................##\n"
            "#.......................###...............................##\n"
            "#.........................................................##\n"
            "#.........................................................##\n"
            ".###########################################################\n"
            "..#########################################################.\n");
    });
}

// The text stays whole while its width is no more than the limit: 11 glyphs are 66 pixels, so 66
// keeps it and 65 cuts it. A cut reserves 18 pixels for the dots first: 65 - 18 = 47 holds seven
// glyphs, 40 - 18 = 22 holds three. Below 18 the dots are still written although they are wider
// than the limit, and an empty string fits even in 0.
TEST(ElementsStringFitWidth, CutsToTheWidthWithAnEllipsis) {
    struct Case {
        const char* text;
        size_t width;
        const char* fitted;
    };
    // Monospaced: "..." is 18 pixels wide.
    const std::vector<Case> cases = {
        {"Hello world", 66, "Hello world"},
        {"Hello world", 65, "Hello w..."},
        {"Hello world", 40, "Hel..."},
        {"Hello world", 18, "..."},
        {"Hello world", 5, "..."},
        {"Hello world", 0, "..."},
        {"", 0, ""},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        use_mono_font(canvas);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.text << " in " << c.width);
            // The element edits the string in place, so each case starts from a newly allocated
            // one.
            ZarnString* string = zarn_string_alloc_set_str(c.text);
            elements_string_fit_width(canvas, string, c.width);
            EXPECT_STREQ(zarn_string_get_cstr(string), c.fitted);
            zarn_string_free(string);
        }
    });
}

// The text mixes one-byte letters with characters of two and three bytes in UTF-8. Stepping the
// limit one pixel at a time moves the cut through the whole text, so a cut made by bytes would
// leave a broken sequence at some width.
TEST(ElementsStringFitWidth, NeverSplitsACharacterAtAnyWidth) {
    const std::string text = "Grüße aus Köln – ½ €";
    gui_picture_with_canvas([&](Canvas* canvas) {
        const size_t full = canvas_string_width(canvas, text.c_str());
        const size_t dots = canvas_string_width(canvas, "...");
        // Runs two pixels past the full width, to cover the exact fit and limits larger than the
        // text as well as the cuts.
        for(size_t width = 0; width <= full + 2; width++) {
            SCOPED_TRACE(testing::Message() << "width " << width);
            ZarnString* string = zarn_string_alloc_set_str(text.c_str());
            elements_string_fit_width(canvas, string, width);
            const std::string fitted = zarn_string_get_cstr(string);
            // Used as a validity check: the count itself doesn't matter, only that the shortened
            // string can still be read as UTF-8.
            EXPECT_NE(zarn_string_utf8_length(string), ZARN_STRING_FAILURE);
            if(width >= full) {
                EXPECT_EQ(fitted, text);
            } else {
                // Has to come before the checks below: size() - 3 is unsigned and would wrap on a
                // shorter string, making substr throw. On failure it leaves the callback at once.
                ASSERT_GE(fitted.size(), 3u);
                EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
                // What stands before the dots must be an unchanged beginning of the original text,
                // not merely valid characters.
                EXPECT_EQ(text.compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);
                // A limit narrower than the dots can't be met, so the dots' own width is the
                // smallest bound that can be asked for.
                EXPECT_LE(canvas_string_width(canvas, fitted.c_str()), std::max(width, dots));
            }
            zarn_string_free(string);
        }
    });
}

TEST(ElementsMaxCharsToFit, ReducesAnOverlongLineWellInsideTheAvailableWidth) {
    struct Case {
        std::string text;
        Align horizontal;
        int x;
        size_t fit;
    };
    const std::string thirty(30, 'x');
    // The room is 128 - x for left alignment, x for right, and twice the distance to the nearer
    // edge for centre. Thirty glyphs are 180 pixels; in 128 they are 52 over, which is nine glyphs
    // rounded up, and one more comes off: 20. Centred at 100 the room is 56, so 124 over makes 21
    // and one more: 8. Text after a newline isn't counted, and a result that would fall below zero
    // is 0.
    const std::vector<Case> cases = {
        {std::string(21, 'x'), AlignLeft, 0, 21},
        // 132 pixels in 128: one character over, but at least five more come off.
        {std::string(22, 'x'), AlignLeft, 0, 16},
        {thirty, AlignLeft, 0, 20},
        {thirty, AlignLeft, 100, 3},
        {thirty, AlignRight, 100, 15},
        {thirty, AlignCenter, 64, 20},
        {thirty, AlignCenter, 30, 9},
        {thirty, AlignCenter, 100, 8},
        {"abc\ndefghijklmnopqrstuvwxyz", AlignLeft, 0, 3},
        {"xyz", AlignLeft, 127, 0},
        {"xyz", AlignLeft, 200, 0},
        {"", AlignLeft, 0, 0},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        use_mono_font(canvas);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.text.size() << " characters at " << c.x << " aligned " << c.horizontal);
            EXPECT_EQ(elements_get_max_chars_to_fit(canvas, c.horizontal, c.text.c_str(), c.x), c.fit);
        }
    });
}

// Passes a vertical alignment where a horizontal one is expected, once directly and once through
// the multiline element. The whole canvas set-up is inside the death statement, so it runs in the
// child process and the crash leaves this one intact. The empty pattern accepts whatever the child
// prints.
TEST(ElementsMaxCharsToFit, AVerticalAlignmentStopsTheSystem) {
    EXPECT_DEATH(gui_picture_with_canvas([](Canvas* c) { elements_get_max_chars_to_fit(c, AlignTop, "x", 0); }), "");
    EXPECT_DEATH(
        gui_picture_with_canvas([](Canvas* c) { elements_multiline_text_aligned(c, 0, 0, AlignBottom, AlignTop, "x"); }),
        "");
}

// All 62 characters differ, so a character lost or repeated at a line break changes the picture.
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

TEST(ElementsMultilineTextAligned, WrapsALongLineWithHyphensAndEndsInAnEllipsis) {
    const std::string text = kAlphabet + kAlphabet;
    // Every cut line fits 20 characters: 19 of them and a hyphen while a line below has room, the
    // displaced character starting the next line; the last line that fits ends in "...".
    std::vector<Line> expected;
    // Line i starts at character 19 * i because the hyphen takes the twentieth place: 0, 19, 38,
    // 57 and 76, drawn at y 10 to 50.
    for(int i = 0; i < 5; i++) expected.push_back({0, 10 + 10 * i, text.substr(size_t(19 * i), 19) + "-"});
    // The five lines above used 5 * 19 = 95 characters. This line gives up none for a hyphen, so
    // it keeps all 20 before the dots; the rest of the 124 characters is dropped.
    expected.push_back({0, 60, text.substr(95, 20) + "..."});
    gui_picture_with_canvas([&](Canvas* canvas) {
        use_mono_font(canvas);
        const GuiFrame drawn = gui_frame_of(canvas, [&](Canvas* c) {
            canvas_set_font(c, FontKeyboard);
            elements_multiline_text_aligned(c, 0, 10, AlignLeft, AlignTop, text.c_str());
        });
        EXPECT_TRUE(gui_frames_equal(lines_frame(canvas, FontKeyboard, AlignLeft, AlignTop, expected), drawn));
    });
}

TEST(ElementsMultilineTextAligned, VerticalAlignmentMovesTheBlockOfLines) {
    struct Case {
        Align horizontal, vertical;
        int x, y;
        // The y for drawing the first line directly, passed with the case's own vertical
        // alignment. It is therefore an anchor like y, and a true baseline only where that
        // alignment makes it one.
        int first_baseline;
    };
    // Three lines of 10 move the first one up by the two line steps below it for bottom alignment
    // (40 - 20 = 20, 63 - 20 = 43), by half of that for centre (40 - 10 = 30), and not at all for
    // top.
    const std::vector<Case> cases = {
        {AlignLeft, AlignTop, 4, 20, 20},
        {AlignCenter, AlignBottom, 64, 40, 20},
        {AlignCenter, AlignCenter, 64, 40, 30},
        {AlignRight, AlignBottom, 120, 63, 43},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        use_mono_font(canvas);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "alignment " << c.horizontal << "/" << c.vertical);
            std::vector<Line> expected;
            // The inner braces build a string from two characters, giving "ab", "bb" and "cb";
            // they are not a count and a fill character.
            for(int i = 0; i < 3; i++) expected.push_back({c.x, c.first_baseline + kMonoHeight * i, {char('a' + i), 'b'}});
            const GuiFrame drawn = gui_frame_of(canvas, [&](Canvas* cv) {
                canvas_set_font(cv, FontKeyboard);
                elements_multiline_text_aligned(cv, c.x, c.y, c.horizontal, c.vertical, "ab\nbb\ncb");
            });
            EXPECT_TRUE(gui_frames_equal(lines_frame(canvas, FontKeyboard, c.horizontal, c.vertical, expected), drawn));
        }
    });
}

// Guards the case where the fitting count is 0: the wrapping must still move on by a character per
// line instead of stopping or repeating. Column 63 of the shifted frame is panel column 123, which
// leaves five columns where the glyphs can be seen.
TEST(ElementsMultilineTextAligned, TooNarrowToHyphenateStillDrawsEveryCharacterOnce) {
    gui_picture_with_canvas([](Canvas* canvas) {
        use_mono_font(canvas);
        // A 64-pixel frame from column 60: at its last column only one pixel is left, so nothing
        // fits; each line takes one character until the frame's bottom, where "..." ends it.
        canvas_frame_set(canvas, 60, 0, 64, 64);
        std::vector<Line> expected;
        for(int i = 0; i < 5; i++) expected.push_back({63, 10 + 10 * i, std::string(1, char('a' + i))});
        expected.push_back({63, 60, "..."});
        // Taken after the frame was shifted, so that the reference and the element's picture share
        // the same origin.
        const GuiFrame reference = lines_frame(canvas, FontKeyboard, AlignLeft, AlignTop, expected);
        const GuiFrame drawn = gui_frame_of(canvas, [](Canvas* c) {
            canvas_set_font(c, FontKeyboard);
            elements_multiline_text_aligned(c, 63, 10, AlignLeft, AlignTop, "abcdefgh");
        });
        EXPECT_TRUE(gui_frames_equal(reference, drawn));
    });
}

// The scroll counter may grow without limit; it is reduced by the cycle, and the rest is the first
// character shown. The cycle is the index of the first tail that is too wide, searched from the
// end, plus three. At width 60, 11 characters (66 pixels) start at 9, so 9 + 3 = 12 and step 23
// shows the same as 11. Text that fits, even exactly as at 120, ignores both the counter and the
// dots.
TEST(ElementsScrollableTextLine, ScrollsOneCharacterPerStepWithACycleOfThreeMore) {
    struct Case {
        size_t width;
        bool ellipsis;
        size_t scroll;
        std::string shown;
    };
    // Twenty different characters, 120 pixels wide, so the first one shown tells the scroll
    // position.
    const std::string text = "0123456789abcdefghij";
    const std::vector<Case> cases = {
        {200, false, 0, text},
        {200, true, 7, text},
        {120, false, 5, text},
        // The tail from character 9 on is the first that is wider than 60 pixels: a cycle of 12.
        {60, false, 0, "0123456789"},
        {60, false, 1, "123456789a"},
        {60, false, 10, "abcdefghij"},
        {60, false, 11, "bcdefghij"},
        {60, false, 12, "0123456789"},
        {60, false, 23, "bcdefghij"},
        // With "..." only 42 pixels are left: a cycle of 15.
        {60, true, 0, "0123456..."},
        {60, true, 14, "efghij..."},
        {60, true, 15, "0123456..."},
        // Narrower than a glyph: the cycle would drop more characters than there are.
        {3, false, 21, ""},
        {3, false, 5, ""},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        use_mono_font(canvas);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << c.width << " scroll " << c.scroll << (c.ellipsis ? " with ..." : ""));
            ZarnString* string = zarn_string_alloc_set_str(text.c_str());
            const GuiFrame drawn = gui_frame_of(canvas, [&](Canvas* cv) {
                canvas_set_font(cv, FontKeyboard);
                elements_scrollable_text_line(cv, 3, 20, c.width, string, c.scroll, c.ellipsis);
            });
            EXPECT_TRUE(gui_frames_equal(lines_frame(canvas, FontKeyboard, AlignLeft, AlignBottom, {{3, 20, c.shown}}), drawn));
            // The caller's string must come back unchanged, since a caller passes the same text
            // again with the next scroll value; trimming it in place would shorten it step by
            // step.
            EXPECT_STREQ(zarn_string_get_cstr(string), text.c_str());
            zarn_string_free(string);
        }
    });
}

// Each entry makes a single call with a null argument and is expected to end the process. A call
// that returned normally would fail the test.
TEST(ElementsText, MissingTextStopsTheSystem) {
    struct Case {
        const char* name;
        std::function<void(Canvas*)> misuse;
    };
    const std::vector<Case> cases = {
        {"multiline", [](Canvas* c) { elements_multiline_text(c, 0, 10, nullptr); }},
        {"framed", [](Canvas* c) { elements_multiline_text_framed(c, 0, 10, nullptr); }},
        {"aligned", [](Canvas* c) { elements_multiline_text_aligned(c, 0, 10, AlignLeft, AlignTop, nullptr); }},
        {"bubble", [](Canvas* c) { elements_bubble_str(c, 0, 10, nullptr, AlignLeft, AlignTop); }},
        {"fit width", [](Canvas* c) { elements_string_fit_width(c, nullptr, 10); }},
        {"scrollable line", [](Canvas* c) { elements_scrollable_text_line(c, 0, 10, 10, nullptr, 0, false); }},
        {"no canvas", [](Canvas*) { elements_frame(nullptr, 0, 0, 4, 4); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The canvas is set up inside the death statement, so each misuse gets its own child
        // process and the loop goes on after the crash.
        EXPECT_DEATH(gui_picture_with_canvas(c.misuse), "");
    }
}

} // namespace
