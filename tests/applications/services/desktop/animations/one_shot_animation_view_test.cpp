// The level-up view: keys are swallowed until the icon has played once, then Right interacts and
// the last two frames keep alternating.
#include <gtest/gtest.h>

#include "applications/services/desktop/animations/views/one_shot_animation_view.h"
#include "applications/services/gui/icon_layout.h"
#include "applications/services/gui/view_i.h"
#include "assets/assets_tamby.h"
#include "tests/support/fw_test.h"

namespace {

// The context is the test's own counter, so a second call for one key press would show up as 2.
void count_interaction(void* context) {
    ++*static_cast<int*>(context);
}

// Returns what the view reports: true when it took the key, false when the key may go on to the
// views below.
bool press(OneShotView* view, InputKey key, InputType type) {
    InputEvent event{};
    event.key = key;
    event.type = type;
    return view_input(one_shot_view_get_view(view), &event);
}

TEST(OneShotView, SwallowsKeysUntilPlayedThenRightInteracts) {
    fw_test_run([] {
        const Icon& icon = A_Levelup1_128x64;
        // Eleven frames at two per second last 500 ms each. The waiting times below rest on these
        // two values, so a changed icon stops the test here.
        ASSERT_EQ(icon.frame_count, 11);
        ASSERT_EQ(icon.frame_rate, 2);
        int interactions = 0;
        OneShotView* view = one_shot_view_alloc();
        one_shot_view_set_interact_callback(view, count_interaction, &interactions);
        one_shot_view_start_animation(view, &icon);

        // Nine frame times are 4500 ms, too early for all eleven frames to have been shown. Three
        // more make 6000 ms, beyond the 5500 ms of one full pass.
        fw_test_warp(500 * 9);
        EXPECT_TRUE(press(view, InputKeyRight, InputTypeShort)) << "swallowed while playing";
        EXPECT_TRUE(press(view, InputKeyBack, InputTypeShort));
        EXPECT_EQ(interactions, 0);

        fw_test_warp(500 * 3);
        EXPECT_FALSE(press(view, InputKeyBack, InputTypeShort)) << "other keys go to the views below";
        EXPECT_TRUE(press(view, InputKeyRight, InputTypeShort));
        EXPECT_EQ(interactions, 1);
        one_shot_view_free(view);
    });
}

} // namespace
