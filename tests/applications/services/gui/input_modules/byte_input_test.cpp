// Byte input: typing nibbles from the keypad, stepping nibbles in the nibble row, backspace and
// Back, Save, and the window over more than eight bytes as drawn.
#include <gtest/gtest.h>

#include <vector>

#include "applications/services/gui/modules/byte_input.h"
#include "tests/applications/services/gui/modules/modules_test_env.h"
#include "tests/support/fw_test.h"

namespace {

struct ByteRig {
    ByteInput* input = byte_input_alloc();
    std::vector<uint8_t> bytes;
    int saves = 0;
    int changes = 0;

    explicit ByteRig(std::vector<uint8_t> initial) : bytes(std::move(initial)) {
        byte_input_set_result_callback(input, on_save, on_change, this, bytes.data(), uint8_t(bytes.size()));
    }
    ~ByteRig() {
        byte_input_free(input);
    }
    View* view() {
        return byte_input_get_view(input);
    }
    bool press(InputKey key, InputType type = InputTypeShort) {
        return module_input(view(), key, type);
    }
    void press_all(const std::vector<InputKey>& keys) {
        for(InputKey key : keys) EXPECT_TRUE(press(key)) << input_get_key_name(key);
    }
    // From keypad row 0 column 0: types the hex digit and comes back.
    void type(uint8_t digit) {
        const bool second_row = digit >= 8;
        if(second_row) press(InputKeyDown);
        for(int i = 0; i < digit % 8; i++) press(InputKeyRight);
        press(InputKeyOk);
        for(int i = 0; i < digit % 8; i++) press(InputKeyLeft);
        if(second_row) press(InputKeyUp);
    }
    static void on_save(void* context) {
        static_cast<ByteRig*>(context)->saves++;
    }
    static void on_change(void* context) {
        static_cast<ByteRig*>(context)->changes++;
    }
};

TEST(ByteInput, TypedNibblesFillBytesFromTheHighNibble) {
    fw_test_run([] {
        ByteRig rig({0x00, 0x00, 0x00});
        rig.type(0xA);
        rig.type(0x5);
        rig.type(0x1);
        EXPECT_EQ(rig.bytes, (std::vector<uint8_t>{0xA5, 0x10, 0x00}));
        EXPECT_EQ(rig.changes, 3);
        rig.type(0xF);
        rig.type(0x3);
        rig.type(0xC);
        rig.type(0x7);
        // "1" filled only the high nibble of byte 1; at the last byte the selection stays on it.
        EXPECT_EQ(rig.bytes, (std::vector<uint8_t>{0xA5, 0x1F, 0x7C}));
    });
}

TEST(ByteInput, BackspaceAndHeldBackClearAByteAndStepBack) {
    fw_test_run([] {
        ByteRig rig({0x11, 0x22, 0x33});
        rig.type(0x4);
        rig.type(0x4);
        // On byte 1 now. Backspace is the last key of row 0.
        rig.press(InputKeyLeft);
        EXPECT_TRUE(rig.press(InputKeyOk));
        EXPECT_EQ(rig.bytes, (std::vector<uint8_t>{0x44, 0x00, 0x33}));
        EXPECT_TRUE(rig.press(InputKeyBack, InputTypeLong));
        EXPECT_EQ(rig.bytes, (std::vector<uint8_t>{0x00, 0x00, 0x33}));
        EXPECT_TRUE(rig.press(InputKeyBack, InputTypeRepeat)) << "at the first byte it stays there";
        EXPECT_FALSE(rig.press(InputKeyBack, InputTypeShort)) << "short Back on the keypad leaves";
        rig.press(InputKeyDown);
        EXPECT_TRUE(rig.press(InputKeyOk)) << "enter, below backspace";
        EXPECT_EQ(rig.saves, 1);
    });
}

TEST(ByteInput, NibbleRowStepsNibblesWithinThemselves) {
    fw_test_run([] {
        ByteRig rig({0xF3, 0x0F});
        rig.press_all({InputKeyUp, InputKeyUp});
        rig.press_all({InputKeyUp});
        EXPECT_EQ(rig.bytes[0], 0x03) << "high nibble F + 1 wraps to 0";
        rig.press_all({InputKeyRight, InputKeyDown});
        EXPECT_EQ(rig.bytes[0], 0x02);
        // Low nibble of byte 0 to the high nibble of byte 1, then its low nibble; no further.
        rig.press_all({InputKeyRight, InputKeyRight, InputKeyRight, InputKeyUp});
        EXPECT_EQ(rig.bytes[1], 0x00) << "low nibble F + 1 wraps to 0";
        rig.press_all({InputKeyLeft, InputKeyLeft, InputKeyDown});
        EXPECT_EQ(rig.bytes[0], 0x01);
        EXPECT_EQ(rig.changes, 4);
        EXPECT_TRUE(rig.press(InputKeyOk)) << "OK in the nibble row saves";
        EXPECT_EQ(rig.saves, 1);
        EXPECT_TRUE(rig.press(InputKeyBack, InputTypeShort)) << "back to the byte row";
        rig.press_all({InputKeyDown});
        rig.type(0x9);
        EXPECT_EQ(rig.bytes[0], 0x91) << "the byte row keeps the selected byte";
    });
}

TEST(ByteInput, ByteRowMovesBetweenBytesAndOkReturnsToTheKeypad) {
    fw_test_run([] {
        ByteRig rig({0x00, 0x00, 0x00});
        rig.press_all({InputKeyUp, InputKeyRight, InputKeyRight, InputKeyRight, InputKeyLeft});
        EXPECT_TRUE(rig.press(InputKeyOk));
        rig.type(0xE);
        EXPECT_EQ(rig.bytes, (std::vector<uint8_t>{0x00, 0xE0, 0x00}));
    });
}

TEST(ByteInput, WindowFollowsTheSelectionOverManyBytes) {
    gui_picture_with_canvas([](Canvas* canvas) {
        std::vector<uint8_t> initial(12, 0x00);
        ByteRig rig(initial);
        const GuiFrame start = module_frame(canvas, rig.view());
        for(int i = 0; i < 24; i++) rig.type(0xB);
        EXPECT_EQ(rig.bytes, std::vector<uint8_t>(12, 0xBB));
        const GuiFrame end = module_frame(canvas, rig.view());
        EXPECT_NE(start, end);
        // Back to the first byte: the window returns to the start, the first byte shown in full.
        rig.press_all({InputKeyUp});
        for(int i = 0; i < 11; i++) rig.press(InputKeyLeft);
        rig.press_all({InputKeyDown});
        ByteRig fresh(std::vector<uint8_t>(12, 0xBB));
        EXPECT_TRUE(gui_frames_equal(module_frame(canvas, fresh.view()), module_frame(canvas, rig.view())));
    });
}

} // namespace
