// Button panel: icons of the buttons, the selected one in its own picture, extra icons and labels,
// moves to the nearest button of the neighbouring row or column without wrapping at the edges, and
// OK reports with navigation frozen while it is held.
#include <gtest/gtest.h>

#include <vector>

#include "applications/services/gui/modules/button_panel.h"
#include "assets/assets_icons.h"
#include "modules_test_env.h"

namespace {

// Drives the button panel through its view and checks what it draws and what it reports. A panel
// is given a grid and items, module_input feeds keys to its view, and the outcome is read back
// either as a drawn frame or as the entries that record appended to a ModuleCalls list. One
// hand-written picture ties expected_panel to the real layout, and that helper then supplies the
// reference for the later steps. The list handed over as callback context has to outlive the
// inputs, and the grid is reserved before items are added because a cell outside it stops the
// system.
struct Cell {
    uint16_t x, y;
};

// The context must point to a ModuleCalls, since it is cast back without a check. The first field
// is a constant 0 here, so an entry is told apart by the button id and the input type alone.
void record(void* context, uint32_t index, InputType type) {
    static_cast<ModuleCalls*>(context)->push_back({0, int(index), int(type)});
}

// A 3 x 2 grid with its middle cell of the bottom row empty; button ids 10 * x + y, icons 12 pixels
// apart.
ButtonPanel* panel_with_gap(ModuleCalls* calls) {
    // The caller owns the returned panel and has to free it; calls must stay alive for as long as
    // OK may be sent to the view.
    ButtonPanel* panel = button_panel_alloc();
    button_panel_reserve(panel, 3, 2);
    // Cell (1, 1) is left out on purpose: moves into it have to look for another button.
    for(const Cell cell : {Cell{0, 0}, Cell{1, 0}, Cell{2, 0}, Cell{0, 1}, Cell{2, 1}}) {
        // Cell (2, 1), for example, gets id 21 and its icon at x 4 + 24 = 28, y 20 + 12 = 32.
        button_panel_add_item(panel, uint32_t(10 * cell.x + cell.y), cell.x, cell.y, uint16_t(4 + 12 * cell.x),
            uint16_t(20 + 12 * cell.y), &I_ButtonCenter_7x7, &I_ButtonUp_7x4, record, calls);
    }
    return panel;
}

// Builds the reference from the same cell list and spacing as panel_with_gap, plus the extra icon
// and label that the navigation test adds, so a change to one needs the same change in the other.
GuiFrame expected_panel(Canvas* canvas, Cell selected) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        canvas_draw_icon(c, 2, 2, &I_SDcardMounted_11x8);
        for(const Cell cell : {Cell{0, 0}, Cell{1, 0}, Cell{2, 0}, Cell{0, 1}, Cell{2, 1}}) {
            const bool is_selected = cell.x == selected.x && cell.y == selected.y;
            // Both pictures share the top-left corner, so the 7x4 selected form covers just the
            // upper rows of the place a 7x7 icon would take.
            canvas_draw_icon(c, 4 + 12 * cell.x, 20 + 12 * cell.y, is_selected ? &I_ButtonUp_7x4 : &I_ButtonCenter_7x7);
        }
        canvas_set_font(c, FontPrimary);
        canvas_draw_str(c, 4, 60, "Vol");
    });
}

// Walks one panel through a chain of moves; the selection carries over from step to step, so the
// order of the list matters.
TEST(ButtonPanel, MovesToTheNearestButtonOfTheNeighbouringRowOrColumn) {
    // One key event and the cell that must be selected after it.
    struct Step {
        InputKey key;
        InputType type;
        Cell selected;
    };
    // The start is (0, 0). The second Down at (2, 1) and the second Left at (0, 0) stay put
    // because the edges do not wrap, while Repeat moves just as Short does. The last step enters
    // column 1 from (0, 1), finds row 1 empty there and ends at (1, 0).
    const std::vector<Step> steps = {
        {InputKeyRight, InputTypeShort, {1, 0}},
        // Below (1, 0) is empty: the row is searched rightwards from column 1.
        {InputKeyDown, InputTypeShort, {2, 1}},
        {InputKeyDown, InputTypeShort, {2, 1}},
        {InputKeyRight, InputTypeLong, {2, 1}},
        // Left of (2, 1) is empty: the column is searched downwards from row 1, wrapping to row 0.
        {InputKeyLeft, InputTypeRepeat, {1, 0}},
        {InputKeyUp, InputTypeShort, {1, 0}},
        {InputKeyLeft, InputTypeShort, {0, 0}},
        {InputKeyLeft, InputTypeShort, {0, 0}},
        {InputKeyDown, InputTypeShort, {0, 1}},
        {InputKeyRight, InputTypeShort, {1, 0}},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        ModuleCalls calls;
        ButtonPanel* panel = panel_with_gap(&calls);
        button_panel_add_icon(panel, 2, 2, &I_SDcardMounted_11x8);
        button_panel_add_label(panel, 4, 60, FontPrimary, "Vol");
        View* view = button_panel_get_view(panel);
        EXPECT_EQ(view->orientation, ViewOrientationVertical);
        // Pins the reference to a picture: the extra icon at (2, 2), the buttons' icons 12 apart
        // from (4, 20) with the selected top-left one in its selected form, the gap in the middle of
        // the bottom row, and "Vol" in the primary font on baseline 60 from x 4.
        const GuiFrame first = module_frame(canvas, view);
        // The text starts at the first inked pixel, here the corner of the extra icon at (2, 2),
        // so column 0 of the picture is x 2 and the buttons' row at y 20 is its nineteenth line.
        EXPECT_EQ(gui_ink(first),
            "at 2,2\n"
            "..#########......................\n"
            ".#........#......................\n"
            "#..######.#......................\n"
            "#..#....#.#......................\n"
            "#..######.#......................\n"
            "#.........#......................\n"
            "#.#.#.#.#.#......................\n"
            "###########......................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".....#..........###.........###..\n"
            "....###........#...#.......#...#.\n"
            "...#####......#.###.#.....#.###.#\n"
            "..#######.....#.###.#.....#.###.#\n"
            "..............#.###.#.....#.###.#\n"
            "...............#...#.......#...#.\n"
            "................###.........###..\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            "....###.....................###..\n"
            "...#...#...................#...#.\n"
            "..#.###.#.................#.###.#\n"
            "..#.###.#.................#.###.#\n"
            "..#.###.#.................#.###.#\n"
            "...#...#...................#...#.\n"
            "....###.....................###..\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            ".................................\n"
            "..##...##.......##...............\n"
            "..##...##.......##...............\n"
            "...##.##...###..##...............\n"
            "...##.##..##.##.##...............\n"
            "...##.##..##.##.##...............\n"
            "....###...##.##.##...............\n"
            "....###...##.##.##...............\n"
            ".....#.....###..##...............\n");
        EXPECT_TRUE(gui_frames_equal(expected_panel(canvas, {0, 0}), first));
        for(const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << input_get_key_name(step.key) << " to " << step.selected.x << ","
                                            << step.selected.y);
            // The key counts as taken even when the selection cannot move, as in the second Down
            // at (2, 1).
            EXPECT_TRUE(module_input(view, step.key, step.type));
            EXPECT_TRUE(gui_frames_equal(expected_panel(canvas, step.selected), module_frame(canvas, view)));
        }
        // A press of an arrow is left alone, and so is Back, which leaves it for whoever handles
        // the input next.
        EXPECT_FALSE(module_input(view, InputKeyDown, InputTypePress));
        EXPECT_FALSE(module_input(view, InputKeyBack, InputTypeShort));
        // Moving the selection must not invoke a button's callback, and no OK has been sent so
        // far.
        EXPECT_TRUE(calls.empty());
        button_panel_free(panel);
    });
}

// Only the neighbouring column is searched: it is empty, so Right does not jump on to the button
// in column 2.
TEST(ButtonPanel, ColumnWithoutButtonsKeepsTheSelection) {
    gui_picture_with_canvas([](Canvas*) {
        ModuleCalls calls;
        ButtonPanel* panel = button_panel_alloc();
        // Three columns are reserved but items go into columns 0 and 2, which leaves column 1
        // without a button.
        button_panel_reserve(panel, 3, 1);
        button_panel_add_item(panel, 1, 0, 0, 0, 0, &I_ButtonCenter_7x7, &I_ButtonUp_7x4, record, &calls);
        button_panel_add_item(panel, 2, 2, 0, 20, 0, &I_ButtonCenter_7x7, &I_ButtonUp_7x4, record, &calls);
        View* view = button_panel_get_view(panel);
        EXPECT_TRUE(module_input(view, InputKeyRight, InputTypeShort));
        // OK is used to read the selection back: id 1 means it stayed, id 2 would mean that the
        // empty column was skipped.
        EXPECT_TRUE(module_input(view, InputKeyOk, InputTypeShort));
        EXPECT_EQ(calls, (ModuleCalls{{0, 1, InputTypeShort}}));
        button_panel_free(panel);
    });
}

TEST(ButtonPanel, OkReportsEveryTypeAndHoldingItFreezesNavigation) {
    gui_picture_with_canvas([](Canvas* canvas) {
        ModuleCalls calls;
        ButtonPanel* panel = panel_with_gap(&calls);
        View* view = button_panel_get_view(panel);
        // Moves to (1, 0), so the reports below must carry id 10 and not the id 0 of the initial
        // selection.
        module_input(view, InputKeyRight, InputTypeShort);
        // Press has to come first, as it is what starts the freeze.
        for(InputType type : {InputTypePress, InputTypeShort, InputTypeLong, InputTypeRepeat}) {
            EXPECT_TRUE(module_input(view, InputKeyOk, type));
        }
        // Frozen since the press: the move is taken but nothing moves.
        EXPECT_TRUE(module_input(view, InputKeyRight, InputTypeShort));
        // Release is reported like the other types and also ends the freeze.
        EXPECT_TRUE(module_input(view, InputKeyOk, InputTypeRelease));
        // Id 10 in the final entry shows that the Right sent while OK was held had not changed the
        // selection.
        EXPECT_EQ(calls, (ModuleCalls{{0, 10, InputTypePress}, {0, 10, InputTypeShort}, {0, 10, InputTypeLong},
                             {0, 10, InputTypeRepeat}, {0, 10, InputTypeRelease}}));
        // With the freeze over, the same key moves from (1, 0) to (2, 0), whose id is 20.
        EXPECT_TRUE(module_input(view, InputKeyRight, InputTypeShort));
        calls.clear();
        module_input(view, InputKeyOk, InputTypeShort);
        EXPECT_EQ(calls, (ModuleCalls{{0, 20, InputTypeShort}}));

        // Emptied, the panel draws nothing and OK reaches nobody.
        button_panel_reset(panel);
        calls.clear();
        // Navigation is tried with no buttons left, where there is no row or column to search; the
        // return values are not checked, only that no callback runs.
        for(InputKey key : {InputKeyUp, InputKeyDown, InputKeyLeft, InputKeyRight, InputKeyOk}) {
            module_input(view, key, InputTypeShort);
        }
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(gui_ink(module_frame(canvas, view)), "blank\n");
        button_panel_free(panel);
    });
}

// With 2 columns the valid x values are 0 and 1, so x 2 is the first one outside while row 0 is
// valid.
TEST(ButtonPanel, ButtonOutsideTheReservedGridStopsTheSystem) {
    // A death test runs its statement in a child process, so the canvas and panel are set up
    // inside it and the panel needs no freeing.
    EXPECT_DEATH(gui_picture_with_canvas([](Canvas*) {
        ButtonPanel* panel = button_panel_alloc();
        button_panel_reserve(panel, 2, 2);
        button_panel_add_item(panel, 1, 2, 0, 0, 0, &I_ButtonCenter_7x7, &I_ButtonUp_7x4, nullptr, nullptr);
    }),
        "");
}

} // namespace
