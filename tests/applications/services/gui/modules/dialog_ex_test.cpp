// Dialog: texts, icon and buttons where they are placed, and the button keys turned into results,
// with and without extended events.
#include <gtest/gtest.h>

#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/dialog_ex.h"
#include "assets/assets_icons.h"
#include "modules_test_env.h"

namespace {

// Checks a dialog from two sides: its frame against one drawn with the elements functions, and its
// answers to keys against a table. The recorder puts the result in the first number of a call and
// leaves the other two at 0, as a dialog has no item index or input type to pass on. A key is
// taken only if its button has a text and a result callback is set, so the key test sets the texts
// first, then tries a key without callback, and only then connects the recorder.
void record_result(DialogExResult result, void* context) {
    static_cast<ModuleCalls*>(context)->push_back({int(result), 0, 0});
}

TEST(DialogEx, DrawsItsTextsIconAndButtons) {
    gui_picture_with_canvas([](Canvas* canvas) {
        DialogEx* dialog = dialog_ex_alloc();
        dialog_ex_set_header(dialog, "Delete file?", 64, 0, AlignCenter, AlignTop);
        // The point (64, 32) is the middle of the 128 by 64 frame, and with both alignments
        // centred the two lines spread evenly around it.
        dialog_ex_set_text(dialog, "It cannot be\nbrought back", 64, 32, AlignCenter, AlignCenter);
        dialog_ex_set_icon(dialog, 2, 20, &I_SDcardFail_11x8);
        dialog_ex_set_left_button_text(dialog, "Cancel");
        dialog_ex_set_right_button_text(dialog, "Delete");
        // The header is in the primary font and the text in the secondary one. No centre button is
        // drawn, because it has not been given a text yet.
        const GuiFrame expected = gui_frame_of(canvas, [](Canvas* c) {
            canvas_draw_icon(c, 2, 20, &I_SDcardFail_11x8);
            canvas_set_font(c, FontPrimary);
            elements_multiline_text_aligned(c, 64, 0, AlignCenter, AlignTop, "Delete file?");
            canvas_set_font(c, FontSecondary);
            elements_multiline_text_aligned(c, 64, 32, AlignCenter, AlignCenter, "It cannot be\nbrought back");
            elements_button_left(c, "Cancel");
            elements_button_right(c, "Delete");
        });
        EXPECT_TRUE(gui_frames_equal(expected, module_frame(canvas, dialog_ex_get_view(dialog))));

        // Empty texts draw nothing; a centre button appears.
        dialog_ex_set_header(dialog, nullptr, 0, 0, AlignLeft, AlignTop);
        dialog_ex_set_text(dialog, "", 0, 0, AlignLeft, AlignTop);
        dialog_ex_set_icon(dialog, 0, 0, nullptr);
        // Null takes away a button that was shown before. The right button is not touched, so its
        // text stays and is expected again in the next frame.
        dialog_ex_set_left_button_text(dialog, nullptr);
        dialog_ex_set_center_button_text(dialog, "OK");
        const GuiFrame buttons = gui_frame_of(canvas, [](Canvas* c) {
            elements_button_center(c, "OK");
            elements_button_right(c, "Delete");
        });
        EXPECT_TRUE(gui_frames_equal(buttons, module_frame(canvas, dialog_ex_get_view(dialog))));

        // Reset has to clear the two buttons that are still shown, centre and right, to leave a
        // blank frame.
        dialog_ex_reset(dialog);
        EXPECT_TRUE(gui_frames_equal(gui_frame_of(canvas, [](Canvas*) {}), module_frame(canvas, dialog_ex_get_view(dialog))));
        dialog_ex_free(dialog);
    });
}

TEST(DialogEx, ButtonKeysReportResultsOnlyForButtonsThatAreShown) {
    // A result of -1 means that no callback is expected. Without extended events only Short on a
    // shown button counts; with them press and release give results of their own, next to the
    // usual one for Short. Right has no button and is refused in both modes, and so is Back.
    struct Case {
        bool extended;
        InputKey key;
        InputType type;
        bool consumed;
        int result;
    };
    // Left and centre buttons, no right button.
    const std::vector<Case> cases = {
        {false, InputKeyLeft, InputTypeShort, true, DialogExResultLeft},
        {false, InputKeyOk, InputTypeShort, true, DialogExResultCenter},
        {false, InputKeyRight, InputTypeShort, false, -1},
        {false, InputKeyLeft, InputTypePress, false, -1},
        {false, InputKeyOk, InputTypeLong, false, -1},
        {false, InputKeyUp, InputTypeShort, false, -1},
        {false, InputKeyDown, InputTypeShort, false, -1},
        {false, InputKeyBack, InputTypeShort, false, -1},
        {true, InputKeyLeft, InputTypePress, true, DialogExPressLeft},
        {true, InputKeyLeft, InputTypeRelease, true, DialogExReleaseLeft},
        {true, InputKeyOk, InputTypePress, true, DialogExPressCenter},
        {true, InputKeyOk, InputTypeRelease, true, DialogExReleaseCenter},
        {true, InputKeyOk, InputTypeShort, true, DialogExResultCenter},
        {true, InputKeyRight, InputTypePress, false, -1},
        {true, InputKeyOk, InputTypeRepeat, false, -1},
        {true, InputKeyBack, InputTypePress, false, -1},
    };
    gui_picture_with_canvas([&](Canvas*) {
        ModuleCalls calls;
        DialogEx* dialog = dialog_ex_alloc();
        // Only these two buttons get a text, so Right is the key that shows what happens without a
        // button.
        dialog_ex_set_left_button_text(dialog, "No");
        dialog_ex_set_center_button_text(dialog, "Yes");
        View* view = dialog_ex_get_view(dialog);

        // Without a result callback nothing is taken.
        EXPECT_FALSE(module_input(view, InputKeyOk, InputTypeShort));

        dialog_ex_set_result_callback(dialog, record_result);
        // The recorder writes through the context, so it has to be set before the first key that
        // gives a result.
        dialog_ex_set_context(dialog, &calls);
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (c.extended ? "extended " : "") << input_get_key_name(c.key) << " "
                                            << input_get_type_name(c.type));
            // The mode is set for each case, in both directions, so the rows of the table do not
            // depend on their order.
            if(c.extended) {
                dialog_ex_enable_extended_events(dialog);
            } else {
                dialog_ex_disable_extended_events(dialog);
            }
            // Without this the reports of earlier cases would still be in the list, and the
            // comparison would fail from the second report on.
            calls.clear();
            EXPECT_EQ(module_input(view, c.key, c.type), c.consumed);
            // Both the return value and the report are checked, since a key could be taken without
            // any result or the other way round.
            EXPECT_EQ(calls, (c.result < 0 ? ModuleCalls{} : ModuleCalls{{c.result, 0, 0}}));
        }
        dialog_ex_free(dialog);
    });
}

} // namespace
