// Submenu: rows and header on screen, the window that keeps a row of context, wrap-around, the
// selection by id, OK for plain and extended items, and empty or changed lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/submenu.h"
#include "modules_test_env.h"

namespace {

// What the submenu must show: `rows` labels from `window` on, `position` highlighted.
GuiFrame expected_submenu(Canvas* canvas, const std::vector<std::string>& labels, const char* header,
    size_t position, size_t window) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        const size_t width = canvas_width(c);
        // A header takes the height of one row: 16 + 3 * 16 fills the 64 pixels, as 4 * 16 does
        // without it.
        const int top = header ? 16 : 0;
        if(header) {
            canvas_set_font(c, FontPrimary);
            canvas_draw_str(c, 4, 11, header);
            canvas_set_font(c, FontSecondary);
        }
        const size_t rows = header ? 3 : 4;
        // The second condition leaves rows blank when the list is shorter than the window. With no
        // labels at all, only the scroll bar is drawn.
        for(size_t row = 0; row < rows && window + row < labels.size(); row++) {
            const int y0 = top + int(row) * 16;
            // The fit shortens the string in place, so it works on a copy and the labels stay
            // whole. It measures in the current font, which is why FontSecondary has to be
            // restored after the header.
            ZarnString* label = zarn_string_alloc_set_str(labels[window + row].c_str());
            elements_string_fit_width(c, label, width - 17);
            if(window + row == position) {
                // The box leaves one pixel free above and below within the 16 of the row. The
                // label is drawn in white on it, and black is set again afterwards for the
                // following rows and the scroll bar.
                elements_slightly_rounded_box(c, 0, y0 + 1, width - 5, 14);
                canvas_set_color(c, ColorWhite);
            }
            canvas_draw_str(c, 6, y0 + 12, zarn_string_get_cstr(label));
            canvas_set_color(c, ColorBlack);
            zarn_string_free(label);
        }
        // The bar follows the selected position, not the window, so it moves even when the rows
        // stay still.
        elements_scrollbar(c, position, labels.size());
    });
}

std::vector<std::string> item_labels(size_t count) {
    std::vector<std::string> labels;
    for(size_t i = 0; i < count; i++) labels.push_back("Item " + std::to_string(i));
    return labels;
}

// Items with ids 100 + position.
Submenu* submenu_with(const std::vector<std::string>& labels, const char* header) {
    // The caller frees the result. The ids differ from the positions on purpose in value: position
    // 3 has id 103, so a mix-up of the two shows in the checks. A null header means none.
    Submenu* submenu = submenu_alloc();
    for(size_t i = 0; i < labels.size(); i++) {
        submenu_add_item(submenu, labels[i].c_str(), uint32_t(100 + i), nullptr, nullptr);
    }
    submenu_set_header(submenu, header);
    return submenu;
}

// Pins the expected frames of the tests below to a picture of the screen.
TEST(Submenu, HeaderAndRowsAsDrawn) {
    gui_picture_with_canvas([](Canvas* canvas) {
        const std::vector<std::string> labels = item_labels(5);
        Submenu* submenu = submenu_with(labels, "Pick");
        submenu_set_selected_item(submenu, 101);
        // The primary header at (4, 11); rows of 16 from y 16, labels at (6, row + 12); the
        // selected second row a slightly rounded black box (0, 33, 123, 14) with white text;
        // the scroll bar's thumb at its second fifth.
        const GuiFrame drawn = module_frame(canvas, submenu_get_view(submenu));
        EXPECT_EQ(gui_ink(drawn, 0, 0, 64, 64),
            "at 0,3\n"
            "....#####..##......##...........................................\n"
            "....##..##.........##...........................................\n"
            "....##..##.##..###.##.##........................................\n"
            "....##..##.##.##.#.####.........................................\n"
            "....#####..##.##...###..........................................\n"
            "....##.....##.##...####.........................................\n"
            "....##.....##.##.#.##.##........................................\n"
            "....##.....##..###.##..##.......................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "......###....................##.................................\n"
            ".......#...#................#..#................................\n"
            ".......#..###..##.###.##....#..#................................\n"
            ".......#...#..#.#.#..#..#...#..#................................\n"
            ".......#...#..##..#..#..#...#..#................................\n"
            ".......#...#..#...#..#..#...#..#................................\n"
            "......###...##.##.##.##.##...##.................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            ".###############################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "######...#####################.#################################\n"
            "#######.###.#################..#################################\n"
            "#######.##...##..#...#..######.#################################\n"
            "#######.###.##.#.#.##.##.#####.#################################\n"
            "#######.###.##..##.##.##.#####.#################################\n"
            "#######.###.##.###.##.##.#####.#################################\n"
            "######...###..#..#..#..#..###...################################\n"
            "################################################################\n"
            "################################################################\n"
            ".###############################################################\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "......###....................##.................................\n"
            ".......#...#................#..#................................\n"
            ".......#..###..##.###.##.......#................................\n"
            ".......#...#..#.#.#..#..#.....#.................................\n"
            ".......#...#..##..#..#..#.....#.................................\n"
            ".......#...#..#...#..#..#....#..................................\n"
            "......###...##.##.##.##.##..####................................\n");
        EXPECT_EQ(gui_ink(drawn, 64, 0, 64, 64),
            "at 64,0\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "##########################################################......\n"
            "###########################################################...#.\n"
            "###########################################################.....\n"
            "###########################################################...#.\n"
            "###########################################################.....\n"
            "###########################################################...#.\n"
            "###########################################################.....\n"
            "###########################################################...#.\n"
            "###########################################################.....\n"
            "###########################################################...#.\n"
            "###########################################################.....\n"
            "###########################################################...#.\n"
            "###########################################################.....\n"
            "##########################################################....#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n");
        EXPECT_TRUE(gui_frames_equal(expected_submenu(canvas, labels, "Pick", 1, 0), drawn));
        submenu_free(submenu);
    });
}

// One key and the state expected after it: the selected position and the first row on screen.
struct Step {
    InputKey key;
    size_t position, window;
};

// Checks the menu as opened, then feeds the keys one after another to the same submenu. Each step
// starts from where the last one ended, so one wrong move usually makes the later steps fail too.
void run_steps(Canvas* canvas, const std::vector<std::string>& labels, const char* header, const std::vector<Step>& steps) {
    Submenu* submenu = submenu_with(labels, header);
    View* view = submenu_get_view(submenu);
    EXPECT_TRUE(gui_frames_equal(expected_submenu(canvas, labels, header, 0, 0), module_frame(canvas, view)));
    for(size_t i = 0; i < steps.size(); i++) {
        const Step& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " key " << input_get_key_name(step.key));
        // Even steps are sent as short presses and odd ones as repeats, since both must move the
        // selection alike.
        EXPECT_TRUE(module_input(view, step.key, i % 2 ? InputTypeRepeat : InputTypeShort));
        EXPECT_EQ(submenu_get_selected_item(submenu), 100 + step.position);
        EXPECT_TRUE(gui_frames_equal(
            expected_submenu(canvas, labels, header, step.position, step.window), module_frame(canvas, view)));
    }
    submenu_free(submenu);
}

TEST(Submenu, WindowKeepsOneRowOfContextAndWrapsAround) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // With four rows the last window starts at 10 - 4 = 6. Going down to 3 would put the
        // selection on the bottom row of window 0, so the window moves to 1 and item 4 shows below
        // it. Going up, 7 still has 6 above it in window 6, but reaching 6 moves the window to 5.
        // The wraps jump straight to window 6 or 0.
        run_steps(canvas, item_labels(10), nullptr,
            {
                {InputKeyDown, 1, 0},
                {InputKeyDown, 2, 0},
                {InputKeyDown, 3, 1},
                {InputKeyDown, 4, 2},
                {InputKeyUp, 3, 2},
                {InputKeyUp, 2, 1},
                {InputKeyUp, 1, 0},
                {InputKeyUp, 0, 0},
                {InputKeyUp, 9, 6},
                {InputKeyUp, 8, 6},
                {InputKeyUp, 7, 6},
                {InputKeyUp, 6, 5},
                {InputKeyDown, 7, 5},
                {InputKeyDown, 8, 6},
                {InputKeyDown, 9, 6},
                {InputKeyDown, 0, 0},
            });
    });
}

TEST(Submenu, HeaderLeavesThreeRowsAndShortListsNeverScroll) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // Three items fill the three rows under the header exactly, so the window stays at 0 even
        // when Up wraps from the first item to the last.
        run_steps(canvas, item_labels(3), "Header",
            {{InputKeyUp, 2, 0}, {InputKeyDown, 0, 0}, {InputKeyDown, 1, 0}, {InputKeyDown, 2, 0}, {InputKeyDown, 0, 0}});
        // The last window starts at 5 - 3 = 2. Item 2 is on the bottom row of window 0, so the
        // window moves to 1; item 3 moves it to 2, and item 4 leaves it there.
        run_steps(canvas, item_labels(5), "Header",
            {{InputKeyDown, 1, 0}, {InputKeyDown, 2, 1}, {InputKeyDown, 3, 2}, {InputKeyDown, 4, 2}, {InputKeyUp, 3, 2},
                {InputKeyUp, 2, 1}});
        run_steps(canvas, item_labels(2), nullptr, {{InputKeyUp, 1, 0}, {InputKeyDown, 0, 0}});
    });
}

TEST(Submenu, SelectingByIdPutsOneRowAboveTheSelection) {
    struct Case {
        size_t count;
        const char* header;
        uint32_t id;
        size_t position, window;
    };
    // The window is the position less one, held between 0 and the last full window. Id 105 gives 5
    // - 1 = 4, while 109 would give 8 but is held at 10 - 4 = 6, or 10 - 3 = 7 under a header. Id
    // 7 belongs to no item and selects the first. Three items fit on screen, so their window stays
    // 0.
    const std::vector<Case> cases = {
        {10, nullptr, 105, 5, 4},
        {10, nullptr, 109, 9, 6},
        {10, nullptr, 100, 0, 0},
        {10, nullptr, 7, 0, 0},
        {10, "Header", 109, 9, 7},
        {3, nullptr, 102, 2, 0},
        {3, "Header", 102, 2, 0},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.count << " items, id " << c.id << (c.header ? " with header" : ""));
            const std::vector<std::string> labels = item_labels(c.count);
            Submenu* submenu = submenu_with(labels, c.header);
            submenu_set_selected_item(submenu, c.id);
            EXPECT_TRUE(gui_frames_equal(expected_submenu(canvas, labels, c.header, c.position, c.window),
                module_frame(canvas, submenu_get_view(submenu))));
            submenu_free(submenu);
        }
    });
}

struct Recorder {
    ModuleCalls calls;
};

void plain_callback(void* context, uint32_t index) {
    // The first number tells the callbacks apart, 0 for plain and 1 for extended, so a call that
    // went to the wrong one shows. A plain callback gets no input type, hence -1.
    static_cast<Recorder*>(context)->calls.push_back({0, int(index), -1});
}

void extended_callback(void* context, InputType type, uint32_t index) {
    static_cast<Recorder*>(context)->calls.push_back({1, int(index), int(type)});
}

TEST(Submenu, OkReachesPlainItemsOnShortAndExtendedItemsOnEveryType) {
    struct Case {
        InputKey key;
        InputType type;
        bool consumed;
        ModuleCalls plain, extended;
    };
    // Every OK event listed is consumed, even where a plain item makes no call, as for press, long
    // and release. Up and Down are left alone for types other than short and repeat, and then
    // reach neither item.
    const std::vector<Case> cases = {
        {InputKeyOk, InputTypePress, true, {}, {{1, 8, InputTypePress}}},
        {InputKeyOk, InputTypeShort, true, {{0, 7, -1}}, {{1, 8, InputTypeShort}}},
        {InputKeyOk, InputTypeLong, true, {}, {{1, 8, InputTypeLong}}},
        {InputKeyOk, InputTypeRelease, true, {}, {{1, 8, InputTypeRelease}}},
        {InputKeyUp, InputTypeLong, false, {}, {}},
        {InputKeyDown, InputTypePress, false, {}, {}},
        {InputKeyBack, InputTypeShort, false, {}, {}},
        {InputKeyLeft, InputTypeShort, false, {}, {}},
    };
    gui_picture_with_canvas([&](Canvas*) {
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << input_get_key_name(c.key) << " " << input_get_type_name(c.type));
            // A new recorder and menu for each case: the first item, the plain one, is selected at
            // the start, so the first input goes to it.
            Recorder recorder;
            Submenu* submenu = submenu_alloc();
            submenu_add_item(submenu, "Plain", 7, plain_callback, &recorder);
            submenu_add_item_ex(submenu, "Extended", 8, extended_callback, &recorder);
            View* view = submenu_get_view(submenu);
            EXPECT_EQ(module_input(view, c.key, c.type), c.consumed);
            EXPECT_EQ(recorder.calls, c.plain);
            // Without this the second comparison would still hold the call of the plain item.
            recorder.calls.clear();
            submenu_set_selected_item(submenu, 8);
            EXPECT_EQ(module_input(view, c.key, c.type), c.consumed);
            EXPECT_EQ(recorder.calls, c.extended);
            submenu_free(submenu);
        }
    });
}

// Removes every item, including the one whose callback is running. The input code therefore cannot
// use that item once this returns.
void reset_from_callback(void* context, uint32_t) {
    submenu_reset(static_cast<Submenu*>(context));
}

TEST(Submenu, CallbackMayChangeTheMenuItCameFrom) {
    gui_picture_with_canvas([](Canvas*) {
        Submenu* submenu = submenu_alloc();
        submenu_add_item(submenu, "Clear all", 1, reset_from_callback, submenu);
        EXPECT_TRUE(module_input(submenu_get_view(submenu), InputKeyOk, InputTypeShort));
        // The only item had id 1, so 0 here shows that the list is empty.
        EXPECT_EQ(submenu_get_selected_item(submenu), 0u);
        submenu_free(submenu);
    });
}

TEST(Submenu, EmptyListTakesKeysWithoutSelectingAnything) {
    gui_picture_with_canvas([](Canvas* canvas) {
        Submenu* submenu = submenu_alloc();
        View* view = submenu_get_view(submenu);
        for(InputKey key : {InputKeyUp, InputKeyDown, InputKeyOk}) {
            // With nothing to move to, the keys are still consumed. Up is the delicate one:
            // wrapping to the size less one would leave the range of an empty list.
            EXPECT_TRUE(module_input(view, key, InputTypeShort));
        }
        EXPECT_EQ(submenu_get_selected_item(submenu), 0u);
        // An id that is not there must leave the position at 0, also when there is no first item
        // to fall back on.
        submenu_set_selected_item(submenu, 3);
        EXPECT_TRUE(gui_frames_equal(expected_submenu(canvas, {}, nullptr, 0, 0), module_frame(canvas, view)));
        submenu_free(submenu);
    });
}

TEST(Submenu, LabelsChangeAndGoByIdAndLongOnesAreCutOnlyOnScreen) {
    gui_picture_with_canvas([](Canvas* canvas) {
        const std::string long_label = "A label far too long for the width of one row of the list";
        Submenu* submenu = submenu_with({"First", long_label, "Third"}, nullptr);
        View* view = submenu_get_view(submenu);

        // Drawn into a narrow frame first: the stored label must stay whole.
        canvas_frame_set(canvas, 0, 0, 60, 64);
        // At 60 pixels the label is cut to 60 - 17 = 43. Were the stored label cut as well, it
        // would still be short at full width below.
        module_frame(canvas, view);
        canvas_frame_set(canvas, 0, 0, 128, 64);
        EXPECT_TRUE(gui_frames_equal(
            expected_submenu(canvas, {"First", long_label, "Third"}, nullptr, 0, 0), module_frame(canvas, view)));

        submenu_change_item_label(submenu, 102, "Renamed");
        submenu_change_item_label(submenu, 55, "Nobody");
        // Removes the selected item. The one behind it, id 101, moves up to position 0 and becomes
        // the selected one. The calls with id 55 match no item and must change nothing.
        submenu_remove_item(submenu, 100);
        submenu_remove_item(submenu, 55);
        EXPECT_TRUE(gui_frames_equal(
            expected_submenu(canvas, {long_label, "Renamed"}, nullptr, 0, 0), module_frame(canvas, view)));
        EXPECT_EQ(submenu_get_selected_item(submenu), 101u);

        // Setting a header and taking it away again must give back the fourth row and the old
        // layout.
        submenu_set_header(submenu, "Header");
        submenu_set_header(submenu, nullptr);
        EXPECT_TRUE(gui_frames_equal(
            expected_submenu(canvas, {long_label, "Renamed"}, nullptr, 0, 0), module_frame(canvas, view)));
        submenu_reset(submenu);
        EXPECT_TRUE(gui_frames_equal(expected_submenu(canvas, {}, nullptr, 0, 0), module_frame(canvas, view)));
        submenu_free(submenu);
    });
}

} // namespace
