// Variable item list: rows with their values and arrows, value steps that stay in range and report
// through the change callback, navigation with short lists, OK and selection out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/variable_item_list.h"
#include "modules_test_env.h"

namespace {

// What one row should show. `index` and `count` are not drawn themselves but decide the arrows.
// They are signed, so that count - 1 is -1 for a count of 0 and does not wrap to a large number.
struct Row {
    std::string label;
    int index;
    int count;
    std::string value;
};

// Draws the page that starts at item `window`, with item `position` selected. Both count from the
// start of the list, so position 4 with window 2 is the third row on the screen. No font is set
// here: the text uses the one the canvas has when drawing starts.
GuiFrame expected_list(Canvas* canvas, const std::vector<Row>& rows, size_t position, size_t window) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        // Four rows of 16 pixels fill the height of 64; a shorter list ends the loop earlier.
        for(size_t r = 0; r < 4 && window + r < rows.size(); r++) {
            const Row& row = rows[window + r];
            const int top = int(r) * 16;
            // The box has to come first, with the text over it in white. For the second row, `top`
            // is 16 and the box covers y 17 to 30, which leaves one free line of pixels above and
            // below it.
            if(window + r == position) {
                elements_slightly_rounded_box(c, 0, top + 1, 123, 14);
                canvas_set_color(c, ColorWhite);
            }
            canvas_draw_str(c, 6, top + 12, row.label.c_str());
            // An arrow stands for a step that is still possible. With three values, index 0 shows
            // only ">", index 1 both and index 2 only "<". A count of 1 or 0 shows neither, since
            // 0 < 0 and 0 < -1 are false.
            if(row.index > 0) canvas_draw_str(c, 73, top + 12, "<");
            canvas_draw_str_aligned(c, 95, top + 12, AlignCenter, AlignBottom, row.value.c_str());
            if(row.index < row.count - 1) canvas_draw_str(c, 115, top + 12, ">");
            // Without this the rows after the selected one, and the scroll bar, would be drawn in
            // white.
            canvas_set_color(c, ColorBlack);
        }
        // The bar follows the selected item, not the window, so it moves even when the page stays
        // the same.
        elements_scrollbar(c, position, rows.size());
    });
}

// level_changed looks up the value index here without a range check, so an item that uses it must
// not have more than three values.
const char* const kLevels[] = {"Off", "Low", "High"};

// Keeps the calls of both callbacks in one list, so that their number and order can be compared.
// An entry starts with 0 for a changed value or 1 for OK, then holds the index; the last number is
// -1 in this file.
struct Recorder {
    ModuleCalls calls;
};

// Sets the value text from the index, as settings screens do.
void level_changed(VariableItem* item) {
    // The item already has its new index when this runs, so the text can be chosen from it. The
    // context is the pointer given to variable_item_list_add and must be a Recorder, as the cast
    // does not check it.
    const uint8_t index = variable_item_get_current_value_index(item);
    variable_item_set_current_value_text(item, kLevels[index]);
    static_cast<Recorder*>(variable_item_get_context(item))->calls.push_back({0, index, -1});
}

// The context here is the one given along with the enter callback, again a Recorder. The index is
// cast because braces do not accept the narrowing from uint32_t to int.
void entered(void* context, uint32_t index) {
    static_cast<Recorder*>(context)->calls.push_back({1, int(index), -1});
}

// Pins the expected frames of the tests below to a picture of the screen.
TEST(VariableItemList, RowsAsDrawn) {
    gui_picture_with_canvas([](Canvas* canvas) {
        Recorder recorder;
        VariableItemList* list = variable_item_list_alloc();
        VariableItem* level = variable_item_list_add(list, "Level", 3, level_changed, &recorder);
        // Index and text are set separately and have to agree: 1 is "Low" in kLevels. Index 1 of
        // three values also shows both arrows at once.
        variable_item_set_current_value_index(level, 1);
        variable_item_set_current_value_text(level, "Low");
        VariableItem* fixed = variable_item_list_add(list, "Fixed", 1, nullptr, nullptr);
        variable_item_set_current_value_text(fixed, "Only");
        // Rows of 16: the selected first one a black box (0, 1, 123, 14) in white, labels at
        // (6, row + 12), "<" at 73 and ">" at 115 around the value centred on x 95, no arrows
        // where the value cannot move; the scroll bar's thumb over its first half.
        const GuiFrame drawn = module_frame(canvas, variable_item_list_get_view(list));
        // The picture starts at the first row with ink, hence "at 0,1": the box leaves y 0 free.
        // It ends at y 27, just above the baseline of "Fixed" at 16 + 12 = 28, because the rest of
        // this half is empty.
        EXPECT_EQ(gui_ink(drawn, 0, 0, 64, 64),
            "at 0,1\n"
            ".###############################################################\n"
            "################################################################\n"
            "################################################################\n"
            "################################################################\n"
            "######...################..#####################################\n"
            "#######.##################.#####################################\n"
            "#######.#####.....#..#..##.#####################################\n"
            "#######.####.#.#.##.#.#.##.#####################################\n"
            "#######.####..###.#.#..###.#####################################\n"
            "#######.##.#.####..##.####.#####################################\n"
            "######.....##..###.###..#...####################################\n"
            "################################################################\n"
            "################################################################\n"
            ".###############################################################\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "......#####..#.............##...................................\n"
            ".......#..#.................#...................................\n"
            ".......#....##.##.##..##..###...................................\n"
            ".......###...#..#.#..#.#.#..#...................................\n"
            ".......#.....#...#...##..#..#...................................\n"
            ".......#.....#..#.#..#...#..#...................................\n"
            "......###....#.##.##..##..##.#..................................\n");
        // This half starts at y 0, where the thumb of the scroll bar begins. For item 0 of 2 the
        // thumb reaches y 31, and below it only the dotted track at x 126 remains. The box of the
        // selected row ends at x 122, clear of the bar.
        EXPECT_EQ(gui_ink(drawn, 64, 0, 64, 64),
            "at 64,0\n"
            ".............................................................###\n"
            "##########################################################...###\n"
            "###########################################################..###\n"
            "###########################################################..###\n"
            "###########################################################..###\n"
            "######################...##################################..###\n"
            "#######################.###################################..###\n"
            "############.##########.#####..#...#..#..##########.#######..###\n"
            "###########.###########.####.##.#.##.##.############.######..###\n"
            "##########.############.####.##.##.#.#.##############.#####..###\n"
            "###########.###########.##.#.##.##..#..#############.######..###\n"
            "############.#########.....##..####.#.#############.#######..###\n"
            "###########################################################..###\n"
            "###########################################################..###\n"
            "##########################################################...###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            "......................####.......##..........................###\n"
            ".....................##..##.......#..........................###\n"
            ".....................#....#.###...#.##.###...................###\n"
            ".....................#....#.#..#..#..#..#....................###\n"
            ".....................#....#.#..#..#..#.#.....................###\n"
            ".....................##..##.#..#..#...##.....................###\n"
            "......................####..##.#####..#......................###\n"
            ".....................................##......................###\n"
            "....................................##.......................###\n"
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
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n");
        // Ties expected_list to the picture; the later tests compare with the helper alone and
        // rely on this.
        EXPECT_TRUE(gui_frames_equal(
            expected_list(canvas, {{"Level", 1, 3, "Low"}, {"Fixed", 0, 1, "Only"}}, 0, 0), drawn));
        variable_item_list_free(list);
    });
}

// The value carries over from step to step, starting at index 0. Left at 0 and Right at 2 stay
// where they are instead of wrapping, and report no change, though the key is still consumed.
TEST(VariableItemList, LeftAndRightStepTheValueWithinItsRange) {
    struct Step {
        InputKey key;
        InputType type;
        int index;
        bool called;
    };
    const std::vector<Step> steps = {
        {InputKeyLeft, InputTypeShort, 0, false},
        {InputKeyRight, InputTypeShort, 1, true},
        {InputKeyRight, InputTypeRepeat, 2, true},
        {InputKeyRight, InputTypeShort, 2, false},
        {InputKeyLeft, InputTypeRepeat, 1, true},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        Recorder recorder;
        VariableItemList* list = variable_item_list_alloc();
        VariableItem* level = variable_item_list_add(list, "Level", 3, level_changed, &recorder);
        // The first text has to be set by hand, because level_changed runs only when the value
        // changes.
        variable_item_set_current_value_text(level, kLevels[0]);
        VariableItem* fixed = variable_item_list_add(list, "Fixed", 1, nullptr, nullptr);
        variable_item_set_current_value_text(fixed, "Only");
        View* view = variable_item_list_get_view(list);

        for(const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << input_get_key_name(step.key) << " to " << step.index);
            // Cleared so that the comparison sees the calls of this step alone: one after a real
            // change, none at either end of the range.
            recorder.calls.clear();
            EXPECT_TRUE(module_input(view, step.key, step.type));
            EXPECT_EQ(variable_item_get_current_value_index(level), step.index);
            EXPECT_EQ(recorder.calls, (step.called ? ModuleCalls{{0, step.index, -1}} : ModuleCalls{}));
            // The text comes from the callback, so this frame also shows that it ran before the
            // drawing. Index 2 must show "High" with "<" and without ">".
            EXPECT_TRUE(gui_frames_equal(
                expected_list(canvas, {{"Level", step.index, 3, kLevels[step.index]}, {"Fixed", 0, 1, "Only"}}, 0, 0),
                module_frame(canvas, view)));
        }
        EXPECT_FALSE(module_input(view, InputKeyRight, InputTypeLong));
        EXPECT_FALSE(module_input(view, InputKeyRight, InputTypePress));

        // A single value has nowhere to go, and no value count at all shows no arrows.
        module_input(view, InputKeyDown, InputTypeShort);
        // "Fixed" is selected now. It has one value and no callback, so Right must leave its index
        // at 0, yet the key is consumed.
        EXPECT_TRUE(module_input(view, InputKeyRight, InputTypeShort));
        EXPECT_EQ(variable_item_get_current_value_index(fixed), 0);
        // With no values, count - 1 is no valid index. Left must still be consumed and leave the
        // index at 0; the first row keeps the "Low" that the last step gave it.
        variable_item_set_values_count(fixed, 0);
        EXPECT_TRUE(module_input(view, InputKeyLeft, InputTypeShort));
        EXPECT_TRUE(gui_frames_equal(
            expected_list(canvas, {{"Level", 1, 3, "Low"}, {"Fixed", 0, 0, "Only"}}, 1, 0), module_frame(canvas, view)));
        variable_item_list_free(list);
    });
}

// Up on the first item goes to the last, which should then sit at the bottom of a full page. That
// makes the window count - 4: 1 for five items, 6 for ten. For two items it would be -2, so the
// window has to stay at 0.
TEST(VariableItemList, UpFromTheTopWrapsWithTheWindowInRangeForShortLists) {
    struct Case {
        size_t count;
        size_t window_after_wrap;
    };
    const std::vector<Case> cases = {{2, 0}, {4, 0}, {5, 1}, {10, 6}};
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.count << " items");
            VariableItemList* list = variable_item_list_alloc();
            std::vector<Row> rows;
            // All rows are added before the first label pointer is taken below. A later push_back
            // could move the strings and leave the list with pointers to memory that is gone.
            for(size_t i = 0; i < c.count; i++) rows.push_back({"Setting " + std::to_string(i), 0, 2, "No"});
            // Labels are not copied: they stay in `rows`.
            for(const Row& row : rows) {
                variable_item_set_current_value_text(variable_item_list_add(list, row.label.c_str(), 2, nullptr, nullptr), "No");
            }
            View* view = variable_item_list_get_view(list);
            EXPECT_TRUE(module_input(view, InputKeyUp, InputTypeShort));
            EXPECT_EQ(variable_item_list_get_selected_item_index(list), c.count - 1);
            EXPECT_TRUE(gui_frames_equal(
                expected_list(canvas, rows, c.count - 1, c.window_after_wrap), module_frame(canvas, view)));
            // Down on the last item goes back to the first and takes the window along. The event
            // is a Repeat, so a held key wraps as well.
            EXPECT_TRUE(module_input(view, InputKeyDown, InputTypeRepeat));
            EXPECT_TRUE(gui_frames_equal(expected_list(canvas, rows, 0, 0), module_frame(canvas, view)));
            // Freed while `rows` still exists, because the items point to its labels.
            variable_item_list_free(list);
        }
    });
}

// OK calls the enter callback and still returns false, so the return value does not tell whether
// the callback ran.
TEST(VariableItemList, OkReportsThePositionWithoutConsumingTheKey) {
    gui_picture_with_canvas([](Canvas* canvas) {
        Recorder recorder;
        VariableItemList* list = variable_item_list_alloc();
        View* view = variable_item_list_get_view(list);
        variable_item_list_set_enter_callback(list, entered, &recorder);

        // Nothing to select in an empty list.
        for(InputKey key : {InputKeyUp, InputKeyDown, InputKeyLeft, InputKeyRight, InputKeyOk}) {
            module_input(view, key, InputTypeShort);
        }
        EXPECT_TRUE(recorder.calls.empty());

        // These labels are string literals, which last as long as the program, so nothing has to
        // be kept alive for the list.
        for(const char* label : {"A", "B", "C", "D", "E", "F"}) variable_item_list_add(list, label, 2, nullptr, nullptr);
        variable_item_list_set_selected_item(list, 4);
        EXPECT_EQ(variable_item_list_get_selected_item_index(list), 4);
        EXPECT_FALSE(module_input(view, InputKeyOk, InputTypeShort));
        EXPECT_FALSE(module_input(view, InputKeyOk, InputTypeLong));
        EXPECT_FALSE(module_input(view, InputKeyBack, InputTypeShort));
        // Three keys, one entry: the short OK reported item 4, while the long OK and Back reported
        // nothing.
        EXPECT_EQ(recorder.calls, (ModuleCalls{{1, 4, -1}}));
        std::vector<Row> rows;
        for(const char* label : {"A", "B", "C", "D", "E", "F"}) rows.push_back({label, 0, 2, ""});
        // Six items allow a window of at most 6 - 4 = 2, so C to F are on the screen and E, item
        // 4, is in the third row.
        EXPECT_TRUE(gui_frames_equal(expected_list(canvas, rows, 4, 2), module_frame(canvas, view)));

        // A position past the end selects the first item, not the last, and the window goes back
        // from 2 to 0 with it.
        variable_item_list_set_selected_item(list, 40);
        EXPECT_EQ(variable_item_list_get_selected_item_index(list), 0);
        EXPECT_TRUE(gui_frames_equal(expected_list(canvas, rows, 0, 0), module_frame(canvas, view)));
        variable_item_list_free(list);
    });
}

} // namespace
