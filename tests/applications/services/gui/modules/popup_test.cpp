// Popup: header, text and icon on a cleared frame, a short key press with and without a callback,
// and the time-out that runs only while the popup is shown.
#include <gtest/gtest.h>

#include <algorithm>

#include "applications/services/gui/modules/popup.h"
#include "assets/assets_icons.h"
#include "modules_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/timer.h"

namespace {

// The context must be the ModuleSignal given to popup_set_context. A time-out calls this from the
// timer thread and a key press from the test's own, which is why it goes through a semaphore and
// not a plain flag.
void raise_signal(void* context) {
    static_cast<ModuleSignal*>(context)->raise();
}

TEST(Popup, DrawsWhatIsSetOnAClearedFrame) {
    gui_picture_with_canvas([](Canvas* canvas) {
        Popup* popup = popup_alloc();
        // The header's top at y 2 centred on x 30 (primary font), two secondary lines centred as a
        // block on y 24 from x 4, and the card icon with its top left corner at (50, 2).
        popup_set_header(popup, "Saved", 30, 2, AlignCenter, AlignTop);
        popup_set_text(popup, "The file is\non the card", 4, 24, AlignLeft, AlignCenter);
        popup_set_icon(popup, 50, 2, &I_SDcardMounted_11x8);
        const GuiFrame drawn = gui_frame_of(canvas, [popup](Canvas* c) {
            canvas_draw_box(c, 0, 0, 128, 64);
            view_draw(popup_get_view(popup), c);
        });
        EXPECT_EQ(gui_ink(drawn),
            "at 4,2\n"
            "............####.......................##.......#########\n"
            "...........##..##......................##......#........#\n"
            "...........###.....###..##.##..###...####.....#..######.#\n"
            "............####..#..##.##.##.##.##.##.##.....#..#....#.#\n"
            "..............###..####.##.##.#####.##.##.....#..######.#\n"
            "...........#...##.##.##..#.#..##....##.##.....#.........#\n"
            "...........##..##.##.##..###..##.##.##.##.....#.#.#.#.#.#\n"
            "............####...##.##..#....###...####.....###########\n"
            ".........................................................\n"
            ".........................................................\n"
            ".........................................................\n"
            ".........................................................\n"
            ".........................................................\n"
            "#######............##.#.##.........#.....................\n"
            "#.#.#.#...........#......#...............................\n"
            "..#...###...##...###.##..#...##...##..##.................\n"
            "..#...#..#.#.#....#...#..#..#.#....#.#...................\n"
            "..#...#..#.##.....#...#..#..##.....#..#..................\n"
            "..#...#..#.#......#...#..#..#......#...#.................\n"
            ".###..##.##.##...###..#.###..##....#.###.................\n"
            ".........................................................\n"
            ".........................................................\n"
            ".........................................................\n"
            ".........................................................\n"
            "...............##........................##..............\n"
            ".............#..#.........................#..............\n"
            ".##..###....###.###...##....##.##..#.#..###..............\n"
            "#..#.#..#....#..#..#.#.#...#.....#..##.#..#..............\n"
            "#..#.#..#....#..#..#.##....#....##..#..#..#..............\n"
            "#..#.#..#....#..#..#.#.....#...#.#..#..#..#..............\n"
            ".##..##.##....####.##.##....##.###.###..##.#.............\n");
        popup_reset(popup);
        EXPECT_EQ(gui_ink(module_frame(canvas, popup_get_view(popup))), "blank\n");
        popup_free(popup);
    });
}

TEST(Popup, ShortPressOfAnyKeyDismissesItWhenACallbackIsSet) {
    gui_picture_with_canvas([](Canvas*) {
        ModuleSignal signal;
        Popup* popup = popup_alloc();
        View* view = popup_get_view(popup);
        // With no callback set there is nothing to dismiss, so the key is left unconsumed.
        EXPECT_FALSE(module_input(view, InputKeyBack, InputTypeShort));
        popup_set_callback(popup, raise_signal);
        popup_set_context(popup, &signal);
        for(InputKey key : {InputKeyUp, InputKeyDown, InputKeyLeft, InputKeyRight, InputKeyOk, InputKeyBack}) {
            SCOPED_TRACE(input_get_key_name(key));
            EXPECT_FALSE(module_input(view, key, InputTypePress));
            EXPECT_FALSE(module_input(view, key, InputTypeLong));
            // Press and long must not have raised anything. The poll below takes the one raise of
            // the short press, so the next key starts from zero again.
            EXPECT_FALSE(signal.poll());
            EXPECT_TRUE(module_input(view, key, InputTypeShort));
            EXPECT_TRUE(signal.poll());
        }
        popup_free(popup);
    });
}

// The kernel tick also runs in real time, so "not yet" is only checked halfway through long periods.
TEST(Popup, TimeoutFiresOnceAfterItsPeriodWhileShown) {
    struct Case {
        uint32_t timeout_ms;
        bool check_halfway;
    };
    // For 10000 ms the test warps 5000, finds no raise, then warps the other 5000. For 0 and 1 ms
    // it skips the halfway check and warps a single tick.
    for(const Case c : {Case{0, false}, Case{1, false}, Case{10000, true}}) {
        SCOPED_TRACE(testing::Message() << c.timeout_ms << " ms");
        gui_picture_with_canvas([&](Canvas*) {
            ModuleSignal signal;
            Popup* popup = popup_alloc();
            popup_set_callback(popup, raise_signal);
            popup_set_context(popup, &signal);
            popup_set_timeout(popup, c.timeout_ms);
            popup_enable_timeout(popup);
            View* view = popup_get_view(popup);
            view_enter(view);
            uint32_t warped = 0;
            if(c.check_halfway) {
                warped = c.timeout_ms / 2;
                fw_test_warp(warped);
                // The callback runs on the timer thread, so the flush has to come between the warp
                // and the poll for a "not yet" to mean anything.
                zarn_timer_flush();
                EXPECT_FALSE(signal.poll());
            }
            // A period below one tick still waits for one tick.
            fw_test_warp(std::max<uint32_t>(c.timeout_ms - warped, 1));
            EXPECT_TRUE(signal.wait());
            // More than two further periods, 21000 ms for the longest case: a timer that repeated
            // would raise again here.
            fw_test_warp(2 * c.timeout_ms + 1000);
            zarn_timer_flush();
            EXPECT_FALSE(signal.poll());
            view_exit(view);
            popup_free(popup);
        });
    }
}

TEST(Popup, TimeoutDoesNotRunWhenDisabledOrAfterExit) {
    gui_picture_with_canvas([](Canvas*) {
        ModuleSignal signal;
        Popup* popup = popup_alloc();
        popup_set_callback(popup, raise_signal);
        popup_set_context(popup, &signal);
        View* view = popup_get_view(popup);

        // Disabled by default.
        view_enter(view);
        fw_test_warp(1500);
        zarn_timer_flush();
        EXPECT_FALSE(signal.poll());
        view_exit(view);

        popup_set_timeout(popup, 10000);
        popup_enable_timeout(popup);
        view_enter(view);
        // Half the period passes while shown and 20000 ms while hidden, well beyond the 10000 set,
        // so a timer that outlived the exit would have fired.
        fw_test_warp(5000);
        view_exit(view);
        fw_test_warp(20000);
        zarn_timer_flush();
        EXPECT_FALSE(signal.poll());

        // Shown again: the period counts from the new enter.
        view_enter(view);
        fw_test_warp(10000);
        EXPECT_TRUE(signal.wait());
        view_exit(view);
        // The 10000 ms period is still set; only the enabling is taken back, and two full periods
        // must then pass without a raise.
        popup_disable_timeout(popup);
        view_enter(view);
        fw_test_warp(20000);
        zarn_timer_flush();
        EXPECT_FALSE(signal.poll());
        view_exit(view);
        popup_free(popup);
    });
}

} // namespace
