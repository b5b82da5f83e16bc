// Formatted text box: per-character breaking, alignment in the box, bold, monospace and inverse
// runs, the line limit of the box's height and of the line table, and the ellipsis on the last line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "gui_picture.h"

namespace {

// Escape codes: monospace (glyphs 6 pixels wide), bold and inverse.
const std::string kMono = "\x1b*";
const std::string kBold = "\x1b#";
const std::string kInverse = "\x1b!";

struct TextRun {
    Font font;
    int x, y;
    std::string text;
};

GuiFrame runs_frame(Canvas* canvas, const std::vector<TextRun>& runs) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        for(const TextRun& run : runs) {
            canvas_set_font(c, run.font);
            canvas_draw_str(c, run.x, run.y, run.text.c_str());
        }
    });
}

GuiFrame text_box_frame(Canvas* canvas, int x, int y, size_t width, size_t height, Align horizontal, Align vertical,
    const std::string& text, bool strip_to_dots = false) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        elements_text_box(c, x, y, width, height, horizontal, vertical, text.c_str(), strip_to_dots);
    });
}

TEST(ElementsTextBox, BreaksPerCharacterAndAlignsLinesInTheBox) {
    // Three lines of 10, 10 and 3 monospaced characters: 11 pixels apart (33 in all), the first
    // baseline one glyph height (7) below the placed top.
    struct Case {
        Align horizontal, vertical;
        int first_baseline;
        int last_line_x;
    };
    const std::vector<Case> cases = {
        {AlignLeft, AlignTop, 7, 0},
        {AlignCenter, AlignTop, 7, 21},
        {AlignRight, AlignCenter, 7 + 15, 42},
        {AlignLeft, AlignBottom, 7 + 31, 0},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "alignment " << c.horizontal << "/" << c.vertical);
            const int y = c.first_baseline;
            const GuiFrame expected = runs_frame(canvas,
                {{FontKeyboard, 0, y, "0123456789"}, {FontKeyboard, 0, y + 11, "abcdefghij"},
                    {FontKeyboard, c.last_line_x, y + 22, "KLM"}});
            EXPECT_TRUE(gui_frames_equal(expected,
                text_box_frame(canvas, 0, 0, 60, 64, c.horizontal, c.vertical, kMono + "0123456789abcdefghijKLM")));
        }
    });
}

TEST(ElementsTextBox, BoldRunIsMeasuredAndDrawnInThePrimaryFont) {
    gui_picture_with_canvas([](Canvas* canvas) {
        canvas_set_font(canvas, FontPrimary);
        const int bold_width = canvas_string_width(canvas, "AB");
        canvas_set_font(canvas, FontSecondary);
        // Room for "AB" in bold and " c": the "d" starts the next line only if "AB" was measured bold.
        const size_t width = size_t(bold_width + canvas_string_width(canvas, " c"));
        // The bold line is taller (8) and leads 12 to the next.
        const GuiFrame expected = runs_frame(canvas,
            {{FontPrimary, 0, 8, "AB"}, {FontSecondary, bold_width, 8, " c"}, {FontSecondary, 0, 20, "d"}});
        EXPECT_TRUE(gui_frames_equal(
            expected, text_box_frame(canvas, 0, 0, width, 64, AlignLeft, AlignTop, kBold + "AB" + kBold + " cd")));
    });
}

TEST(ElementsTextBox, InverseRunIsBoxedAndItsLineGetsOneMorePixelOfLeading) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // Each inverse glyph on a black box from one pixel left of it, rows 4 to 14 (height +
        // descender + 2), the glyphs white on baseline 12; the plain "C" on the next line's
        // baseline, 24.
        const GuiFrame drawn =
            text_box_frame(canvas, 0, 5, 100, 50, AlignLeft, AlignTop, kInverse + "AB" + kInverse + "\nC");
        EXPECT_EQ(gui_ink(drawn),
            "at 0,4\n"
            "##############\n"
            "###.####....##\n"
            "##...####.##.#\n"
            "##.#.####.##.#\n"
            "##.#.####...##\n"
            "#.....###.##.#\n"
            "#.###.###.##.#\n"
            "...#...#....##\n"
            "##############\n"
            "##############\n"
            "##############\n"
            "..............\n"
            "..............\n"
            ".#####........\n"
            "##...#........\n"
            "#.............\n"
            "#.............\n"
            "#.............\n"
            "##...#........\n"
            ".####.........\n");
    });
}

TEST(ElementsTextBox, LinesBeyondTheHeightOrTheTableAreNotDrawn) {
    struct Case {
        const char* name;
        int offset_y;
        size_t height;
        std::vector<int> baselines;
    };
    const std::vector<Case> cases = {
        // Three lines fit at their tightest pitch (9); the 3 pixels to spare widen the first gaps.
        {"height", 0, 30, {7, 17, 27}},
        // Drawn 40 rows up, so that an eighth line would still be on the panel.
        {"table of seven", -40, 200, {7, 18, 29, 40, 51, 62, 73}},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            canvas_frame_set(canvas, 0, c.offset_y, 128, 64);
            std::vector<TextRun> expected;
            for(size_t i = 0; i < c.baselines.size(); i++) {
                expected.push_back({FontSecondary, 0, c.baselines[i], std::string(1, char('a' + i))});
            }
            EXPECT_TRUE(gui_frames_equal(runs_frame(canvas, expected),
                text_box_frame(canvas, 0, 0, 128, c.height, AlignLeft, AlignTop, "a\nb\nc\nd\ne\nf\ng\nh\ni\nj")));
            canvas_frame_set(canvas, 0, 0, 128, 64);
        }
    });
}

TEST(ElementsTextBox, StripToDotsEndsTheLastLineWithAnEllipsis) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // Two of three lines fit in 20 pixels. On the last one a glyph is replaced by "..." once it
        // and the secondary font's "..." would pass the right edge.
        const int dots = canvas_string_width(canvas, "...");
        ASSERT_EQ(dots, 9);
        const GuiFrame expected = runs_frame(canvas,
            {{FontKeyboard, 0, 7, "0123456789"}, {FontKeyboard, 0, 17, "abcdefgh"}, {FontKeyboard, 48, 17, "..."}});
        EXPECT_TRUE(gui_frames_equal(
            expected, text_box_frame(canvas, 0, 0, 60, 20, AlignLeft, AlignTop, kMono + "0123456789abcdefghijKLM", true)));
    });
}

TEST(ElementsTextBox, UnknownCodesAndATrailingEscapeAreDrawnAsText) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"\x1bzA", "zA"},
        {"ab\x1b", "ab"},
        {"", ""},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.shown);
            EXPECT_TRUE(gui_frames_equal(runs_frame(canvas, {{FontSecondary, 0, 7, c.shown}}),
                text_box_frame(canvas, 0, 0, 128, 64, AlignLeft, AlignTop, c.text)));
        }
    });
}

} // namespace
