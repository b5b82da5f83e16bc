// GUI key routing: one view port per key interaction, events it never pressed are dropped, and the
// keys follow the view port's orientation and the left-handed setting.
#include <gtest/gtest.h>

#include "gui_test_env.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"

namespace {

// Takes up to count events out of the view port's queue and stops at the first one that does not
// come. A missing event then gives a shorter list and a failed comparison, not an endless wait.
std::vector<InputType> inputs_of(TestViewPort& view_port, size_t count) {
    std::vector<InputType> types;
    for(size_t i = 0; i < count; i++) {
        const std::optional<InputEvent> event = view_port.next_input();
        if(!event) break;
        types.push_back(event->type);
    }
    return types;
}

// Works like inputs_of but keeps the key as well, for tests where two keys are held at once. The
// result reads like "Up Release, Down Release".
std::string described_inputs_of(TestViewPort& view_port, size_t count) {
    std::string text;
    for(size_t i = 0; i < count; i++) {
        const std::optional<InputEvent> event = view_port.next_input();
        if(!event) break;
        if(!text.empty()) text += ", ";
        text += std::string(input_get_key_name(event->key)) + " " + input_get_type_name(event->type);
    }
    return text;
}

// What a click without Short delivers to the view port that receives it.
const std::vector<InputType> kPressRelease = {InputTypePress, InputTypeRelease};

TEST(GuiRouting, FocusChangeKeepsPressAndReleaseTogether) {
    with_gui([](Gui* gui) {
        LogCapture capture;
        TestViewPort a("a"), b("b");
        a.add_to(gui, GuiLayerWindow);
        gui_test_publish(InputKeyOk, InputTypePress);
        // Reading the Press here also proves that it was delivered while A was alone. Without this
        // wait B could be added first and become the owner of the interaction.
        EXPECT_EQ(inputs_of(a, 1), std::vector<InputType>{InputTypePress});

        // B becomes topmost while OK is held: the rest of the interaction stays with A.
        b.add_to(gui, GuiLayerWindow);
        // Of these two only the Release arrives at A. The Short is dropped because the topmost
        // view port is no longer the one that got the Press.
        gui_test_publish(InputKeyOk, InputTypeShort);
        gui_test_publish(InputKeyOk, InputTypeRelease);
        EXPECT_EQ(inputs_of(a, 1), std::vector<InputType>{InputTypeRelease});
        // The Release ended the interaction, so the next Press starts a new one and goes to B,
        // which is topmost now.
        gui_test_click(InputKeyOk);
        EXPECT_EQ(inputs_of(b, 2), kPressRelease);
        EXPECT_TRUE(a.no_input_pending());
        // The expected log texts end before the pointers and sequence numbers, as those differ
        // from run to run.
        EXPECT_TRUE(capture.contains("ViewPort changed while key press "));
        EXPECT_TRUE(capture.contains("Discarding key: OK, type: Short, sequence: "));
        EXPECT_TRUE(capture.contains("Sending key: OK, type: Release, sequence: "));

        // Removing the view port that got the Press ends the interaction for everyone.
        gui_test_publish(InputKeyDown, InputTypePress);
        EXPECT_EQ(inputs_of(b, 1), std::vector<InputType>{InputTypePress});
        b.remove();
        gui_test_publish(InputKeyDown, InputTypeRelease);
        // This click serves as a marker. If the Release of Down were passed on to A, it would be
        // read before the Press of Up, so no waiting for an absent event is needed.
        gui_test_click(InputKeyUp);
        const std::optional<InputEvent> next = a.next_input();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->key, InputKeyUp) << "the Release of a removed view port's key goes nowhere";
        EXPECT_EQ(next->type, InputTypePress);
    });
}

TEST(GuiRouting, EventsOfAKeyNeverPressedAreDiscarded) {
    with_gui([](Gui* gui) {
        LogCapture capture;
        TestViewPort a("a");
        a.add_to(gui, GuiLayerWindow);
        // No Press came before these three, so none of them may be delivered. The normal click
        // after them shows that the key is not blocked by the discarded events.
        for(InputType type : {InputTypeShort, InputTypeLong, InputTypeRepeat}) gui_test_publish(InputKeyLeft, type);
        gui_test_click(InputKeyLeft, /*with_short=*/true);
        // A stray event from the line of unpressed types would come first in the queue and push
        // the expected three out of place.
        EXPECT_EQ(inputs_of(a, 3), (std::vector<InputType>{InputTypePress, InputTypeShort, InputTypeRelease}));
        EXPECT_TRUE(capture.contains("non-complementary input, discarding key: Left type: Long, sequence: "));
    });
}

// An interaction lasts from the first Press until no key is held. Here Up is released while Down
// is still down, so the Release of Down also belongs to A although B is on top.
TEST(GuiRouting, SecondKeyPressedAfterTheFocusMovedDoesNotMoveIt) {
    with_gui([](Gui* gui) {
        TestViewPort a("a"), b("b");
        a.add_to(gui, GuiLayerWindow);
        gui_test_publish(InputKeyUp, InputTypePress);
        EXPECT_EQ(described_inputs_of(a, 1), "Up Press");
        b.add_to(gui, GuiLayerWindow);
        gui_test_publish(InputKeyDown, InputTypePress);
        gui_test_publish(InputKeyDown, InputTypeShort);
        gui_test_publish(InputKeyUp, InputTypeRelease);
        gui_test_publish(InputKeyDown, InputTypeRelease);
        // The focus stays with A: the second key's Press and Short reach nobody, and the Releases
        // go to A, the view port of the interaction.
        EXPECT_EQ(described_inputs_of(a, 2), "Up Release, Down Release");
        // Both keys are up again, so this Press starts a new interaction and B finally gets the
        // focus.
        gui_test_click(InputKeyOk);
        EXPECT_EQ(inputs_of(b, 2), kPressRelease);
        EXPECT_TRUE(a.no_input_pending());
    });
}

// Sets or clears the left-handed flag for a scope.
class LeftHanded {
public:
    // Both values are written, so the state is defined by the argument and not by what an
    // enclosing scope had set. A second object can thus change the hand in the middle of a test.
    explicit LeftHanded(bool on) {
        if(on) {
            zarn_hal_rtc_set_flag(ZarnHalRtcFlagHandOrient);
        } else {
            zarn_hal_rtc_reset_flag(ZarnHalRtcFlagHandOrient);
        }
    }
    // Clears the flag instead of restoring an earlier value. With two nested objects the setting
    // is right-handed after either of them is destroyed.
    ~LeftHanded() {
        zarn_hal_rtc_reset_flag(ZarnHalRtcFlagHandOrient);
    }
};

// One key sent and the key the view port should see, together with the panel corner that shows how
// its picture is turned. The source matters because only hardware keys are remapped.
struct OrientationCase {
    ViewPortOrientation orientation;
    bool left_handed;
    InputKey sent;
    uint32_t source;
    InputKey received;
    // Where the view port's dot at its (0, 0) lands on the panel.
    int dot_x;
    int dot_y;
};

TEST(GuiRouting, KeysAndDrawingFollowOrientationAndHand) {
    const uint32_t hw = InputSequenceSourceHardware;
    const uint32_t rpc = InputSequenceSourceRpc;
    // Left-handed use turns a horizontal view port by half a turn: Up arrives as Down and the dot
    // moves from (0, 0) to (127, 63). With the flipped orientation the two turns cancel out. For
    // the vertical orientation the hand makes no difference. Keys from RPC keep their meaning
    // while the picture still turns.
    const OrientationCase cases[] = {
        {ViewPortOrientationHorizontal, false, InputKeyUp, hw, InputKeyUp, 0, 0},
        {ViewPortOrientationHorizontal, true, InputKeyUp, hw, InputKeyDown, 127, 63},
        {ViewPortOrientationHorizontal, true, InputKeyLeft, hw, InputKeyRight, 127, 63},
        {ViewPortOrientationHorizontal, true, InputKeyUp, rpc, InputKeyUp, 127, 63},
        {ViewPortOrientationHorizontal, true, InputKeyOk, hw, InputKeyOk, 127, 63},
        {ViewPortOrientationHorizontalFlip, false, InputKeyUp, hw, InputKeyDown, 127, 63},
        {ViewPortOrientationHorizontalFlip, true, InputKeyUp, hw, InputKeyUp, 0, 0},
        {ViewPortOrientationHorizontalFlip, true, InputKeyRight, hw, InputKeyRight, 0, 0},
        {ViewPortOrientationVertical, false, InputKeyUp, hw, InputKeyRight, 0, 63},
        {ViewPortOrientationVertical, true, InputKeyUp, hw, InputKeyRight, 0, 63},
        {ViewPortOrientationVertical, false, InputKeyLeft, rpc, InputKeyLeft, 0, 63},
        {ViewPortOrientationVerticalFlip, false, InputKeyUp, hw, InputKeyLeft, 127, 0},
    };
    with_gui([&cases](Gui* gui) {
        for(const OrientationCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " left " << c.left_handed
                                            << " key " << input_get_key_name(c.sent) << " source " << c.source);
            LeftHanded hand(c.left_handed);
            FrameLog log(gui);
            // Without the fill the view port's dot marks one corner. A filled view port would set
            // all four corners and the pixel check could not tell the orientations apart.
            TestViewPort f("f", /*fill=*/false);
            view_port_set_orientation(f.get(), c.orientation);
            // Vertical view ports need this layer: adding one to the window layer fails a check.
            f.add_to(gui, GuiLayerFullscreen);
            // Relies on both vertical orientations having higher enum values than the horizontal
            // ones.
            const bool vertical = c.orientation >= ViewPortOrientationVertical;
            // A vertical view port draws on a canvas of 64 by 128. Waiting for the matching size
            // makes sure the orientation is in effect before the pixel is looked at.
            const std::optional<Frame> frame =
                log.wait_for_drawn({vertical ? drawn_as("f", 64, 128) : drawn_as("f", 128, 64)});
            ASSERT_TRUE(frame);
            EXPECT_TRUE(frame->pixel(c.dot_x, c.dot_y));

            gui_test_publish(c.sent, InputTypePress, c.source);
            gui_test_publish(c.sent, InputTypeRelease, c.source);
            const std::optional<InputEvent> event = f.next_input();
            ASSERT_TRUE(event);
            EXPECT_EQ(event->key, c.received);
            // Takes the Release out of the queue as well, so the interaction has ended before the
            // view port goes away and the next case starts.
            ASSERT_TRUE(f.next_input());
        }
    });
}

TEST(GuiRouting, AKeyKeepsItsMappingUntilReleasedWhenTheHandChangesMeanwhile) {
    with_gui([](Gui* gui) {
        for(const bool left_first : {true, false}) {
            SCOPED_TRACE(testing::Message() << "left-handed first " << left_first);
            LeftHanded hand(left_first);
            TestViewPort f("f");
            f.add_to(gui, GuiLayerFullscreen);
            gui_test_publish(InputKeyRight, InputTypePress);
            // The Press has to be mapped under the first setting, so it is read before the hand
            // changes.
            ASSERT_TRUE(f.next_input());
            // Overrides the flag while the key is still held. Both objects end with the loop pass,
            // which leaves the flag cleared for the next one.
            LeftHanded changed(!left_first);
            gui_test_publish(InputKeyRight, InputTypeShort);
            gui_test_publish(InputKeyRight, InputTypeRelease);
            // With the left hand first, the Right key was delivered as Left, and its Short and
            // Release must follow as Left. A view port would otherwise see a Release for a key it
            // was not given.
            const InputKey pressed_as = left_first ? InputKeyLeft : InputKeyRight;
            for(InputType type : {InputTypeShort, InputTypeRelease}) {
                const std::optional<InputEvent> event = f.next_input();
                ASSERT_TRUE(event);
                EXPECT_EQ(event->type, type);
                EXPECT_EQ(event->key, pressed_as);
            }
            // The next press follows the new setting.
            gui_test_publish(InputKeyRight, InputTypePress);
            gui_test_publish(InputKeyRight, InputTypeRelease);
            const std::optional<InputEvent> next = f.next_input();
            ASSERT_TRUE(next);
            // The reverse of pressed_as: a start with the left hand means the setting is
            // right-handed now, so Right stays Right.
            EXPECT_EQ(next->key, left_first ? InputKeyRight : InputKeyLeft);
            ASSERT_TRUE(f.next_input());
        }
    });
}

} // namespace
