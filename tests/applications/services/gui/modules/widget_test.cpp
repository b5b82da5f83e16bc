// Widget: its elements drawn in insertion order, every key event offered to every element with a
// redraw after it, buttons that take only their own key, and the text scroll element's lines,
// formatting codes and scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/widget.h"
#include "assets/assets_icons.h"
#include "modules_test_env.h"

namespace {

TEST(Widget, DrawsItsElementsInInsertionOrder) {
    gui_picture_with_canvas([](Canvas* canvas) {
        Widget* widget = widget_alloc();
        std::string text = "Copied";
        widget_add_rect_element(widget, 0, 0, 64, 16, 3, true);
        // Drawn after the filled box: the string does not show on it in black.
        widget_add_string_element(widget, 32, 3, AlignCenter, AlignTop, FontPrimary, text.c_str());
        widget_add_string_multiline_element(widget, 2, 18, AlignLeft, AlignTop, FontSecondary, "Two\nlines");
        widget_add_text_box_element(widget, 30, 18, 34, 20, AlignRight, AlignTop, "\x1b#Box", false);
        widget_add_icon_element(widget, 50, 40, &I_ButtonCenter_7x7);
        widget_add_rect_element(widget, 2, 40, 10, 10, 0, false);
        widget_add_circle_element(widget, 20, 45, 3, false);
        widget_add_circle_element(widget, 30, 45, 3, true);
        widget_add_line_element(widget, 0, 63, 63, 52);
        widget_add_button_element(widget, GuiButtonTypeRight, "Next", nullptr, nullptr);
        text = "Changed";

        // Left half: the rounded black box (radius 3) with the string lost on it, the two lines
        // from (2, 18), "Box" in bold at the right of its box, the centre-key icon at (50, 40), the
        // square frame, the circle and the disc of radius 3 on y 45, and the line from (0, 63) to
        // (63, 52). Right half: the Next soft key in its corner.
        const GuiFrame drawn = module_frame(canvas, widget_get_view(widget));
        EXPECT_EQ(gui_ink(drawn, 0, 0, 64, 64),
            "at 0,0\n"
            "..############################################################..\n"
            ".##############################################################.\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            ".##############################################################.\n"
            "..############################################################..\n"
            "................................................................\n"
            "................................................................\n"
            "..#####.....................................#####...............\n"
            "..#.#.#.....................................##..##..............\n"
            "....#..###.##.##.##.........................##..##..###..##..##.\n"
            "....#...#..#..#.#..#........................#####..##.##..####..\n"
            "....#....#.#.#..#..#........................##..##.##.##...##...\n"
            "....#....##.##..#..#........................##..##.##.##..####..\n"
            "...###....#.#....##.........................##..##.##.##.##..##.\n"
            "............................................#####...###..##..##.\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "..##...#........................................................\n"
            "...#............................................................\n"
            "...#..##.###...##..##...........................................\n"
            "...#...#.#..#.#.#.#.............................................\n"
            "...#...#.#..#.##...#............................................\n"
            "...#...#.#..#.#.....#...........................................\n"
            "..###..#.##.##.##.###...........................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "..##########........................................###.........\n"
            "..#........#.......................................#...#........\n"
            "..#........#.......###.......###..................#.###.#.......\n"
            "..#........#......#...#.....#####.................#.###.#.......\n"
            "..#........#.....#.....#...#######................#.###.#.......\n"
            "..#........#.....#.....#...#######.................#...#........\n"
            "..#........#.....#.....#...#######..................###.........\n"
            "..#........#......#...#.....#####...............................\n"
            "..#........#.......###.......###................................\n"
            "..##########....................................................\n"
            "................................................................\n"
            "................................................................\n"
            ".............................................................###\n"
            ".......................................................######...\n"
            ".................................................######.........\n"
            "...........................................######...............\n"
            "......................................#####.....................\n"
            "................................######..........................\n"
            "..........................######................................\n"
            ".....................#####......................................\n"
            "...............######...........................................\n"
            ".........######.................................................\n"
            "...######.......................................................\n"
            "###.............................................................\n");
        EXPECT_EQ(gui_ink(drawn, 64, 0, 64, 64),
            "at 90,52\n"
            "..####################################\n"
            ".#####################################\n"
            "######...#...##################.######\n"
            "#######..##.#############.#####..#####\n"
            "#######.#.#.###..#..#..#...####...####\n"
            "#######.#.#.##.#.##.#.###.#####....###\n"
            "#######.##..##..####.####.#####...####\n"
            "#######.##..##.####.#.###.#####..#####\n"
            "######...##.###..#..#..###..###.######\n"
            "######################################\n"
            "######################################\n"
            "######################################\n");
        widget_reset(widget);
        EXPECT_EQ(gui_ink(module_frame(canvas, widget_get_view(widget))), "blank\n");
        widget_free(widget);
    });
}

struct Recorder {
    ModuleCalls calls;
};

// The button callback has only two values to report, so the middle number of the record is a fixed
// 0, the same as in the expected calls below.
void button_pressed(GuiButtonType result, InputType type, void* context) {
    static_cast<Recorder*>(context)->calls.push_back({int(result), 0, int(type)});
}

// Installed as the view's update callback, so the counter its context points to grows by one for
// each redraw the view asks for.
void count_update(View*, void* context) {
    ++*static_cast<int*>(context);
}

// Only Left and Right buttons exist during the table, so OK, Back and Up must come back unconsumed
// and call nobody. The consumed cases cover Press, Short, Long and Release, because a button
// passes on the event type unfiltered.
TEST(Widget, ButtonsTakeEveryEventOfTheirOwnKeyOnly) {
    struct Case {
        InputKey key;
        InputType type;
        bool consumed;
        ModuleCalls calls;
    };
    const std::vector<Case> cases = {
        {InputKeyLeft, InputTypePress, true, {{GuiButtonTypeLeft, 0, InputTypePress}}},
        {InputKeyLeft, InputTypeShort, true, {{GuiButtonTypeLeft, 0, InputTypeShort}}},
        {InputKeyRight, InputTypeLong, true, {{GuiButtonTypeRight, 0, InputTypeLong}}},
        {InputKeyRight, InputTypeRelease, true, {{GuiButtonTypeRight, 0, InputTypeRelease}}},
        {InputKeyOk, InputTypeShort, false, {}},
        {InputKeyBack, InputTypeShort, false, {}},
        {InputKeyUp, InputTypeShort, false, {}},
    };
    gui_picture_with_canvas([&](Canvas*) {
        Recorder recorder;
        int updates = 0;
        Widget* widget = widget_alloc();
        widget_add_button_element(widget, GuiButtonTypeLeft, "Back", button_pressed, &recorder);
        widget_add_button_element(widget, GuiButtonTypeRight, "Next", button_pressed, &recorder);
        View* view = widget_get_view(widget);
        view_set_update_callback(view, count_update);
        view_set_update_callback_context(view, &updates);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << input_get_key_name(c.key) << " " << input_get_type_name(c.type));
            recorder.calls.clear();
            // Both records start fresh for each case. The redraws caused by earlier events or by
            // adding elements are not counted, and the check below is about one single event.
            updates = 0;
            EXPECT_EQ(module_input(view, c.key, c.type), c.consumed);
            EXPECT_EQ(recorder.calls, c.calls);
            // Exactly one redraw is expected, also for a key that no button takes, and not one per
            // element although two buttons are offered the event.
            EXPECT_EQ(updates, 1);
        }
        // OK was refused in the table above. Adding a center button to the live widget is enough
        // to have it consumed, here with Repeat, the type the table leaves out.
        widget_add_button_element(widget, GuiButtonTypeCenter, "OK", button_pressed, &recorder);
        recorder.calls.clear();
        EXPECT_TRUE(module_input(view, InputKeyOk, InputTypeRepeat));
        EXPECT_EQ(recorder.calls, (ModuleCalls{{GuiButtonTypeCenter, 0, InputTypeRepeat}}));
        widget_free(widget);
    });
}

// One expected line after wrapping and after its formatting codes are removed. The x is the anchor
// for the alignment: the left edge, the middle or the right edge of the text area.
struct ScrollLine {
    Font font;
    int x;
    Align horizontal;
    std::string text;
};

// Lines drawn from the top of the element, each at its font's leading, while their descender stays
// inside the height; the scroll bar at the right edge when there is more than one position.
GuiFrame expected_scroll(Canvas* canvas, const std::vector<ScrollLine>& lines, size_t first, int height,
    size_t scroll_pos, size_t scroll_num, int bar_x) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        int y = 0;
        // Scrolling moves by whole lines: position n starts with line n at y = 0, so nothing is
        // drawn partly above the element.
        for(size_t i = first; i < lines.size(); i++) {
            const CanvasFontParameters* params = canvas_get_font_params(c, lines[i].font);
            // With a height of 64 and the title first, the lines start at 0, 12, 23, 34 and 45. A
            // sixth would start at 56, and its descender would pass the bottom, so drawing stops
            // there.
            if(y + params->descender > height) break;
            canvas_set_font(c, lines[i].font);
            canvas_draw_str_aligned(c, lines[i].x, y, lines[i].horizontal, AlignTop, lines[i].text.c_str());
            y += params->leading_default;
        }
        // With a single position no bar is expected and bar_x is not used, so callers without
        // scrolling may pass any value for it.
        if(scroll_num > 1) elements_scrollbar_pos(c, bar_x, 0, size_t(height), scroll_pos, scroll_num);
    });
}

TEST(Widget, TextScrollLinesCarryTheirOwnFontAndAlignmentAndScroll) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // The literal is split after \x1b because c is a hexadecimal digit: written together,
        // \x1bc would be read as one number instead of the escape character followed by the letter
        // c.
        std::string text = "\x1b#Title\n\x1b" "cCentred\n\x1br" "Right\n";
        // An element 124 pixels wide has 120 left for text, so centred text is anchored at 60 and
        // right-aligned text at 120.
        std::vector<ScrollLine> lines = {
            {FontPrimary, 0, AlignLeft, "Title"},
            {FontSecondary, 60, AlignCenter, "Centred"},
            {FontSecondary, 120, AlignRight, "Right"},
        };
        // Seven plain lines bring the total to ten. Five are visible at once, which gives 10 - 5 +
        // 1 = 6 scroll positions, numbered 0 to 5.
        for(int i = 3; i < 10; i++) {
            text += "line " + std::to_string(i) + "\n";
            lines.push_back({FontSecondary, 0, AlignLeft, "line " + std::to_string(i)});
        }
        // Title 12 pixels, then 11 a line: five lines fit in 64 pixels; each further line is one more
        // scroll position.
        Widget* widget = widget_alloc();
        widget_add_text_scroll_element(widget, 0, 0, 124, 64, text.c_str());
        View* view = widget_get_view(widget);
        EXPECT_TRUE(gui_frames_equal(expected_scroll(canvas, lines, 0, 64, 0, 6, 124), module_frame(canvas, view)));
        // Up with Long is left unconsumed, while Up with Short is consumed even though the text is
        // already at the top. The frame after both must still show position 0.
        EXPECT_FALSE(module_input(view, InputKeyUp, InputTypeLong));
        EXPECT_TRUE(module_input(view, InputKeyUp, InputTypeShort));
        EXPECT_TRUE(gui_frames_equal(expected_scroll(canvas, lines, 0, 64, 0, 6, 124), module_frame(canvas, view)));
        for(size_t pos = 1; pos <= 5; pos++) {
            // Odd positions are reached with Short and even ones with Repeat, so both types have
            // to scroll by exactly one line.
            EXPECT_TRUE(module_input(view, InputKeyDown, pos % 2 ? InputTypeShort : InputTypeRepeat));
            EXPECT_TRUE(gui_frames_equal(expected_scroll(canvas, lines, pos, 64, pos, 6, 124), module_frame(canvas, view)));
        }
        // One more Down at the last position is still consumed, but the frame has to stay at
        // position 5.
        EXPECT_TRUE(module_input(view, InputKeyDown, InputTypeShort));
        EXPECT_TRUE(gui_frames_equal(expected_scroll(canvas, lines, 5, 64, 5, 6, 124), module_frame(canvas, view)));
        widget_free(widget);
    });
}

TEST(Widget, TextScrollWrapsAtTheTextWidthAndEveryLineStartsPlain) {
    struct Case {
        uint8_t width;
        std::string text;
        std::vector<ScrollLine> lines;
    };
    const std::vector<Case> cases = {
        // 60 pixels of text: ten monospaced characters, the rest on a line of its own in the
        // secondary font.
        {64, "\x1b*0123456789abc",
            {{FontKeyboard, 0, AlignLeft, "0123456789"}, {FontSecondary, 0, AlignLeft, "abc"}}},
        // No room at all: one character a line, never stuck.
        {3, "abc", {{FontSecondary, 0, AlignLeft, "a"}, {FontSecondary, 0, AlignLeft, "b"}, {FontSecondary, 0, AlignLeft, "c"}}},
        {64, "", {}},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const Case& c : cases) {
            // The width is cast because a uint8_t would be printed as a character, not as a
            // number.
            SCOPED_TRACE(testing::Message() << "width " << int(c.width) << " " << c.text);
            Widget* widget = widget_alloc();
            widget_add_text_scroll_element(widget, 0, 0, c.width, 64, c.text.c_str());
            // All the cases fit into 64 pixels of height, so there is one scroll position and no
            // bar. The case with empty text has no lines and must give a blank frame.
            EXPECT_TRUE(gui_frames_equal(
                expected_scroll(canvas, c.lines, 0, 64, 0, 1, 0), module_frame(canvas, widget_get_view(widget))));
            widget_free(widget);
        }
    });
}

TEST(Widget, EveryElementHearsEveryEvent) {
    gui_picture_with_canvas([](Canvas* canvas) {
        std::string text;
        std::vector<ScrollLine> lines;
        // Eight lines in the secondary font start 11 pixels apart: 0 and 11 fit into a height of
        // 30, 22 does not. That gives 8 - 2 + 1 = 7 positions.
        for(int i = 0; i < 8; i++) {
            text += std::to_string(i) + "\n";
            lines.push_back({FontSecondary, 0, AlignLeft, std::to_string(i)});
        }
        // Two of the eight lines fit in 30 pixels: seven scroll positions each.
        Widget* widget = widget_alloc();
        widget_add_text_scroll_element(widget, 0, 0, 60, 30, text.c_str());
        widget_add_text_scroll_element(widget, 64, 0, 60, 30, text.c_str());
        View* view = widget_get_view(widget);
        // The returned frame is not needed. The call makes the widget draw once before the key
        // arrives, as the other scroll test also does before its first key.
        module_frame(canvas, view);
        EXPECT_TRUE(module_input(view, InputKeyDown, InputTypeShort));
        const GuiFrame left = expected_scroll(canvas, lines, 1, 30, 1, 7, 60);
        std::vector<ScrollLine> right_lines = lines;
        // The second element starts at x = 64, so its lines are anchored there and its scroll bar
        // ends at 64 + 60 = 124.
        for(ScrollLine& line : right_lines) line.x = 64;
        const GuiFrame right = expected_scroll(canvas, right_lines, 1, 30, 1, 7, 124);
        GuiFrame both(left.size());
        // Each side was drawn on a frame of its own. The two areas do not overlap, so joining the
        // set bits gives the picture of both elements together.
        for(size_t i = 0; i < both.size(); i++) both[i] = left[i] | right[i];
        EXPECT_TRUE(gui_frames_equal(both, module_frame(canvas, view)));
        widget_free(widget);
    });
}

} // namespace
