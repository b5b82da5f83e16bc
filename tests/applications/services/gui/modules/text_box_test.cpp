// Text box: lines cut at 120 pixels or at newlines, the opening page by focus, the scroll step that
// grows while a key is held, and the keys it leaves to the application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/text_box.h"
#include "modules_test_env.h"

namespace {

// The frame, the scroll bar and up to five lines from `first` on.
GuiFrame expected_text_box(Canvas* canvas, Font font, const std::vector<std::string>& lines, size_t first,
    size_t scroll_pos, size_t scroll_num) {
    // Returns the expected screen as a frame, drawn on the same canvas as the view under test.
    // `scroll_num` is a plain number from the caller, not worked out from `lines`, which keeps the
    // count itself under test.
    return gui_frame_of(canvas, [&](Canvas* c) {
        elements_slightly_rounded_frame(c, 0, 0, 124, 64);
        elements_scrollbar(c, scroll_pos, scroll_num);
        canvas_set_font(c, font);
        // Read after canvas_set_font, because the height belongs to the current font. With
        // FontSecondary it is 11, so the rows of text have their baselines at y 11, 22, 33 and 44.
        const int height = int(canvas_current_font_height(c));
        for(size_t i = first; i < lines.size() && i < first + 5; i++) {
            canvas_draw_str(c, 3, 11 + int(i - first) * height, lines[i].c_str());
        }
    });
}

// The numbers make each line different, so a page that is off by one line differs in its text and
// not just in the scroll bar. Each line must stay within 120 pixels, or it would be cut in two and
// the counts in the tests would be off.
std::vector<std::string> numbered_lines(size_t count) {
    std::vector<std::string> lines;
    for(size_t i = 0; i < count; i++) lines.push_back("line " + std::to_string(i));
    return lines;
}

// Ends the last line with a newline too. That newline must not count as one more empty line: five
// lines joined this way are expected to give one scroll position, where six would give two.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for(const std::string& line : lines) text += line + "\n";
    return text;
}

// Each case gets a fresh text box, so no position carries over. From five lines on, the number of
// scroll positions is lines - 5 + 1, so 12 lines give 8; below five it is 0. Focus on the end
// opens at the last position, count - 1: 7 of 8 for 12 lines, 2 of 3 for 7 lines.
TEST(TextBox, OpensAtTheFirstOrTheLastPageByFocus) {
    struct Case {
        TextBoxFont font;
        TextBoxFocus focus;
        size_t lines;
        size_t scroll_pos, scroll_num;
    };
    // Five lines fit in either font.
    const std::vector<Case> cases = {
        {TextBoxFontText, TextBoxFocusStart, 12, 0, 8},
        {TextBoxFontText, TextBoxFocusEnd, 12, 7, 8},
        {TextBoxFontText, TextBoxFocusEnd, 5, 0, 1},
        {TextBoxFontText, TextBoxFocusEnd, 4, 0, 0},
        {TextBoxFontHex, TextBoxFocusEnd, 7, 2, 3},
        {TextBoxFontText, TextBoxFocusEnd, 0, 0, 0},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.lines << " lines, font " << c.font << ", focus " << c.focus);
            const std::vector<std::string> lines = numbered_lines(c.lines);
            // Kept in a named string that is destroyed after text_box_free, so the pointer from
            // c_str() is valid for as long as the text box exists.
            const std::string text = joined(lines);
            TextBox* text_box = text_box_alloc();
            text_box_set_font(text_box, c.font);
            text_box_set_focus(text_box, c.focus);
            text_box_set_text(text_box, text.c_str());
            const Font font = c.font == TextBoxFontHex ? FontKeyboard : FontSecondary;
            // Both arguments draw on the one canvas, and C++ does not fix which is evaluated
            // first. Neither may therefore rely on what the other left there.
            EXPECT_TRUE(gui_frames_equal(expected_text_box(canvas, font, lines, c.scroll_pos, c.scroll_pos, c.scroll_num),
                module_frame(canvas, text_box_get_view(text_box))));
            text_box_free(text_box);
        }
    });
}

// Checks a page against a picture written out by hand, then ties expected_text_box to that
// picture. The other tests compare with the helper alone, where a mistake shared by helper and
// module would go unnoticed.
TEST(TextBox, LongLinesAreCutAt120Pixels) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // The cuts below rest on this width: 120 / 6 gives 20 glyphs a line. ASSERT_EQ leaves the
        // lambda on any other width, before the text box is allocated, so a changed font is
        // reported here and not as two mismatched pictures.
        ASSERT_EQ(canvas_glyph_width(canvas, 'x'), 6u);
        // 45 is 20 + 20 + 5, so one run is cut twice and leaves a rest shorter than a line. The
        // newline then has to end that rest, or "end" would follow the five glyphs on the same
        // row.
        const std::string text = std::string(45, 'x') + "\nend";
        TextBox* text_box = text_box_alloc();
        text_box_set_text(text_box, text.c_str());
        // The slightly rounded frame (0, 0, 124, 64); the text from x 3 with its first baseline at
        // y 11, one line per font height: 20 x (120 pixels), 20 x, the 5 left over, then "end".
        const GuiFrame drawn = module_frame(canvas, text_box_get_view(text_box));
        // The left half of the screen. The lowest ink of a row lies one pixel above its baseline:
        // the first row of x covers y 6 to 10 for baseline 11. The "d" in "end" is taller, so that
        // row begins at y 37 for baseline 44.
        EXPECT_EQ(gui_ink(drawn, 0, 0, 64, 64),
            "at 0,0\n"
            ".###############################################################\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#..##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.#\n"
            "#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...\n"
            "#....#.....#.....#.....#.....#.....#.....#.....#.....#.....#....\n"
            "#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...\n"
            "#..##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.#\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#..##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.#\n"
            "#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...\n"
            "#....#.....#.....#.....#.....#.....#.....#.....#.....#.....#....\n"
            "#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...\n"
            "#..##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.#\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#..##.##.##.##.##.##.##.##.##.##................................\n"
            "#...#.#...#.#...#.#...#.#...#.#.................................\n"
            "#....#.....#.....#.....#.....#..................................\n"
            "#...#.#...#.#...#.#...#.#...#.#.................................\n"
            "#..##.##.##.##.##.##.##.##.##.##................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#.............##................................................\n"
            "#..............#................................................\n"
            "#...##.###...###................................................\n"
            "#..#.#.#..#.#..#................................................\n"
            "#..##..#..#.#..#................................................\n"
            "#..#...#..#.#..#................................................\n"
            "#...##.##.##.##.#...............................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            ".###############################################################\n");
        // The right half. Twenty glyphs from x 3 take the columns up to 122, and the frame's edge
        // is at 123, so a 21st would run over it. With a scroll count of 0 the bar is only the
        // dotted track at x 126, without a thumb. As x 127 has no ink, the picture is 63 columns
        // wide.
        EXPECT_EQ(gui_ink(drawn, 64, 0, 64, 64),
            "at 64,0\n"
            "###########################################################...#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "#.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.#..#\n"
            "#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#..#...\n"
            ".#.....#.....#.....#.....#.....#.....#.....#.....#.....#...#..#\n"
            "#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#..#...\n"
            "#.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "#.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.#...\n"
            "#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#..#..#\n"
            ".#.....#.....#.....#.....#.....#.....#.....#.....#.....#...#...\n"
            "#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#...#.#..#..#\n"
            "#.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.##.#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "...........................................................#...\n"
            "...........................................................#..#\n"
            "###########################################################....\n");
        // The helper must give the same frame as the picture. Four lines do not fill a page, so
        // position and count are both 0.
        EXPECT_TRUE(gui_frames_equal(
            expected_text_box(canvas, FontSecondary, {std::string(20, 'x'), std::string(20, 'x'), "xxxxx", "end"}, 0, 0, 0),
            drawn));
        text_box_free(text_box);
    });
}

// One text box runs through all the steps, so each position builds on the one before. The first
// six repeats move one line each. From the seventh on, only every other repeat moves: twice by
// three lines, to 9 and 12, then by five, to 17 and 22. The release ends this, and the next Down
// moves a single line, from 22 to 23.
TEST(TextBox, HoldingAKeyScrollsFasterAndReleaseStartsOver) {
    struct Step {
        InputKey key;
        InputType type;
        // In these steps only Short and Repeat of Up and Down are consumed. A repeat that moves
        // nothing, such as the second one at 9, is consumed all the same.
        bool consumed;
        size_t scroll_pos;
    };
    // After the first release come six Short events: Down, Up, Ok, Left, Back and Right. They
    // count like the six single-line repeats of a hold, though four of them are not consumed. The
    // next Up repeat is thus the seventh and goes from 22 to 19, the one after it stands still,
    // and the third reaches 16. Adding or removing a Short step here shifts that pattern.
    const std::vector<Step> steps = {
        {InputKeyDown, InputTypePress, false, 0},
        {InputKeyDown, InputTypeLong, false, 0},
        {InputKeyDown, InputTypeRepeat, true, 1},
        {InputKeyDown, InputTypeRepeat, true, 2},
        {InputKeyDown, InputTypeRepeat, true, 3},
        {InputKeyDown, InputTypeRepeat, true, 4},
        {InputKeyDown, InputTypeRepeat, true, 5},
        {InputKeyDown, InputTypeRepeat, true, 6},
        {InputKeyDown, InputTypeRepeat, true, 9},
        {InputKeyDown, InputTypeRepeat, true, 9},
        {InputKeyDown, InputTypeRepeat, true, 12},
        {InputKeyDown, InputTypeRepeat, true, 12},
        {InputKeyDown, InputTypeRepeat, true, 17},
        {InputKeyDown, InputTypeRepeat, true, 17},
        {InputKeyDown, InputTypeRepeat, true, 22},
        {InputKeyDown, InputTypeRelease, false, 22},
        {InputKeyDown, InputTypeShort, true, 23},
        {InputKeyUp, InputTypeShort, true, 22},
        {InputKeyOk, InputTypeShort, false, 22},
        {InputKeyLeft, InputTypeShort, false, 22},
        {InputKeyBack, InputTypeShort, false, 22},
        {InputKeyRight, InputTypeShort, false, 22},
        // Keys of their own count towards the hold too: three lines on every other repeat.
        {InputKeyUp, InputTypeRepeat, true, 19},
        {InputKeyUp, InputTypeRepeat, true, 19},
        {InputKeyUp, InputTypeRepeat, true, 16},
        {InputKeyUp, InputTypeRelease, false, 16},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        // 40 lines give 40 - 5 + 1 = 36 positions, the last being 35. The steps go no further than
        // 23, so the end of the text never cuts a jump short and the numbers show the step size
        // alone.
        const std::vector<std::string> lines = numbered_lines(40);
        const std::string text = joined(lines);
        TextBox* text_box = text_box_alloc();
        text_box_set_text(text_box, text.c_str());
        View* view = text_box_get_view(text_box);
        // Setting the text passes no canvas to the text box; drawing does. One frame is drawn
        // before the first key, as on a screen that is already open, and its picture is not
        // compared.
        module_frame(canvas, view);
        for(size_t i = 0; i < steps.size(); i++) {
            const Step& step = steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << " " << input_get_key_name(step.key) << " "
                                            << input_get_type_name(step.type));
            // The key is sent before the frame is drawn, so the picture shows the position after
            // it. The frame is compared for keys that are not consumed too, which shows that they
            // move nothing.
            EXPECT_EQ(module_input(view, step.key, step.type), step.consumed);
            EXPECT_TRUE(gui_frames_equal(expected_text_box(canvas, FontSecondary, lines, step.scroll_pos, step.scroll_pos, 36),
                module_frame(canvas, view)));
        }
        text_box_free(text_box);
    });
}

// Both ends hold instead of wrapping. Eight lines give 8 - 5 + 1 = 4 positions, so Up stays at 0
// and Down stops at 3.
TEST(TextBox, ScrollingStopsAtBothEndsAndANewTextStartsAgain) {
    gui_picture_with_canvas([](Canvas* canvas) {
        const std::vector<std::string> lines = numbered_lines(8);
        const std::string text = joined(lines);
        TextBox* text_box = text_box_alloc();
        View* view = text_box_get_view(text_box);
        text_box_set_text(text_box, text.c_str());
        for(int i = 0; i < 3; i++) module_input(view, InputKeyUp, InputTypeShort);
        EXPECT_TRUE(gui_frames_equal(expected_text_box(canvas, FontSecondary, lines, 0, 0, 4), module_frame(canvas, view)));
        // Three presses would be enough to reach position 3. No release is sent between the keys,
        // so the hold goes on counting and the later presses fall where the step is larger than
        // one line; they must not carry the position past 3 either.
        for(int i = 0; i < 9; i++) module_input(view, InputKeyDown, InputTypeShort);
        EXPECT_TRUE(gui_frames_equal(expected_text_box(canvas, FontSecondary, lines, 3, 3, 4), module_frame(canvas, view)));

        const std::vector<std::string> other = numbered_lines(2);
        const std::string other_text = joined(other);
        // The text box stands at position 3, which lies beyond a text of two lines. The new text
        // has to bring it back to 0, or none of its lines would show. The old string is still
        // alive while it is being replaced.
        text_box_set_text(text_box, other_text.c_str());
        EXPECT_TRUE(gui_frames_equal(expected_text_box(canvas, FontSecondary, other, 0, 0, 0), module_frame(canvas, view)));
        // A reset leaves no lines, but the frame and the scroll bar are still drawn. The font
        // given to the helper makes no difference here, as there is no text to draw.
        text_box_reset(text_box);
        EXPECT_TRUE(gui_frames_equal(expected_text_box(canvas, FontSecondary, {}, 0, 0, 0), module_frame(canvas, view)));
        text_box_free(text_box);
    });
}

} // namespace
