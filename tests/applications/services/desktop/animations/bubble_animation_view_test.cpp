// The bubble view's frame machine: passive loop, delayed active part, cycles, cooldown, bubble
// chains, and the frozen copy that stays on screen while an application runs.
#include <gtest/gtest.h>

#include <cstring>

#include "applications/services/desktop/animations/animation_storage_i.h"
#include "applications/services/desktop/animations/views/bubble_animation_view_i.h"
#include "assets/assets_tamby.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"

namespace {

// Passive frames 0-2, two active frames shown twice; one passive bubble, and an active slot whose
// first bubble hands over to a second one.
const uint8_t kRawFrame[] = {0, 0xFF};
// The five entries share one bitmap, since the frame machine is judged by its counters and bubbles
// and not by what it draws.
const uint8_t* const kFrames[] = {kRawFrame, kRawFrame, kRawFrame, kRawFrame, kRawFrame};
const uint8_t kOrder[] = {0, 1, 2, 3, 4};
// The two numbers after the text are the first and last frame counter at which the bubble shows,
// not bitmap indices. Counters 5 and 6 are the second pass over frames 3 and 4.
const FrameBubble kActiveSecond = {{1, 1, "second", AlignLeft, AlignTop}, 5, 6, nullptr};
const FrameBubble kActiveFirst = {{1, 1, "first", AlignLeft, AlignTop}, 3, 4, &kActiveSecond};
const FrameBubble kPassive = {{1, 1, "idle", AlignLeft, AlignTop}, 0, 2, nullptr};
// Two slots hold three bubbles: kActiveSecond is reached through kActiveFirst and takes no slot of
// its own, so the model counts one active bubble and one passive bubble.
const FrameBubble* const kSlots[] = {&kActiveFirst, &kPassive};
// Three passive frames and two active frames run for two cycles give counters 0 to 6 (3 + 2 * 2 =
// 7 values), after which the counter returns to 0. The 5 is the cooldown in seconds.
const BubbleAnimation kAnimation = {kSlots, 2, {8, 1, 5, 2, kFrames}, kOrder, 3, 2, 2, 60, 5, nullptr};

// Counters below 3 stand for themselves; from there on the position is 3 + (counter - 3) % 2, so 5
// gives 3 and 6 gives 4. Counter 7 is already past the two cycles, yet the mapping simply goes on
// alternating.
TEST(BubbleAnimationView, FramePositionsRepeatTheActiveRange) {
    const uint8_t expected[] = {0, 1, 2, 3, 4, 3, 4, 3};
    for(uint8_t counter = 0; counter < sizeof(expected); counter++) {
        EXPECT_EQ(bubble_animation_frame_position(&kAnimation, counter), expected[counter]) << int(counter);
    }
}

// A request sets a shift of 2, which the ticks count down. The first tick still plays passive
// frame 1, the second jumps from there to counter 3, so passive frame 2 is skipped. The active
// cycle rises when counter 5 starts the second pass.
TEST(BubbleAnimationView, ActivePartRunsItsCyclesAndChainsBubbles) {
    fw_test_run([] {
        BubbleAnimationViewModel model{};
        bubble_animation_model_set(&model, &kAnimation);
        EXPECT_EQ(model.passive_bubbles, 1);
        EXPECT_EQ(model.active_bubbles, 1);
        EXPECT_EQ(model.current_bubble, &kPassive);

        bubble_animation_request_activation(&model);
        ASSERT_EQ(model.active_shift, 2) << "the cooldown counts as passed right after setting";

        // Each row: frame counter, active cycle and bubble after one more tick.
        struct Step {
            uint8_t frame;
            uint8_t cycle;
            const FrameBubble* bubble;
        } steps[] = {
            {1, 0, &kPassive},      // the passive part goes on while the shift counts down
            {3, 0, &kActiveFirst},  // active part starts
            {4, 0, &kActiveFirst},
            {5, 1, &kActiveSecond}, // first bubble ended at 4
            {6, 1, &kActiveSecond},
            {0, 0, &kPassive},      // second cycle done: back to the passive part
            {1, 0, &kPassive},
            {2, 0, &kPassive},
            {0, 0, &kPassive},
        };
        // The rows depend on each other: one model is ticked through them in order, so a row put
        // in or taken out shifts the expectations of those after it.
        for(const Step& step : steps) {
            EXPECT_TRUE(bubble_animation_tick(&model));
            EXPECT_EQ(model.current_frame, step.frame);
            EXPECT_EQ(model.active_cycle, step.cycle);
            EXPECT_EQ(model.current_bubble, step.bubble) << "at frame " << int(step.frame);
        }
    });
}

// The first request is used up by two ticks, which bring the counter to 3. Four more ticks give 4,
// 5, 6 and 0, and this return to the passive part is where the cooldown starts.
TEST(BubbleAnimationView, ActivationWaitsForTheCooldownAndIgnoresRepeats) {
    fw_test_run([] {
        BubbleAnimationViewModel model{};
        bubble_animation_model_set(&model, &kAnimation);
        bubble_animation_request_activation(&model);
        bubble_animation_tick(&model);
        bubble_animation_request_activation(&model);
        EXPECT_EQ(model.active_shift, 1) << "a pending request is not restarted";
        bubble_animation_tick(&model);
        bubble_animation_request_activation(&model);
        EXPECT_EQ(model.active_shift, 0) << "no request while the active part runs";
        for(int i = 0; i < 4; i++) bubble_animation_tick(&model);
        ASSERT_EQ(model.current_frame, 0);

        bubble_animation_request_activation(&model);
        EXPECT_EQ(model.active_shift, 0) << "cooldown of 5 s just started";
        // 4900 ms is just short of the 5 s cooldown; the further 200 ms make 5100 ms and pass it.
        fw_test_warp(4900);
        bubble_animation_request_activation(&model);
        EXPECT_EQ(model.active_shift, 0);
        fw_test_warp(200);
        bubble_animation_request_activation(&model);
        EXPECT_EQ(model.active_shift, 2);
    });
}

TEST(BubbleAnimationView, NoActivePartWithoutActiveFramesOrWhileFrozen) {
    fw_test_run([] {
        // The second built-in animation has no active frames, so a request has nothing to start
        // and must leave the shift at 0.
        const BubbleAnimation* battery = tamby_internal[1].animation;
        ASSERT_EQ(battery->active_frames, 0);
        BubbleAnimationViewModel model{};
        bubble_animation_model_set(&model, battery);
        bubble_animation_request_activation(&model);
        EXPECT_EQ(model.active_shift, 0);

        // An 8x1 picture: one leading byte and one byte of pixels. The model holds a plain pointer
        // to this local, which therefore has to outlive the calls below.
        FrozenFrame frozen{8, 1, {0, 0xFF}};
        bubble_animation_model_set(&model, &kAnimation);
        model.freeze_frame = &frozen;
        bubble_animation_request_activation(&model);
        EXPECT_EQ(model.active_shift, 0);
        EXPECT_TRUE(bubble_animation_tick(&model)) << "a frozen picture is still redrawn";
        EXPECT_EQ(model.current_frame, 0) << "and does not move on";
    });
}

TEST(BubbleAnimationView, FreezeCopiesTheStoredFrameByItsRealLength) {
    fw_test_run([] {
        const BubbleAnimation* tv = tamby_internal[0].animation;
        const uint8_t* first = tv->icon_animation.frames[0];
        // Size of an uncompressed frame: a leading byte, then rows rounded up to whole bytes. An
        // 8x1 frame takes 1 + 1 * 1 = 2 bytes, a 10x4 frame 1 + 4 * 2 = 9.
        const uint32_t raw_size = 1 + tv->icon_animation.height * ((tv->icon_animation.width + 7) / 8);
        const uint32_t size = bubble_animation_stored_frame_size(tv, 0);
        ASSERT_NE(first[0], 0) << "the built-in frames are stored compressed";
        // A compressed frame has a four-byte header whose bytes 2 and 3 hold the length of the
        // data, low byte first: 0x2C and 0x01 mean 300 bytes of data and 304 in total.
        EXPECT_EQ(size, 4u + (first[2] | first[3] << 8));
        EXPECT_LT(size, raw_size);

        BubbleAnimationView* view = bubble_animation_view_alloc();
        bubble_animation_view_set_animation(view, tv);
        bubble_animation_freeze(view);
        View* v = bubble_animation_get_view(view);
        auto* model = static_cast<BubbleAnimationViewModel*>(view_get_model(v));
        // While frozen, the view draws from its own copy and keeps no pointer to the animation.
        EXPECT_EQ(model->current, nullptr);
        ASSERT_NE(model->freeze_frame, nullptr);
        EXPECT_EQ(model->freeze_frame->data.size(), size);
        EXPECT_EQ(std::memcmp(model->freeze_frame->data.data(), first, size), 0);
        // The model is handed back before the next call on the view; false goes with having only
        // read it.
        view_commit_model(v, false);

        // The animation is set while the copy is still in place; after unfreezing, the copy is
        // gone and this animation is current.
        bubble_animation_view_set_animation(view, tv);
        bubble_animation_unfreeze(view);
        model = static_cast<BubbleAnimationViewModel*>(view_get_model(v));
        EXPECT_EQ(model->freeze_frame, nullptr);
        EXPECT_EQ(model->current, tv);
        view_commit_model(v, false);
        bubble_animation_view_free(view);
    });
}

} // namespace
