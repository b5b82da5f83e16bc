// Button menu: pages of six buttons on the upright frame with their arrows and header, navigation
// with wrap-around and page jumps, OK reports by item type, frozen navigation while OK is held and
// the periodic scroll of a long selected label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/button_menu.h"
#include "assets/assets_icons.h"
#include "modules_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/timer.h"

namespace {

// Feeds key events to a button menu and compares each frame it draws with one built here from the
// items, the header, the selected position and the scroll step. That second drawing comes from
// expected_button_menu, which the first test ties to a written-out picture so that the other tests
// can rely on it. menu_with gives each item an index of twice its position and a callback that
// logs to a ModuleCalls list, which keeps index and position apart and shows which presses were
// reported. The canvas has to be turned with upright before a test draws anything.
struct Item {
    std::string label;
    ButtonMenuItemType type;
};

// Only a selected label wider than 55 pixels scrolls, moved along by the scroll step from x 4. Any
// other label is cut to 58 pixels if need be and centred, so a long label that is not selected
// stays still. The text is copied into a ZarnString because both elements calls work on one; it is
// freed on either path.
void draw_label(Canvas* c, const std::string& label, int y, bool selected, size_t scroll) {
    ZarnString* text = zarn_string_alloc_set_str(label.c_str());
    if(selected && canvas_string_width(c, label.c_str()) > 55) {
        elements_scrollable_text_line(c, 4, y + 11, 56, text, scroll, false);
    } else {
        elements_string_fit_width(c, text, 58);
        canvas_draw_str_aligned(c, 32, y + 11, AlignCenter, AlignBottom, zarn_string_get_cstr(text));
    }
    zarn_string_free(text);
}

// Draws the whole screen anew for a position in the list, not an item index. The scroll step
// serves the header and the selected label alike, because the two move together. Without items
// only the header is left, and with a null header nothing at all, which is the frame expected
// after a reset.
GuiFrame expected_button_menu(
    Canvas* canvas, const std::vector<Item>& items, const char* header, size_t position, size_t scroll = 0) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        // The integer division rounds down to the first item of the page: position 13 gives 13 / 6
        // * 6 = 12, so only items from 12 on are drawn.
        const size_t first = position / 6 * 6;
        if(position > 5) canvas_draw_icon(c, 28, 1, &I_InfraredArrowUp_4x8);
        // The down arrow needs an item beyond this page. With 14 items it shows for first = 0 and
        // 6, but not for 12, as 18 is past the end.
        if(first + 6 < items.size()) canvas_draw_icon(c, 28, 123, &I_InfraredArrowDown_4x8);
        if(header) {
            // A header narrower than 56 pixels is centred and ignores the scroll step; a wider one
            // scrolls within 58 pixels from x 3.
            if(canvas_string_width(c, header) < 56) {
                canvas_draw_str_aligned(c, 32, 10, AlignCenter, AlignBottom, header);
            } else {
                ZarnString* text = zarn_string_alloc_set_str(header);
                elements_scrollable_text_line(c, 3, 13, 58, text, scroll, false);
                zarn_string_free(text);
            }
        }
        for(size_t i = first; i < items.size() && i < first + 6; i++) {
            // Six rows with a pitch of 18 fill the space between the arrows: the first top is at
            // 17, the last at 18 * 5 + 17 = 107, and that button ends at 121, just above the down
            // arrow at 123.
            const int y = int(18 * (i % 6) + 17);
            const bool selected = i == position;
            // A common item has an outline that fills when selected. A control item has no
            // outline, so it gets a box only while selected and is bare text otherwise.
            if(items[i].type == ButtonMenuItemTypeCommon) {
                if(selected) {
                    canvas_draw_rbox(c, 0, y, 64, 14, 5);
                } else {
                    canvas_draw_rframe(c, 0, y, 64, 14, 5);
                }
            } else if(selected) {
                elements_slightly_rounded_box(c, 0, y, 64, 14);
            }
            if(selected) canvas_set_color(c, ColorWhite);
            draw_label(c, items[i].label, y, selected, scroll);
            // The selected label was drawn in white; without this the buttons below it would be
            // drawn in white as well.
            canvas_set_color(c, ColorBlack);
        }
    });
}

// The context is the list to log to. The leading 0 is a constant, so what tells the entries apart
// is the index and the input type.
void record(void* context, int32_t index, InputType type) {
    static_cast<ModuleCalls*>(context)->push_back({0, int(index), int(type)});
}

// Doubling the index means that a test which mixes up index and position fails: the second item
// sits at position 1 but reports 2. Odd indices belong to no item. The list behind calls has to
// outlive the presses sent to the menu, and the caller frees the menu.
ButtonMenu* menu_with(const std::vector<Item>& items, ModuleCalls* calls) {
    ButtonMenu* menu = button_menu_alloc();
    for(size_t i = 0; i < items.size(); i++) {
        button_menu_add_item(menu, items[i].label.c_str(), int32_t(i * 2), record, items[i].type, calls);
    }
    return menu;
}

// Draws on the upright frame the view asks for.
void upright(Canvas* canvas) {
    // The frame is given in the screen's own 128 by 64 layout, and the vertical orientation then
    // swaps the two sides. The checks confirm the swap, as the expected drawings use x up to 63
    // and y up to 127.
    canvas_frame_set(canvas, 0, 0, 128, 64);
    canvas_set_orientation(canvas, CanvasOrientationVertical);
    ASSERT_EQ(canvas_width(canvas), 64u);
    ASSERT_EQ(canvas_height(canvas), 128u);
}

// Positions divisible by 3 become control items and the rest common ones, so a full page holds
// both types, and so does the short last page of a 14-item menu: 12 is a control item and 13 a
// common one.
std::vector<Item> numbered_items(size_t count) {
    std::vector<Item> items;
    for(size_t i = 0; i < count; i++) {
        items.push_back({"Btn " + std::to_string(i), i % 3 ? ButtonMenuItemTypeCommon : ButtonMenuItemTypeControl});
    }
    return items;
}

// Pins the expected frames of the tests below to a picture of the upright screen.
TEST(ButtonMenu, HeaderAndItemsAsDrawn) {
    gui_picture_with_canvas([](Canvas* canvas) {
        upright(canvas);
        ModuleCalls calls;
        const std::vector<Item> items = {{"Power", ButtonMenuItemTypeControl}, {"Vol +", ButtonMenuItemTypeCommon},
            {"Vol -", ButtonMenuItemTypeCommon}};
        ButtonMenu* menu = menu_with(items, &calls);
        button_menu_set_header(menu, "TV");
        // Selects by index: 2 belongs to "Vol +" at position 1, and position 1 is what
        // expected_button_menu is given below.
        button_menu_set_selected_item(menu, 2);
        // The header centred on (32, 10) above its baseline; items 64 x 14 at y 17, 35 and 53: the
        // control item as bare text, the selected common item a black box of radius 5 with white
        // text, the other common item a frame of radius 5; labels centred on x 32, baselines 11
        // below each item's top.
        const GuiFrame drawn = module_frame(canvas, button_menu_get_view(menu));
        EXPECT_EQ(gui_ink_upright(drawn),
            "at 0,3\n"
            ".........................#####.###.###..........................\n"
            ".........................#.#.#..#...#...........................\n"
            "...........................#....##.##...........................\n"
            "...........................#.....#.#............................\n"
            "...........................#.....#.#............................\n"
            "...........................#......#.............................\n"
            "..........................###.....#.............................\n"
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
            "................................................................\n"
            "...................####.........................................\n"
            "....................#..#........................................\n"
            "....................#..#..##.###.##.##.##.#.#...................\n"
            "....................###..#..#.#..#..#.#.#..##...................\n"
            "....................#....#..#..#.#.#..##...#....................\n"
            "....................#....#..#..##.##..#....#....................\n"
            "...................###....##....#.#....##.###...................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "...##########################################################...\n"
            "..############################################################..\n"
            ".##############################################################.\n"
            "################################################################\n"
            "####################...#...######..#############################\n"
            "#####################.###.########.#############################\n"
            "#####################..#..###..###.######.######################\n"
            "######################.#.###.##.##.######.######################\n"
            "######################.#.###.##.##.####.....####################\n"
            "#######################.####.##.##.######.######################\n"
            "#######################.#####..##...#####.######################\n"
            ".##############################################################.\n"
            "..############################################################..\n"
            "...##########################################################...\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "...##########################################################...\n"
            "..#..........................................................#..\n"
            ".#............................................................#.\n"
            "#..............................................................#\n"
            "#....................###.###......##...........................#\n"
            "#.....................#...#........#...........................#\n"
            "#.....................##.##...##...#...........................#\n"
            "#......................#.#...#..#..#...........................#\n"
            "#......................#.#...#..#..#....###....................#\n"
            "#.......................#....#..#..#...........................#\n"
            "#.......................#.....##..###..........................#\n"
            ".#............................................................#.\n"
            "..#..........................................................#..\n"
            "...##########################################################...\n");
        // The same frame has now matched the picture and the helper, so the helper draws what the
        // picture shows.
        EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, items, "TV", 1), drawn));
        button_menu_free(menu);
    });
}

// Fourteen items make pages that start at 0, 6 and 12, the last with two items. Since the position
// cannot be asked for, each step is checked by its whole frame, in which the page, the arrows and
// the filled button all depend on the position.
TEST(ButtonMenu, NavigatesWithWrapAroundAndPageJumps) {
    struct Step {
        InputKey key;
        InputType type;
        size_t position;
    };
    // Up and Down move by one item, wrap at the ends and cross pages, as from 6 up to 5. Left and
    // Right go to the first item of the neighbouring page rather than to the same row: from 7,
    // Right gives 12, not 13. They wrap as well, so Right from 12 gives 0, and Left from 5 on the
    // first page gives 12. Each step starts where the one before ended, so their order matters.
    const std::vector<Step> steps = {
        {InputKeyUp, InputTypeShort, 13},
        {InputKeyDown, InputTypeRepeat, 0},
        {InputKeyRight, InputTypeShort, 6},
        {InputKeyDown, InputTypeShort, 7},
        {InputKeyRight, InputTypeRepeat, 12},
        {InputKeyRight, InputTypeShort, 0},
        {InputKeyLeft, InputTypeShort, 12},
        {InputKeyLeft, InputTypeShort, 6},
        {InputKeyUp, InputTypeShort, 5},
        {InputKeyLeft, InputTypeRepeat, 12},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        upright(canvas);
        ModuleCalls calls;
        const std::vector<Item> items = numbered_items(14);
        ButtonMenu* menu = menu_with(items, &calls);
        button_menu_set_header(menu, "Remote");
        View* view = button_menu_get_view(menu);
        EXPECT_EQ(view->orientation, ViewOrientationVertical);
        EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, items, "Remote", 0), module_frame(canvas, view)));
        for(const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << input_get_key_name(step.key) << " to " << step.position);
            EXPECT_TRUE(module_input(view, step.key, step.type));
            EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, items, "Remote", step.position), module_frame(canvas, view)));
        }
        // Navigation reacts to short and repeat events only; the other types are left unconsumed,
        // and Back is too, so that the owner can use it. None of the moves so far may have
        // reported anything, which the empty list confirms.
        for(InputType type : {InputTypePress, InputTypeLong, InputTypeRelease}) {
            EXPECT_FALSE(module_input(view, InputKeyDown, type));
        }
        EXPECT_FALSE(module_input(view, InputKeyBack, InputTypeShort));
        EXPECT_TRUE(calls.empty());

        // Index 18 is the item at position 9, so the view also has to switch to the second page.
        button_menu_set_selected_item(menu, 18);
        EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, items, "Remote", 9), module_frame(canvas, view)));
        // No item has the odd index 3, and the selection falls back to the first item instead of
        // staying at 9.
        button_menu_set_selected_item(menu, 3);
        EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, items, "Remote", 0), module_frame(canvas, view)));
        button_menu_free(menu);

        // One page: Left and Right are taken but go nowhere.
        const std::vector<Item> few = numbered_items(4);
        menu = menu_with(few, &calls);
        view = button_menu_get_view(menu);
        EXPECT_TRUE(module_input(view, InputKeyRight, InputTypeShort));
        EXPECT_TRUE(module_input(view, InputKeyLeft, InputTypeShort));
        EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, few, nullptr, 0), module_frame(canvas, view)));
        // After a reset there is no item to select or report. The keys are sent to show that an
        // empty menu copes with them; whether it consumes them is left open, and only the missing
        // reports and the blank frame are checked.
        button_menu_reset(menu);
        for(InputKey key : {InputKeyUp, InputKeyDown, InputKeyLeft, InputKeyRight, InputKeyOk}) {
            module_input(view, key, InputTypeShort);
        }
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, {}, nullptr, 0), module_frame(canvas, view)));
        button_menu_free(menu);
    });
}

// A common item reports the press and the release, which lets its owner act for as long as OK is
// held, and takes the short event without a report. A control item is the reverse: only the short
// event is reported, while press and release are consumed in silence. Long events are consumed for
// neither type.
TEST(ButtonMenu, OkReportsByItemTypeAndFreezesNavigationWhileHeld) {
    struct Case {
        ButtonMenuItemType type;
        InputType input;
        bool consumed, reported;
    };
    const std::vector<Case> cases = {
        {ButtonMenuItemTypeCommon, InputTypePress, true, true},
        {ButtonMenuItemTypeCommon, InputTypeRelease, true, true},
        {ButtonMenuItemTypeCommon, InputTypeShort, true, false},
        {ButtonMenuItemTypeCommon, InputTypeLong, false, false},
        {ButtonMenuItemTypeCommon, InputTypeRepeat, false, false},
        {ButtonMenuItemTypeControl, InputTypePress, true, false},
        {ButtonMenuItemTypeControl, InputTypeRelease, true, false},
        {ButtonMenuItemTypeControl, InputTypeShort, true, true},
        {ButtonMenuItemTypeControl, InputTypeLong, false, false},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        upright(canvas);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " " << input_get_type_name(c.input));
            ModuleCalls calls;
            // A new menu for each case, because a press without its release would leave the
            // navigation frozen for the next one. Down then selects "B", so a report must carry
            // index 2 and not the 0 of the first item.
            ButtonMenu* menu = menu_with({{"A", c.type}, {"B", c.type}}, &calls);
            module_input(button_menu_get_view(menu), InputKeyDown, InputTypeShort);
            EXPECT_EQ(module_input(button_menu_get_view(menu), InputKeyOk, c.input), c.consumed);
            EXPECT_EQ(calls, (c.reported ? ModuleCalls{{0, 2, int(c.input)}} : ModuleCalls{}));
            button_menu_free(menu);
        }

        const std::vector<Item> items = numbered_items(3);
        ModuleCalls calls;
        ButtonMenu* menu = menu_with(items, &calls);
        View* view = button_menu_get_view(menu);
        // Item 0 is a control item, so this press is not reported, yet it still freezes the
        // navigation. Down is consumed while OK is held but the selection stays at 0; after the
        // release the same key moves it to 1.
        module_input(view, InputKeyOk, InputTypePress);
        EXPECT_TRUE(module_input(view, InputKeyDown, InputTypeShort));
        EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, items, nullptr, 0), module_frame(canvas, view)));
        module_input(view, InputKeyOk, InputTypeRelease);
        EXPECT_TRUE(module_input(view, InputKeyDown, InputTypeShort));
        EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, items, nullptr, 1), module_frame(canvas, view)));
        button_menu_free(menu);
    });
}

// Both labels and the header are too wide for the screen, so each scroll step changes the header
// and the selected label. The second item is there to show that a new selection begins at step 0
// instead of taking over the step reached by the first.
TEST(ButtonMenu, LongSelectedLabelScrollsEvery333MsAndMovingStartsItOver) {
    gui_picture_with_canvas([](Canvas* canvas) {
        upright(canvas);
        const std::vector<Item> items = {
            {"A label much too long for a button", ButtonMenuItemTypeCommon},
            {"Also a label far too long to fit", ButtonMenuItemTypeControl},
        };
        const char* header = "A header that is far too wide";
        ModuleCalls calls;
        ButtonMenu* menu = menu_with(items, &calls);
        button_menu_set_header(menu, header);
        View* view = button_menu_get_view(menu);
        // The timer counts from the menu's creation.
        for(size_t scroll = 1; scroll <= 3; scroll++) {
            // One timer period per pass, with the timers flushed before the frame is taken, so the
            // step equals the pass: 1 after 333 ms, 2 after 666 and 3 after 999.
            fw_test_warp(333);
            zarn_timer_flush();
            EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, items, header, 0, scroll), module_frame(canvas, view)));
        }
        // Makes sure that the steps can be told apart at all. If step 3 looked like step 0, the
        // checks in the loop would also pass for a menu that never scrolls, and the one below for
        // a menu that does not start over.
        ASSERT_NE(expected_button_menu(canvas, items, header, 0, 3), expected_button_menu(canvas, items, header, 0, 0));
        module_input(view, InputKeyDown, InputTypeShort);
        // The expected frame has the header at step 0 too, so moving the selection restarts the
        // header along with the label.
        EXPECT_TRUE(gui_frames_equal(expected_button_menu(canvas, items, header, 1, 0), module_frame(canvas, view)));
        button_menu_free(menu);
    });
}

} // namespace
