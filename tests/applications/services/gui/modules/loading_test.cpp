// Loading and empty screen: the spinner centred on a blank frame and animated while shown, every
// key swallowed; the empty screen drawing nothing and taking no key.
#include <gtest/gtest.h>

#include "applications/services/gui/modules/empty_screen.h"
#include "applications/services/gui/modules/loading.h"
#include "assets/assets_icons.h"
#include "modules_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/timer.h"

namespace {

// The spinner runs at 8 frames a second.
constexpr uint32_t kFrameTicks = 125;

// Draws the raw bitmap of a chosen frame, so a reference for any moment of the animation can be
// made without running a timer.
GuiFrame spinner_at(Canvas* canvas, int x, int y, uint32_t frame) {
    return gui_frame_of(canvas, [&](Canvas* c) {
        canvas_draw_bitmap(c, x, y, 24, 24, icon_get_frame_data(&A_Loading_24, frame));
    });
}

// Drawn over a black frame: whatever was there is cleared.
GuiFrame drawn_over_black(Canvas* canvas, View* view) {
    return gui_frame_of(canvas, [view](Canvas* c) {
        // The box reaches past the canvas on every side. Even with the frame's origin moved down
        // to y 13 it starts at y -7, so the rows above the frame turn black as well.
        canvas_draw_box(c, -20, -20, 200, 120);
        view_draw(view, c);
    });
}

TEST(Loading, SpinnerIsCentredInTheFrameAndTurnsWhileShown) {
    gui_picture_with_canvas([](Canvas* canvas) {
        // If frames 0 and 1 looked alike, the checks on turning and stopping below would prove
        // nothing.
        ASSERT_NE(spinner_at(canvas, 0, 0, 0), spinner_at(canvas, 0, 0, 1));
        Loading* loading = loading_alloc();
        View* view = loading_get_view(loading);
        // The 24 x 24 spinner's first frame at (64 - 12, 32 - 12), all else cleared.
        EXPECT_EQ(gui_ink(drawn_over_black(canvas, view)),
            "at 55,21\n"
            "........##........\n"
            ".......####.......\n"
            "......######......\n"
            "...#..######......\n"
            "..###..####...#...\n"
            ".####...##....##..\n"
            "..###.............\n"
            "..................\n"
            "..................\n"
            "..................\n"
            "##..............##\n"
            "##..............##\n"
            "..................\n"
            "..................\n"
            "..................\n"
            "..................\n"
            "..##..........##..\n"
            "...#..........#...\n"
            "........##........\n"
            "........##........\n");
        EXPECT_TRUE(gui_frames_equal(spinner_at(canvas, 52, 20, 0), drawn_over_black(canvas, view)));

        // Entering starts the animation. Time is then moved on by one frame, and the timer queue
        // is flushed so that its callback has run before the view is drawn.
        view_enter(view);
        fw_test_warp(kFrameTicks);
        zarn_timer_flush();
        EXPECT_TRUE(gui_frames_equal(spinner_at(canvas, 52, 20, 1), drawn_over_black(canvas, view)));
        // Leaving both stops and rewinds: a spinner still running would be past frame 1 by now,
        // and one merely paused would still show it.
        view_exit(view);
        fw_test_warp(kFrameTicks);
        zarn_timer_flush();
        EXPECT_TRUE(gui_frames_equal(spinner_at(canvas, 52, 20, 0), drawn_over_black(canvas, view)));

        // Below the status bar the frame is 51 rows high from row 13; outside it nothing is cleared.
        canvas_frame_set(canvas, 0, 13, 128, 51);
        // Centring follows the frame's size: (51 - 24) / 2 gives y 13 after rounding down, and x
        // stays at 52.
        const GuiFrame in_window = drawn_over_black(canvas, view);
        const GuiFrame expected = gui_frame_of(canvas, [](Canvas* c) {
            // Coordinates are relative to the frame, so y -13 is the top row of the screen; these
            // 13 rows must keep the black drawn before the view.
            canvas_draw_box(c, 0, -13, 128, 13);
            canvas_draw_bitmap(c, 52, 13, 24, 24, icon_get_frame_data(&A_Loading_24, 0));
        });
        EXPECT_TRUE(gui_frames_equal(expected, in_window));
        canvas_frame_set(canvas, 0, 0, 128, 64);

        // Covers every key with every input type, Back included, and does so after view_exit, so
        // swallowing does not depend on the view being shown.
        for(int key = InputKeyUp; key < InputKeyMAX; key++) {
            for(int type = InputTypePress; type < InputTypeMAX; type++) {
                EXPECT_TRUE(module_input(view, InputKey(key), InputType(type)));
            }
        }
        loading_free(loading);
    });
}

// The opposite of the loading view on both counts: it adds no ink, and every key, Back included,
// is passed over.
TEST(EmptyScreen, DrawsNothingAndTakesNoKey) {
    gui_picture_with_canvas([](Canvas* canvas) {
        EmptyScreen* empty = empty_screen_alloc();
        View* view = empty_screen_get_view(empty);
        EXPECT_EQ(gui_ink(module_frame(canvas, view)), "blank\n");
        for(int key = InputKeyUp; key < InputKeyMAX; key++) {
            for(int type = InputTypePress; type < InputTypeMAX; type++) {
                EXPECT_FALSE(module_input(view, InputKey(key), InputType(type)));
            }
        }
        empty_screen_free(empty);
    });
}

} // namespace
