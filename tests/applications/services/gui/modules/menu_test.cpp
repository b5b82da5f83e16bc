// Menu: the previous, selected and next rows with wrap-around, the empty menu, OK, and the icon
// animation that runs only for the selected item while the menu is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/menu.h"
#include "assets/assets_icons.h"
#include "modules_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/timer.h"

namespace {

// Checks the menu's drawing, navigation, callbacks and icon animation against references built
// from one table of entries. The table fills a real menu in filled_menu and also feeds
// expected_menu, which draws the three visible rows independently; a hand-written picture of the
// first screen confirms that reference before the later comparisons rely on it. Selections are
// reported through item_callback into a Recorder, which has to outlive the key events. The
// animation checks move a simulated clock and flush the timers before they draw, as otherwise the
// frame change might not have been handled yet.
struct Entry {
    const char* label;
    const Icon* icon;
};

// The order matters: an entry's index is its position in the menu and its id is 20 plus that
// index. With four entries the three visible rows are always different ones, so a wrong neighbour
// shows up in the picture.
const std::vector<Entry> kEntries = {
    {"GPIO", &A_GPIO_14},
    {"Bad USB", &A_BadUsb_14},
    {"U2F", &A_U2F_14},
    {"Files", &A_FileManager_14},
};

// Takes the size from the icon but the pixels from the given frame, which lets a reference show an
// animated icon at any frame without a running animation.
void draw_icon_frame(Canvas* canvas, int x, int y, const Icon* icon, uint32_t frame) {
    canvas_draw_bitmap(canvas, x, y, icon_get_width(icon), icon_get_height(icon), icon_get_frame_data(icon, frame));
}

// Rows around `position`; the selected item's icon at `selected_frame`. The first test pins it to
// a picture of the screen, so the steps after it compare against a known layout.
GuiFrame expected_menu(Canvas* canvas, size_t position, uint32_t selected_frame = 0) {
    // The lambda captures by reference, which is fine as long as gui_frame_of draws before this
    // function returns its frame.
    return gui_frame_of(canvas, [&](Canvas* c) {
        const size_t count = kEntries.size();
        // Count is added before 1 is taken away because size_t is unsigned and position 0 would
        // otherwise wrap to a huge number. For position 0 the rows are (0 + 4 - 1) % 4 = 3, then
        // 0, then 1: Files, GPIO, Bad USB.
        const size_t shown[] = {(position + count - 1) % count, position, (position + 1) % count};
        // Rows are 22 pixels apart, and each baseline lies 11 pixels below the top of its icon.
        const int icon_y[] = {3, 25, 47};
        const int baseline[] = {14, 36, 58};
        for(size_t row = 0; row < 3; row++) {
            const Entry& entry = kEntries[shown[row]];
            // Just the middle row may show a later frame; the neighbours are expected at frame 0
            // at all times, which is how an animation running on an unselected item would be
            // noticed.
            draw_icon_frame(c, 4, icon_y[row], entry.icon, row == 1 ? selected_frame : 0);
            canvas_set_font(c, row == 1 ? FontPrimary : FontSecondary);
            canvas_draw_str(c, 22, baseline[row], entry.label);
        }
        elements_frame(c, 0, 21, 123, 21);
        // The scroll bar gets the position among all entries, not the row on the screen, which is
        // the middle one whatever is selected.
        elements_scrollbar(c, position, count);
    });
}

// Its address is the callback context of each item, so it is declared before the menu and must not
// go away while keys are still being sent.
struct Recorder {
    ModuleCalls calls;
};

// This callback receives no input type, so -1 fills the third field of the entry. The leading 0 is
// constant as well, which leaves the id as the part that varies.
void item_callback(void* context, uint32_t index) {
    static_cast<Recorder*>(context)->calls.push_back({0, int(index), -1});
}

// Returns a menu owned by the caller, who has to free it. Nothing is selected explicitly, so the
// tests also rely on a new menu starting at position 0.
Menu* filled_menu(Recorder* recorder) {
    Menu* menu = menu_alloc();
    for(size_t i = 0; i < kEntries.size(); i++) {
        // Ids run from 20 to 23 and so differ from the positions 0 to 3; a menu that reported a
        // position instead of an id would be caught. The labels are string literals, which stay
        // valid for the whole run.
        menu_add_item(menu, kEntries[i].label, kEntries[i].icon, uint32_t(20 + i), item_callback, recorder);
    }
    return menu;
}

// Follows the selection through both ends of the list, then checks which keys the menu takes and
// how it is set from outside. It is one continuous sequence: the OK check depends on where the
// steps have left the selection.
TEST(Menu, ShowsThreeRowsAroundTheSelectionWithWrapAround) {
    // A key event and the position that must be in the middle row afterwards.
    struct Step {
        InputKey key;
        InputType type;
        size_t position;
    };
    // From position 0, Up wraps to 3 and a repeated Up goes on to 2; Down returns to 3, a repeated
    // Down wraps to 0, and the last Down ends at 1. Both directions are thus tried with Short and
    // Repeat, and both cross the end of the list.
    const std::vector<Step> steps = {
        {InputKeyUp, InputTypeShort, 3},
        {InputKeyUp, InputTypeRepeat, 2},
        {InputKeyDown, InputTypeShort, 3},
        {InputKeyDown, InputTypeRepeat, 0},
        {InputKeyDown, InputTypeShort, 1},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        Recorder recorder;
        Menu* menu = filled_menu(&recorder);
        View* view = menu_get_view(menu);
        // Icons 14 pixels square at x 4, y 3 / 25 / 47; labels from x 22 on baselines 14 / 36 / 58,
        // the middle one in the primary font inside the frame (0, 21, 123, 21); the scroll bar's
        // thumb at the top of the right edge.
        const GuiFrame first = module_frame(canvas, view);
        // The screen is pinned in two halves of 64 columns. This left half holds the icons and the
        // labels, with Files above the selected GPIO since position 0 wraps upwards to 3. The text
        // begins at y 5, the first row with ink, although the upper icon is placed at y 3.
        EXPECT_EQ(gui_ink(first, 0, 0, 64, 64),
            "at 0,5\n"
            ".....####.......................................................\n"
            "....#....#......................................................\n"
            "....#.....#######.....#####..#.##...............................\n"
            "....#...........#......#..#.....#...............................\n"
            "....#...........#......#....##..#...##..##......................\n"
            "....#...........#......###...#..#..#.#.#........................\n"
            "....##############.....#.....#..#..##...#.......................\n"
            "....#............#.....#.....#..#..#.....#......................\n"
            "....#............#....###....#.###..##.###......................\n"
            "....#............#..............................................\n"
            "....#############...............................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "..##############################################################\n"
            ".#..............................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            "#.......###.#...................................................\n"
            "#.......###.#...................................................\n"
            "#.......###.#...................................................\n"
            "#......########.........####..#####..##...###...................\n"
            "#...#####.....####.....##..##.##..##.##..##.##..................\n"
            "#...####......####....##....#.##..##.##.##...##.................\n"
            "#...####......####....##......##..##.##.##...##.................\n"
            "#......#......#.......##..###.#####..##.##...##.................\n"
            "#...####......####....##...##.##.....##.##...##.................\n"
            "#......#......#........##..##.##.....##..##.##..................\n"
            "#......########.........###.#.##.....##...###...................\n"
            "#.......###.#...................................................\n"
            "#.......###.#...................................................\n"
            "#.......###.#...................................................\n"
            "#...............................................................\n"
            "#...............................................................\n"
            ".###############################################################\n"
            "..##############################################################\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "..........#######...............................................\n"
            "....#######.....#.....####........##...###.###..###.####........\n"
            "....#######.##..#......#..#........#....#...#..#..#..#..#.......\n"
            "....#######.....#......#..#.##...###....#...#..##....#..#.......\n"
            "....#######.....#......###....#.#..#....#...#...##...###........\n"
            "....#######.##..#......#..#..##.#..#....#...#.....#..#..#.......\n"
            "....#######.....#......#..#.#.#.#..#....##.##..#..#..#..#.......\n"
            "..........#######.....####..###..##.#....###...###..####........\n");
        // The right half holds the end of the frame and the scroll bar. The thumb is 3 pixels wide
        // and 16 rows high, a quarter of the 64 rows for one of four entries; below it the track
        // is a dot on every second row at x 126.
        EXPECT_EQ(gui_ink(first, 64, 0, 64, 64),
            "at 64,0\n"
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
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            ".............................................................###\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "................................................................\n"
            "..............................................................#.\n"
            "##########################################################......\n"
            "..........................................................#...#.\n"
            "..........................................................##....\n"
            "..........................................................##..#.\n"
            "..........................................................##....\n"
            "..........................................................##..#.\n"
            "..........................................................##....\n"
            "..........................................................##..#.\n"
            "..........................................................##....\n"
            "..........................................................##..#.\n"
            "..........................................................##....\n"
            "..........................................................##..#.\n"
            "..........................................................##....\n"
            "..........................................................##..#.\n"
            "..........................................................##....\n"
            "..........................................................##..#.\n"
            "..........................................................##....\n"
            "..........................................................##..#.\n"
            "..........................................................##....\n"
            "..........................................................##..#.\n"
            "############################################################....\n"
            "###########################################################...#.\n"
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
        // This ties the helper to the picture just checked; from here on expected_menu alone
        // serves as the reference.
        EXPECT_TRUE(gui_frames_equal(expected_menu(canvas, 0), first));
        // The frame is compared after each single step, so a failure points to the key that caused
        // it, and the trace names that key and the expected position.
        for(const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << input_get_key_name(step.key) << " to " << step.position);
            EXPECT_TRUE(module_input(view, step.key, step.type));
            EXPECT_TRUE(gui_frames_equal(expected_menu(canvas, step.position), module_frame(canvas, view)));
        }
        // The steps ended at position 1, so a short OK must report id 20 + 1 = 21, once.
        EXPECT_TRUE(module_input(view, InputKeyOk, InputTypeShort));
        EXPECT_EQ(recorder.calls, (ModuleCalls{{0, 21, -1}}));
        // The menu acts on a short OK alone. The other types are not taken, unlike in the button
        // panel, which reports each of them.
        for(InputType type : {InputTypePress, InputTypeLong, InputTypeRelease}) {
            EXPECT_FALSE(module_input(view, InputKeyOk, type));
        }
        // Back is not taken, so the view's owner can still use it to leave the menu.
        EXPECT_FALSE(module_input(view, InputKeyBack, InputTypeShort));
        // Up moves on Short and Repeat only; a long press arriving between them must not add a
        // step.
        EXPECT_FALSE(module_input(view, InputKeyUp, InputTypeLong));
        // The count is still the one from the short OK, so none of the refused events reached the
        // callback.
        EXPECT_EQ(recorder.calls.size(), 1u);

        // The argument is an item's id and not its position: 23 belongs to the entry at index 3,
        // Files.
        menu_set_selected_item(menu, 23);
        EXPECT_TRUE(gui_frames_equal(expected_menu(canvas, 3), module_frame(canvas, view)));
        // No item has id 99. The selection then goes to position 0 rather than staying at 3, where
        // the previous call had put it.
        menu_set_selected_item(menu, 99);
        EXPECT_TRUE(gui_frames_equal(expected_menu(canvas, 0), module_frame(canvas, view)));
        menu_free(menu);
    });
}

// Starts from a filled menu and resets it, so items or callbacks left over from before would show
// up in the picture or in the recorder.
TEST(Menu, EmptyMenuSaysSoAndIgnoresKeys) {
    gui_picture_with_canvas([](Canvas* canvas) {
        Recorder recorder;
        Menu* menu = filled_menu(&recorder);
        menu_reset(menu);
        View* view = menu_get_view(menu);
        // The view is entered with no items, a case in which there is no selected icon to animate.
        view_enter(view);
        // With a count of zero there is no position to wrap to and no item to report. What
        // module_input returns is not checked here, only that no callback runs.
        for(InputKey key : {InputKeyUp, InputKeyDown, InputKeyOk}) module_input(view, key, InputTypeShort);
        EXPECT_TRUE(recorder.calls.empty());
        // "Empty" in the secondary font with its baseline at y 32 from x 2.
        EXPECT_EQ(gui_ink(module_frame(canvas, view)),
            "at 2,25\n"
            "#####.......................\n"
            ".#..#...............#.......\n"
            ".#....###.##.####..#####.###\n"
            ".###..#..#..#.#..#..#..#..#.\n"
            ".#....#..#..#.#..#..#..#.#..\n"
            ".#..#.#..#..#.#..#..#...##..\n"
            "#####.##.##.#####....##.#...\n"
            "..............#........##...\n"
            "..............#.......##....\n"
            ".............###............\n");
        // Leaving before freeing pairs with the view_enter above, so the menu is not freed while
        // it counts as shown.
        view_exit(view);
        menu_free(menu);
    });
}

// Follows one menu through its hidden, shown, moved and hidden again states. Each comparison
// depends on the clock and selection left by the one before, so the blocks cannot be reordered.
TEST(Menu, OnlyTheSelectedIconIsAnimatedWhileShown) {
    // Every menu animation runs at 4 frames a second.
    constexpr uint32_t kFrameTicks = 250;
    gui_picture_with_canvas([&](Canvas* canvas) {
        Recorder recorder;
        Menu* menu = filled_menu(&recorder);
        View* view = menu_get_view(menu);

        // The two icons used below must really differ between frames 0 and 1. If they did not, a
        // stopped animation and a running one would give equal pictures and the later checks would
        // pass either way.
        ASSERT_NE(expected_menu(canvas, 0, 1), expected_menu(canvas, 0, 0));
        ASSERT_NE(expected_menu(canvas, 1, 1), expected_menu(canvas, 1, 0));
        // A full frame's time passes before the view is entered, and the icon must still be at
        // frame 0: adding items and selecting the first does not start the animation.
        fw_test_warp(kFrameTicks);
        EXPECT_TRUE(gui_frames_equal(expected_menu(canvas, 0), module_frame(canvas, view)));

        // Entering starts the selected icon's animation, so the 250 ticks after this call, not
        // those before it, bring frame 1.
        view_enter(view);
        fw_test_warp(kFrameTicks);
        // Flushing lets the due timer callback finish before the drawing; without it the
        // comparison could see the old frame.
        zarn_timer_flush();
        EXPECT_TRUE(gui_frames_equal(expected_menu(canvas, 0, 1), module_frame(canvas, view)));

        // The selection moves: the old icon is back at its first frame, the new one starts.
        module_input(view, InputKeyDown, InputTypeShort);
        // No time has passed since the move, so Bad USB is at frame 0. GPIO, now in the upper row,
        // is drawn at frame 0 too, although it had reached frame 1 while selected.
        EXPECT_TRUE(gui_frames_equal(expected_menu(canvas, 1, 0), module_frame(canvas, view)));
        // One more period takes the new icon to frame 1 while the old one stays at its first
        // frame, so the animation has moved over to the new selection.
        fw_test_warp(kFrameTicks);
        zarn_timer_flush();
        EXPECT_TRUE(gui_frames_equal(expected_menu(canvas, 1, 1), module_frame(canvas, view)));

        // Leaving stops the animation and rewinds the icon from frame 1 to 0, as the picture after
        // another period shows. The selection itself is kept: the reference is still the one for
        // position 1.
        view_exit(view);
        fw_test_warp(kFrameTicks);
        zarn_timer_flush();
        EXPECT_TRUE(gui_frames_equal(expected_menu(canvas, 1, 0), module_frame(canvas, view)));
        menu_free(menu);
    });
}

} // namespace
