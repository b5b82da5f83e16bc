// File browser view over the card: rows, selection and scroll bar as drawn, keys that move, pick,
// enter and leave folders, a file given as the start path, and the window that follows a wrap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/file_browser.h"
#include "assets/assets_icons.h"
#include "file_browser_test_env.h"
#include "tests/applications/services/gui/modules/modules_test_env.h"
#include "zarn/core/kernel.h"

namespace {

// Upper limit for polling, in ticks of zarn_get_tick. The tests poll after a start or a key
// instead of expecting the new listing in the very next frame.
constexpr uint32_t kFrameWaitMs = 5000;

// One line of the list as it is drawn. For files the name comes without its extension, "beta" for
// beta.txt.
struct Row {
    const Icon* icon;
    std::string name;
};

// What the browser should be showing. It is filled as an aggregate, so {rows, 0} means first row
// selected, no scroll bar and no "<Empty>", while {rows, 0, 0, 0, true} has to spell out the zeros
// to reach `empty`.
struct Listing {
    std::vector<Row> rows;
    // Counts within `rows`, while `position` counts within the whole folder. With the window on
    // entries 41 to 45 and entry 44 selected, this is 3 and `position` is 44.
    int selected_row;
    // Scroll bar position and total; total 0: no scroll bar.
    size_t position = 0;
    size_t total = 0;
    bool empty = false;
};

// Builds the reference frame with the canvas and element calls directly, without a browser. It
// overwrites whatever the canvas held and returns a copy.
GuiFrame expected_browser(Canvas* canvas, const Listing& listing) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        const bool scrollbar = listing.total > 0;
        // The selection box gives up five columns when there is a scroll bar, and the names below
        // give up six (104 instead of 110).
        const size_t box_width = scrollbar ? 122 : 127;
        for(size_t r = 0; r < listing.rows.size(); r++) {
            // Rows are 12 pixels apart. Row 4, the last that fits, has its icon at y 52 and its
            // box on display rows 51 to 62 of the 64.
            const int32_t y = 4 + int32_t(r) * 12;
            const bool selected = int(r) == listing.selected_row;
            if(selected) {
                canvas_draw_box(c, 0, y - 1, box_width, 12);
                // White stays set past the corner dots, so the icon and name of the selected row
                // are drawn white on the black box.
                canvas_set_color(c, ColorWhite);
                // Cuts the four corners of the box. For row 0, y is 4, so the dots fall on display
                // rows 3 and 14, at column 0 and at the last column of the box, 126 without a
                // scroll bar.
                for(int32_t dot_y : {y - 1, y + 10}) {
                    canvas_draw_dot(c, 0, dot_y);
                    canvas_draw_dot(c, int32_t(box_width) - 1, dot_y);
                }
            }
            canvas_draw_icon(c, 2, y, listing.rows[r].icon);
            // The text element takes a ZarnString, so the name is wrapped for this one call and
            // released straight after it.
            ZarnString* name = zarn_string_alloc_set_str(listing.rows[r].name.c_str());
            elements_scrollable_text_line(c, 15, int32_t(r) * 12 + 12, scrollbar ? 104 : 110, name, 0, !selected);
            zarn_string_free(name);
            // Back to black before the next row. Otherwise the rows after the selected one, the
            // scroll bar and "<Empty>" would be drawn white on a white background.
            canvas_set_color(c, ColorBlack);
        }
        if(scrollbar) elements_scrollbar_pos(c, 126, 3, canvas_height(c) - 3, listing.position, listing.total);
        if(listing.empty) canvas_draw_str_aligned(c, 64, 32, AlignCenter, AlignCenter, "<Empty>");
    });
}

// Waits (bounded) until the view draws `listing`; on time-out, the difference.
testing::AssertionResult shows(Canvas* canvas, View* view, const Listing& listing) {
    // Drawn and copied out once, before the same canvas is handed to module_frame for the view.
    // The later polls compare against this copy.
    const GuiFrame expected = expected_browser(canvas, listing);
    const uint32_t start = zarn_get_tick();
    GuiFrame actual = module_frame(canvas, view);
    // The elapsed time is an unsigned difference, so it stays right when the tick counter wraps:
    // from 0xFFFFFFF0 to 0x10 gives 32. A matching frame ends the loop at once, so the full wait
    // is spent only on a failure.
    while(actual != expected && zarn_get_tick() - start < kFrameWaitMs) {
        zarn_delay_ms(5);
        actual = module_frame(canvas, view);
    }
    // Compares the last frame taken, so after a time-out the message shows the rows that were
    // still different at the end.
    return gui_frames_equal(expected, actual);
}

// Carries the browser's pick callback to the test: on_pick raises the signal and the test waits on
// it.
struct Picked {
    ModuleSignal signal;
};

void on_pick(void* context) {
    // The context is the `picked` member registered in Browser's constructor, so it has to live
    // for as long as the browser can call back.
    static_cast<Picked*>(context)->signal.raise();
}

// A started browser; stopped and freed at the end of the scope.
struct Browser {
    // Members are initialised in the order they are declared, so `result` has to stay above
    // `browser`, whose initialiser passes it on.
    ZarnString* result = zarn_string_alloc();
    FileBrowser* browser = file_browser_alloc(result);
    Picked picked;

    Browser(const char* path, const char* filter, const char* base_path) {
        // The tests share these settings and vary the filter and the base folder; a null base_path
        // sets no base folder. The expected rows depend on them, for example on file names being
        // listed without extension.
        file_browser_configure(browser, filter, base_path, true, true, nullptr, true);
        // Registered before the start, so that no pick can come before the callback is in place.
        file_browser_set_callback(browser, on_pick, &picked);
        // The path string exists just for the start call; the constructor frees it right after.
        ZarnString* start = zarn_string_alloc_set_str(path);
        file_browser_start(browser, start);
        zarn_string_free(start);
    }
    ~Browser() {
        // Undoes the constructor in reverse: stop, free the browser, then free `result`, which the
        // browser was given to write to. `picked` is destroyed after this body, so it is still
        // there while the browser stops.
        file_browser_stop(browser);
        file_browser_free(browser);
        zarn_string_free(result);
    }
    View* view() {
        return file_browser_get_view(browser);
    }
};

// The entry at folder index 0, which leads to the parent folder. Its label has a space between the
// dots.
Row back_row() {
    return {&I_back_10px, ". ."};
}

Row folder_row(const char* name) {
    return {&I_dir_10px, name};
}

// Callers pass the name as displayed, without extension.
Row file_row(const std::string& name) {
    return {&I_unknown_10px, name};
}

// Rows of "many" by folder index (0 is ". .", 1 is "sub", then f000 on).
std::vector<Row> many_rows(int first, int count) {
    std::vector<Row> rows;
    // `first` is the folder index at the top of the window. many_rows(41, 5) gives indexes 41 to
    // 45, that is f039 to f043.
    for(int index = first; index < first + count; index++) {
        if(index == 0) {
            rows.push_back(back_row());
        } else if(index == 1) {
            rows.push_back(folder_row("sub"));
        } else {
            char name[16];
            // Files start at index 2, after ". ." and "sub", so index 44 is f042 and the last
            // index, 131, is f129. Four characters and the terminator fit easily in the buffer.
            snprintf(name, sizeof(name), "f%03d", index - 2);
            rows.push_back(file_row(name));
        }
    }
    return rows;
}

TEST(FileBrowserView, ListsAFolderMovesAndPicksAFile) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // The folders have to be on the card before the browser opens one. The call needs a
        // firmware thread, which gui_picture_with_canvas provides.
        file_browser_test_card();
        Browser browser("/ext/browse/few", "", "/ext/browse");
        // The folder comes first and the files follow in the order they have on the card, so
        // "beta" stands before "alpha".
        const std::vector<Row> rows = {
            back_row(), folder_row("dir"), file_row("beta"), file_row("alpha"), file_row("readme")};
        // An ASSERT, because the key presses below count rows from this starting state. On failure
        // it leaves the lambda, and Browser's destructor still stops and frees the browser.
        ASSERT_TRUE(shows(canvas, browser.view(), {rows, 0}));
        // Pins the reference to a picture: rows of 12 from y 4, the 10-pixel icons at (2, y), names
        // from x 15, the first row a black box (0, 3, 127, 12) with its corners cut; five entries
        // fit, so no scroll bar.
        const GuiFrame first = module_frame(canvas, browser.view());
        // The screen is checked in two halves of 64 columns. The left one holds the icons and the
        // names; its picture starts at row 3 with the box and ends at row 61, the last line of the
        // fifth icon.
        EXPECT_EQ(gui_ink(first, 0, 0, 64, 64),
            "at 0,3\n"
            ".###############################################################\n"
            "#####.##########################################################\n"
            "####..##########################################################\n"
            "###.......######################################################\n"
            "####..####.#####################################################\n"
            "#####.#####.####################################################\n"
            "###########.####################################################\n"
            "###########.####################################################\n"
            "##########.#####.####.##########################################\n"
            "####......######################################################\n"
            "################################################################\n"
            ".###############################################################\n"
            "................................................................\n"
            "................................................................\n"
            "..####...........##..#..........................................\n"
            "..#...#...........#.............................................\n"
            "..#....####.....###.##.#.#......................................\n"
            "..#.......#....#..#..#..##......................................\n"
            "..#.......#....#..#..#..#.......................................\n"
            "..#.......#....#..#..#..#.......................................\n"
            "..#.......#.....##.#.#.###......................................\n"
            "..#########.....................................................\n"
            "................................................................\n"
            "................................................................\n"
            "................................................................\n"
            "...#####........................................................\n"
            "...#...##.....##................................................\n"
            "...#...#.#.....#.........#......................................\n"
            "...#...####....###...##.###.##..................................\n"
            "...#......#....#..#.#.#..#....#.................................\n"
            "...#......#....#..#.##...#...##.................................\n"
            "...#......#....#..#.#....#..#.#.................................\n"
            "...#......#....###...##...#####.................................\n"
            "...#......#.....................................................\n"
            "...########.....................................................\n"
            "................................................................\n"
            "................................................................\n"
            "...#####........................................................\n"
            "...#...##..........##......##...................................\n"
            "...#...#.#..........#.......#...................................\n"
            "...#...####....##...#.####..###..##.............................\n"
            "...#......#......#..#..#..#.#..#...#............................\n"
            "...#......#.....##..#..#..#.#..#..##............................\n"
            "...#......#....#.#..#..#..#.#..#.#.#............................\n"
            "...#......#....###.###.###..##.#####............................\n"
            "...#......#............#........................................\n"
            "...########............#........................................\n"
            "......................###.......................................\n"
            "................................................................\n"
            "...#####........................................................\n"
            "...#...##....................##.................................\n"
            "...#...#.#....................#.................................\n"
            "...#...####....#.#..##.##...###.###.##...##.....................\n"
            "...#......#.....##.#.#...#.#..#.#..#..#.#.#.....................\n"
            "...#......#.....#..##...##.#..#.#..#..#.##......................\n"
            "...#......#.....#..#...#.#.#..#.#..#..#.#.......................\n"
            "...#......#....###..##.###..##.###.##.##.##.....................\n"
            "...#......#.....................................................\n"
            "...########.....................................................\n");
        // In the right half the box is the only ink, since no name reaches column 64. The picture
        // is therefore just the box's 12 rows, and its 63 columns end at 126 with the cut corners.
        EXPECT_EQ(gui_ink(first, 64, 0, 64, 64),
            "at 64,3\n"
            "##############################################################.\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "##############################################################.\n");

        EXPECT_TRUE(module_input(browser.view(), InputKeyUp, InputTypeShort));
        EXPECT_TRUE(shows(canvas, browser.view(), {rows, 4})) << "up from the top wraps";
        // Down from the last row wraps to row 0, the held key's repeat moves to row 1 and the next
        // press to row 2, "beta". The release is not consumed and moves nothing.
        EXPECT_TRUE(module_input(browser.view(), InputKeyDown, InputTypeShort));
        EXPECT_TRUE(module_input(browser.view(), InputKeyDown, InputTypeRepeat));
        EXPECT_TRUE(module_input(browser.view(), InputKeyDown, InputTypeShort));
        EXPECT_FALSE(module_input(browser.view(), InputKeyDown, InputTypeRelease));
        EXPECT_TRUE(shows(canvas, browser.view(), {rows, 2}));

        EXPECT_TRUE(module_input(browser.view(), InputKeyOk, InputTypeShort));
        // The pick is reported through the callback, so `result` is read after the signal. Without
        // the signal the test ends here instead of checking a path that may not have been written.
        ASSERT_TRUE(browser.picked.signal.wait());
        // The result is the full path with its extension, although the row shows just "beta".
        EXPECT_STREQ(zarn_string_get_cstr(browser.result), "/ext/browse/few/beta.txt");
        // A long OK is left to others, even on a file that a short OK picks.
        EXPECT_FALSE(module_input(browser.view(), InputKeyOk, InputTypeLong));
    });
}

TEST(FileBrowserView, BackLeavesFoldersUntilTheBaseFolderAndLeftGoesFurther) {
    gui_picture_with_canvas([](Canvas* canvas) {
        file_browser_test_card();
        Browser browser("/ext/browse/few", "", "/ext/browse");
        // Starts one level below the base folder, so Back has exactly one level to go before it is
        // refused.
        ASSERT_TRUE(shows(canvas, browser.view(),
            {{back_row(), folder_row("dir"), file_row("beta"), file_row("alpha"), file_row("readme")}, 0}));

        // Into "dir" (empty) and back: the selection returns to it.
        EXPECT_TRUE(module_input(browser.view(), InputKeyDown, InputTypeShort));
        // The Down before this put the selection on row 1, "dir", so OK enters the folder instead
        // of picking a file.
        EXPECT_TRUE(module_input(browser.view(), InputKeyOk, InputTypeShort));
        // An empty folder still has its ". ." row, selected, next to the "<Empty>" text.
        ASSERT_TRUE(shows(canvas, browser.view(), {{back_row()}, 0, 0, 0, true}));
        EXPECT_TRUE(module_input(browser.view(), InputKeyOk, InputTypeShort)) << "OK on \". .\"";
        // Selected row 1 is "dir", the folder just left, not the top row as after a fresh start.
        ASSERT_TRUE(shows(canvas, browser.view(),
            {{back_row(), folder_row("dir"), file_row("beta"), file_row("alpha"), file_row("readme")}, 1}));

        EXPECT_TRUE(module_input(browser.view(), InputKeyBack, InputTypeShort));
        // The base folder lists ". ." as well, although Back does not go above it. The three
        // folders are in card order.
        const std::vector<Row> base_rows = {back_row(), folder_row("many"), folder_row("few"), folder_row("empty")};
        // "few" would be row 2. The browser was started inside it and did not enter it from here,
        // so the selection is on row 0.
        ASSERT_TRUE(shows(canvas, browser.view(), {base_rows, 0})) << "nothing remembered above the start folder";
        // Not consumed, so the key is free for whoever handles Back after the view.
        EXPECT_FALSE(module_input(browser.view(), InputKeyBack, InputTypeShort)) << "Back in the base folder";

        // Left is not held by the base folder and goes on to its parent.
        EXPECT_TRUE(module_input(browser.view(), InputKeyLeft, InputTypeShort));
        // The parent's contents are not spelled out here. The test takes the base folder's picture
        // and waits until the view shows something else.
        const GuiFrame base = expected_browser(canvas, {base_rows, 0});
        const uint32_t start = zarn_get_tick();
        // Same bounded polling as in shows(), but for a frame that differs. On a time-out the loop
        // just ends and the EXPECT_NE below reports it.
        while(module_frame(canvas, browser.view()) == base && zarn_get_tick() - start < kFrameWaitMs) {
            zarn_delay_ms(5);
        }
        EXPECT_NE(module_frame(canvas, browser.view()), base) << "Left leaves the base folder";
        // At the top the two keys part: Left is consumed although there is nowhere to go, while
        // Back is passed on.
        EXPECT_TRUE(module_input(browser.view(), InputKeyLeft, InputTypeShort)) << "Left at the top is kept";
        EXPECT_FALSE(module_input(browser.view(), InputKeyBack, InputTypeShort)) << "Back at the top";
    });
}

TEST(FileBrowserView, FilePathOpensItsFolderWithTheFileSelected) {
    gui_picture_with_canvas([](Canvas* canvas) {
        file_browser_test_card();
        // The start path names a file, so its folder "many" is listed and the file is selected.
        // The ".txt" filter leaves 130 files, which with ". ." and "sub" make the 132 entries.
        Browser browser("/ext/browse/many/f042.txt", ".txt", nullptr);
        // 132 entries with ". ."; f042 is entry 44, kept on the fourth row.
        EXPECT_TRUE(shows(canvas, browser.view(), {many_rows(41, 5), 3, 44, 132}));
        // The selection moves inside the window: the same five rows stay, the selected row goes
        // from 3 to 2 and the scroll bar from 44 to 43.
        EXPECT_TRUE(module_input(browser.view(), InputKeyUp, InputTypeShort));
        EXPECT_TRUE(shows(canvas, browser.view(), {many_rows(41, 5), 2, 43, 132}));
    });
}

TEST(FileBrowserView, WrappingToTheEndLoadsTheLastEntries) {
    gui_picture_with_canvas([](Canvas* canvas) {
        file_browser_test_card();
        Browser browser("/ext/browse/many", ".txt", nullptr);
        // A folder as the start path opens at the top, entry 0 of 132.
        ASSERT_TRUE(shows(canvas, browser.view(), {many_rows(0, 5), 0, 0, 132}));
        // Up from entry 0 wraps to entry 131, far outside the five rows on screen, so the window
        // has to jump to the end of the folder.
        EXPECT_TRUE(module_input(browser.view(), InputKeyUp, InputTypeShort));
        // The window now starts at 132 - 5 = 127, which shows f125 to f129 with the last row
        // selected.
        EXPECT_TRUE(shows(canvas, browser.view(), {many_rows(127, 5), 4, 131, 132}));
        // Wraps the other way, from entry 131 to entry 0, so the first entries have to be shown
        // again.
        EXPECT_TRUE(module_input(browser.view(), InputKeyDown, InputTypeShort));
        EXPECT_TRUE(shows(canvas, browser.view(), {many_rows(0, 5), 0, 0, 132}));
    });
}

TEST(FileBrowserView, EmptyFolderSaysSo) {
    gui_picture_with_canvas([](Canvas* canvas) {
        file_browser_test_card();
        Browser browser("/ext/browse/empty", "", nullptr);
        // Waits for the folder to be read; the pictures below then pin this reference to actual
        // pixels, including the text that shows() draws with the same call as the reference.
        EXPECT_TRUE(shows(canvas, browser.view(), {{back_row()}, 0, 0, 0, true}));
        // The ". ." row selected across the whole width (no scroll bar), "<Empty>" centred on
        // (64, 32).
        const GuiFrame empty = module_frame(canvas, browser.view());
        // "<Empty>" is centred on column 64, so the split between the halves runs through the
        // word. This half has its left part, on rows 28 to 37.
        EXPECT_EQ(gui_ink(empty, 0, 0, 64, 64),
            "at 0,3\n"
            ".###############################################################\n"
            "#####.##########################################################\n"
            "####..##########################################################\n"
            "###.......######################################################\n"
            "####..####.#####################################################\n"
            "#####.#####.####################################################\n"
            "###########.####################################################\n"
            "###########.####################################################\n"
            "##########.#####.####.##########################################\n"
            "####......######################################################\n"
            "################################################################\n"
            ".###############################################################\n"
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
            "................................................................\n"
            "................................................................\n"
            "..................................................#####.........\n"
            "...................................................#..#.........\n"
            "................................................#..#....###.##.#\n"
            "...............................................#...###..#..#..#.\n"
            "..............................................#....#....#..#..#.\n"
            "...............................................#...#..#.#..#..#.\n"
            "................................................#.#####.##.##.##\n"
            "................................................................\n"
            "................................................................\n"
            "...............................................................#\n");
        // The rest of the word. Both halves start at row 3 and end at row 37, so their lines can
        // be read side by side.
        EXPECT_EQ(gui_ink(empty, 64, 0, 64, 64),
            "at 64,3\n"
            "##############################################################.\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "###############################################################\n"
            "##############################################################.\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "...............................................................\n"
            "......#........................................................\n"
            "###..#####.####................................................\n"
            "#..#..#..#..#..#...............................................\n"
            "#..#..#..#.#....#..............................................\n"
            "#..#..#...##...#...............................................\n"
            "###....##.#...#................................................\n"
            "#........##....................................................\n"
            "#.......##.....................................................\n"
            "##.............................................................\n");
        // With a single row Down wraps onto the same row: the key is consumed and the picture
        // stays the same.
        EXPECT_TRUE(module_input(browser.view(), InputKeyDown, InputTypeShort));
        EXPECT_TRUE(shows(canvas, browser.view(), {{back_row()}, 0, 0, 0, true}));
    });
}

} // namespace
