// Text input: where the cursor lands after moves, capitals at the start and later, a default text,
// the buffer size and minimum length, Back, the validator message, the text field as drawn, and the
// file-name validator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applications/services/gui/elements.h"
#include "applications/services/gui/modules/text_input.h"
#include "applications/services/gui/modules/validators.h"
#include "storage_test_env.h"
#include "tests/applications/services/gui/modules/modules_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"

namespace {

// Drives a text input with key events and checks what ends up in its buffer, how often it reports
// a result and what it draws. The typing tests build a TextRig, walk the on-screen keyboard with
// short presses, press OK and compare the buffer, so a wrong move shows up as a wrong character.
// The drawing tests render the view to a canvas and compare its text field with one drawn by
// expected_field, which has to match pictures written out in FieldAsDrawn. Validation is covered
// twice: with a stub that refuses whatever it is given, and with the file-name validator run on
// files in the test storage.
constexpr uint32_t kFrameWaitMs = 5000;

// A text input on its own buffer that counts its result callbacks.
struct TextRig {
    // Member initialisers run before the constructor body, so the input already exists when the
    // body sets a callback on it.
    TextInput* input = text_input_alloc();
    // Zero-filled, and the constructor copies at most 63 characters into it, so the last byte
    // stays zero even when strncpy stops at its limit and writes no terminator.
    char buffer[64] = {};
    int results = 0;

    // Hands the input the address of this rig and of its buffer, so a rig must not be copied or
    // moved while the input lives. A size below 64 tells the input that the buffer is smaller than
    // it really is, which is how the size test sets a limit of 4. With clear_default the text
    // counts as a default that the first edit replaces.
    explicit TextRig(const char* text = "", bool clear_default = false, size_t size = sizeof(buffer)) {
        strncpy(buffer, text, sizeof(buffer) - 1);
        text_input_set_result_callback(input, on_result, this, buffer, size, clear_default);
    }
    ~TextRig() {
        text_input_free(input);
    }
    View* view() {
        return text_input_get_view(input);
    }
    // Returns whether the view consumed the event, so a test can check the keys it takes as well
    // as those it leaves to its owner.
    bool press(InputKey key, InputType type = InputTypeShort) {
        return module_input(view(), key, type);
    }
    // Each press has to be consumed, even a move that goes nowhere such as Up in the top row.
    // EXPECT_TRUE does not stop the test, so after a refused key, which the failure names, the
    // rest of the walk still runs.
    void press_all(const std::vector<InputKey>& keys) {
        for(InputKey key : keys) EXPECT_TRUE(press(key)) << input_get_key_name(key);
    }
    // The context is the rig passed at registration, so each rig counts its own results even when
    // a test has two of them.
    static void on_result(void* context) {
        static_cast<TextRig*>(context)->results++;
    }
};

// The count must not be negative, since the cast to size_t would turn it into a huge length.
std::vector<InputKey> repeat(InputKey key, int count) {
    return std::vector<InputKey>(size_t(count), key);
}

// Takes the first list by value and appends to that copy, so the caller's list is unchanged. Calls
// nest in reading order: then({Down}, then(repeat(Right, 7), {Down})) gives Down, seven times
// Right, Down.
std::vector<InputKey> then(std::vector<InputKey> keys, const std::vector<InputKey>& more) {
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// The rows differ in length, so moving up or down cannot simply keep the column; the key that OK
// types afterwards shows where the selection landed. Backspace sits at column 9 of the middle row,
// below both 'p' (9) and '0' (10), which shifts the digits after it by one: eleven Rights from 'q'
// reach '1' at column 11, and Down lands on '4' at column 10. Enter does the same to the bottom
// row, so Up from '7' at column 9 reaches '4' at column 10.
TEST(TextInput, MovesLandOnTheKeyAboveOrBelow) {
    using K = InputKey;
    struct Case {
        const char* what;
        std::vector<InputKey> moves;
        const char* typed;
    };
    // An empty expectation stands for backspace, which is consumed but finds nothing to delete,
    // while a landing on a letter or digit would have typed something. The '_' key is expected to
    // give a space because the first character is typed in its capital form, and a space is the
    // capital form of '_'.
    const std::vector<Case> cases = {
        {"start", {}, "Q"},
        {"right", {K::InputKeyRight}, "W"},
        {"left wraps to the last key", {K::InputKeyLeft}, "3"},
        {"right wraps to the first key", repeat(K::InputKeyRight, 14), "Q"},
        {"down from the last key of the top row", {K::InputKeyLeft, K::InputKeyDown}, "6"},
        {"down", {K::InputKeyDown}, "A"},
        {"down twice", {K::InputKeyDown, K::InputKeyDown}, "Z"},
        {"down in the bottom row stays", repeat(K::InputKeyDown, 3), "Z"},
        {"up in the top row stays", {K::InputKeyUp}, "Q"},
        {"up from the bottom row's last key", {K::InputKeyDown, K::InputKeyDown, K::InputKeyLeft, K::InputKeyUp}, "6"},
        {"down from 'o' keeps the column", then(repeat(K::InputKeyRight, 8), {K::InputKeyDown}), "L"},
        {"down from 'p' onto backspace", then(repeat(K::InputKeyRight, 9), {K::InputKeyDown}), ""},
        {"down from '0' onto backspace", then(repeat(K::InputKeyRight, 10), {K::InputKeyDown}), ""},
        {"down from '1' one column left", then(repeat(K::InputKeyRight, 11), {K::InputKeyDown}), "4"},
        {"down from 'k' onto '_'", then({K::InputKeyDown}, then(repeat(K::InputKeyRight, 7), {K::InputKeyDown})), " "},
        {"up from enter onto backspace",
            then({K::InputKeyDown, K::InputKeyDown}, then(repeat(K::InputKeyRight, 8), {K::InputKeyUp})), ""},
        {"up from '7' one column right",
            then({K::InputKeyDown, K::InputKeyDown}, then(repeat(K::InputKeyRight, 9), {K::InputKeyUp})), "4"},
    };
    fw_test_run([&] {
        // A new rig for each case puts the selection back on 'q' and empties the buffer, so no
        // case depends on the one before.
        for(const Case& c : cases) {
            TextRig rig;
            rig.press_all(c.moves);
            EXPECT_TRUE(rig.press(InputKeyOk));
            EXPECT_STREQ(rig.buffer, c.typed) << c.what;
        }
    });
}

// A short press on an empty buffer types the capital form and a long press the plain one; once
// there is text, the two swap. On 'q' that makes short, short, long come out as "QqQ", while long,
// short gives "qq": the long press is plain because the buffer is empty, the short one because it
// no longer is. Digits have a single form, so the press type makes no difference.
TEST(TextInput, CapitalsAtTheStartWithShortAndLaterWithLongPresses) {
    struct Case {
        const char* what;
        std::vector<InputType> presses;
        // Picks the key to press, not a real column in each case: 0 stays on 'q', 7 goes to '_' in
        // the bottom row, and -1 goes to '9' by wrapping left from 'z'.
        int column;
        const char* typed;
    };
    const std::vector<Case> cases = {
        {"short, short, long", {InputTypeShort, InputTypeShort, InputTypeLong}, 0, "QqQ"},
        {"long first types as it is", {InputTypeLong, InputTypeShort}, 0, "qq"},
        {"underscore", {InputTypeShort, InputTypeShort, InputTypeLong}, 7, " _ "},
        {"digits stay", {InputTypeShort, InputTypeLong}, -1, "99"},
    };
    fw_test_run([&] {
        for(const Case& c : cases) {
            TextRig rig;
            if(c.column == 7) rig.press_all(then({InputKeyDown, InputKeyDown}, repeat(InputKeyRight, 7)));
            if(c.column == -1) rig.press_all({InputKeyDown, InputKeyDown, InputKeyLeft});
            for(InputType type : c.presses) EXPECT_TRUE(rig.press(InputKeyOk, type));
            EXPECT_STREQ(rig.buffer, c.typed) << c.what;
        }
    });
}

// With a text already in the buffer the selection starts on enter, so OK alone accepts it. A
// pending default is treated as one unit: the first character replaces it, and a deletion removes
// it whole. The last block repeats the backspace step without the default flag to show that only
// the flag makes the difference.
TEST(TextInput, DefaultTextIsReplacedByTheFirstKeyOrAccepted) {
    fw_test_run([] {
        {
            TextRig rig("hello", true);
            EXPECT_TRUE(rig.press(InputKeyOk)) << "the selection starts on enter";
            EXPECT_EQ(rig.results, 1);
            EXPECT_STREQ(rig.buffer, "hello");
        }
        {
            TextRig rig("hello", true);
            // Enter is at column 8 of the bottom row, so eight Lefts end on 'z'. The letter comes
            // out as a capital because it replaces the whole text and so becomes the first
            // character.
            rig.press_all(repeat(InputKeyLeft, 8));
            EXPECT_TRUE(rig.press(InputKeyOk));
            EXPECT_STREQ(rig.buffer, "Z");
            EXPECT_TRUE(rig.press(InputKeyOk));
            EXPECT_STREQ(rig.buffer, "Zz") << "the default is gone, so no more capitals";
        }
        {
            TextRig rig("hello", true);
            // Up from enter lands on backspace, the same step that MovesLandOnTheKeyAboveOrBelow
            // checks.
            rig.press_all({InputKeyUp});
            EXPECT_TRUE(rig.press(InputKeyOk));
            EXPECT_STREQ(rig.buffer, "") << "backspace takes the whole default";
        }
        {
            TextRig rig("hello", true);
            EXPECT_TRUE(rig.press(InputKeyBack, InputTypeLong));
            EXPECT_STREQ(rig.buffer, "");
        }
        {
            TextRig rig("hello", false);
            rig.press_all({InputKeyUp});
            EXPECT_TRUE(rig.press(InputKeyOk));
            EXPECT_STREQ(rig.buffer, "hell") << "a text that is not a default loses one character";
        }
    });
}

// The size given to the input includes the terminator, so a size of 4 holds three characters;
// further presses are consumed but change nothing. Below the minimum length enter is consumed too,
// without calling the result callback, and typing can go on from there.
TEST(TextInput, BufferSizeAndMinimumLength) {
    fw_test_run([] {
        TextRig rig("", false, 4);
        for(int i = 0; i < 5; i++) EXPECT_TRUE(rig.press(InputKeyOk));
        EXPECT_STREQ(rig.buffer, "Qqq") << "three characters and the terminator";

        TextRig short_rig;
        text_input_set_minimum_length(short_rig.input, 3);
        for(int i = 0; i < 2; i++) EXPECT_TRUE(short_rig.press(InputKeyOk));
        // Two Downs from 'q' reach 'z', and eight Rights from there reach enter.
        const std::vector<InputKey> to_enter = then({InputKeyDown, InputKeyDown}, repeat(InputKeyRight, 8));
        short_rig.press_all(to_enter);
        EXPECT_TRUE(short_rig.press(InputKeyOk));
        EXPECT_EQ(short_rig.results, 0) << "two characters are too few";
        // From enter, Up goes to backspace at column 9, the second Up to '0' at column 10, and
        // Left to 'p', the third character. The way back below is the reverse: Right to '0', Down
        // to backspace, Down to enter.
        short_rig.press_all({InputKeyUp, InputKeyUp, InputKeyLeft});
        EXPECT_TRUE(short_rig.press(InputKeyOk));
        EXPECT_STREQ(short_rig.buffer, "Qqp");
        short_rig.press_all({InputKeyRight, InputKeyDown, InputKeyDown});
        EXPECT_TRUE(short_rig.press(InputKeyOk));
        EXPECT_EQ(short_rig.results, 1);
    });
}

// A short Back is not consumed, which lets the owner use it to leave the screen. A long press and
// each repeat after it delete one character, so "abc" becomes "ab" and then "a". OK acts on short
// and long presses only; its press, release and repeat events are refused and must not type
// anything, which the last buffer check confirms.
TEST(TextInput, BackDeletesWhenHeldAndLeavesOtherwise) {
    fw_test_run([] {
        TextRig rig("abc");
        EXPECT_FALSE(rig.press(InputKeyBack, InputTypeShort));
        EXPECT_TRUE(rig.press(InputKeyBack, InputTypeLong));
        EXPECT_TRUE(rig.press(InputKeyBack, InputTypeRepeat));
        EXPECT_STREQ(rig.buffer, "a");
        EXPECT_FALSE(rig.press(InputKeyOk, InputTypePress));
        EXPECT_FALSE(rig.press(InputKeyOk, InputTypeRelease));
        EXPECT_FALSE(rig.press(InputKeyOk, InputTypeRepeat));
        EXPECT_TRUE(rig.press(InputKeyUp, InputTypeLong));
        EXPECT_TRUE(rig.press(InputKeyRight, InputTypeRepeat));
        EXPECT_STREQ(rig.buffer, "a");
    });
}

struct Refusal {
    int calls = 0;
};

// Refuses each text and counts the calls through its context, so a test can tell that the
// validator ran even though no result is reported. The error string it fills is what the input
// shows as the message.
bool refuse(const char* text, ZarnString* error, void* context) {
    static_cast<Refusal*>(context)->calls++;
    zarn_string_set_str(error, "Not\nthis one");
    return false;
}

// Redraws the view every 5 ms until it matches or kFrameWaitMs has passed, for changes that may
// arrive a little after the clock was moved. A timeout is not reported separately: the last frame
// goes to gui_frames_equal, which then gives the difference. Subtracting ticks as uint32_t yields
// the elapsed time even if the counter wraps in between.
testing::AssertionResult shows_within(Canvas* canvas, View* view, const GuiFrame& expected) {
    const uint32_t start = zarn_get_tick();
    GuiFrame actual = module_frame(canvas, view);
    while(actual != expected && zarn_get_tick() - start < kFrameWaitMs) {
        zarn_delay_ms(5);
        actual = module_frame(canvas, view);
    }
    return gui_frames_equal(expected, actual);
}

// The rig starts with a text, so the selection is on enter and OK goes straight to the validator.
// A refusal holds back the result and puts the message over the view; the frame taken before it
// serves as the reference for the message being gone.
TEST(TextInput, RefusedNameShowsTheMessageUntilAKeyOrFourSeconds) {
    gui_picture_with_canvas([](Canvas* canvas) {
        TextRig rig("name");
        Refusal refusal;
        text_input_set_validator(rig.input, refuse, &refusal);
        EXPECT_EQ(text_input_get_validator_callback(rig.input), refuse);
        EXPECT_EQ(text_input_get_validator_callback_context(rig.input), &refusal);
        const GuiFrame plain = module_frame(canvas, rig.view());

        EXPECT_TRUE(rig.press(InputKeyOk));
        EXPECT_EQ(refusal.calls, 1);
        EXPECT_EQ(rig.results, 0);
        const GuiFrame message = module_frame(canvas, rig.view());
        EXPECT_NE(message, plain);
        EXPECT_NE(gui_picture(canvas, 62, 13, 40, 20).find('#'), std::string::npos) << "the message text";

        // Had this Right also moved the selection, the frame would differ from the plain one and
        // the next OK would not reach the validator a second time.
        EXPECT_TRUE(rig.press(InputKeyRight)) << "a key only hides the message";
        EXPECT_TRUE(gui_frames_equal(plain, module_frame(canvas, rig.view())));
        EXPECT_TRUE(rig.press(InputKeyOk)) << "still on enter";
        EXPECT_EQ(refusal.calls, 2);
        EXPECT_STREQ(rig.buffer, "name");

        // The message was raised again by the OK above, so the time counts from there: 3900 ms is
        // still within the four seconds, and 200 more make 4100.
        fw_test_warp(3900);
        EXPECT_TRUE(gui_frames_equal(message, module_frame(canvas, rig.view()))) << "still shown before 4 s";
        fw_test_warp(200);
        EXPECT_TRUE(shows_within(canvas, rig.view(), plain)) << "gone after 4 s";
    });
}

// The text field (the top 28 rows) as it must look.
std::string expected_field(Canvas* canvas, const char* header, const char* text, bool default_pending) {
    gui_frame_of(canvas, [&](Canvas* c) {
        canvas_draw_str(c, 2, 8, header);
        elements_slightly_rounded_frame(c, 1, 12, 126, 15);
        int32_t x = 4;
        const char* shown = text;
        // Both limits keep the text inside the frame, whose right edge is at x 126: a whole text
        // ends by 4 + 120 = 124, a shortened one by 10 + 112 = 122. Characters are dropped from
        // the front, so the end being typed stays visible.
        if(canvas_string_width(c, text) > 120) {
            canvas_draw_str(c, 4, 22, "...");
            x = 10;
            while(canvas_string_width(c, shown) > 112) shown++;
        }
        const int32_t width = canvas_string_width(c, shown);
        if(default_pending) {
            // The box reaches one pixel past the text on either side, and the text is then drawn
            // in white on top of it. It replaces the cursor, so a pending default shows none.
            elements_slightly_rounded_box(c, x - 1, 14, size_t(width + 2), 10);
            canvas_set_color(c, ColorWhite);
        } else {
            canvas_draw_str(c, x + width + 1, 22, "|");
            canvas_draw_str(c, x + width + 2, 22, "|");
        }
        canvas_draw_str(c, x, 22, shown);
    });
    return gui_picture(canvas, 0, 0, 128, 28);
}

// Pins expected_field to pictures: the header on baseline 8 from x 2, the slightly rounded field
// frame (1, 12, 126, 15), the text on baseline 22 from x 4 with a two-pixel cursor after it; a
// long default shows "..." then its end from x 10, inverted in a box.
TEST(TextInput, FieldAsDrawn) {
    gui_picture_with_canvas([](Canvas* canvas) {
        {
            TextRig rig("Notes", false);
            text_input_set_header_text(rig.input, "Name the file");
            const GuiFrame drawn = module_frame(canvas, rig.view());
            // The "at" line tells where the ink begins. In the left half that is the header at (1,
            // 1); the header ends before x 64, so the right half begins with the frame's top edge
            // at y 12.
            EXPECT_EQ(gui_ink(drawn, 0, 0, 64, 28),
                "at 1,1\n"
                ".###.###......................##............##.#.##............\n"
                "..##..#.....................#..#...........#......#............\n"
                "..#.#.#..##..###.##...##...###.###...##...###.##..#...##.......\n"
                "..#.#.#....#.#..#..#.#.#....#..#..#.#.#....#...#..#..#.#.......\n"
                "..#..##...##.#..#..#.##.....#..#..#.##.....#...#..#..##........\n"
                "..#..##..#.#.#..#..#.#......#..#..#.#......#...#..#..#.........\n"
                ".###..#..###.##.##.##.##.....####.##.##...###..#.###..##.......\n"
                "...............................................................\n"
                "...............................................................\n"
                "...............................................................\n"
                "...............................................................\n"
                ".##############################################################\n"
                "#..............................................................\n"
                "#..............................................................\n"
                "#..###.###...................##................................\n"
                "#...##..#........#...........##................................\n"
                "#...#.#.#...##..###..##..##..##................................\n"
                "#...#.#.#..#..#..#..#.#.#....##................................\n"
                "#...#..##..#..#..#..##...#...##................................\n"
                "#...#..##..#..#..#..#.....#..##................................\n"
                "#..###..#...##....##.##.###..##................................\n"
                "#............................##................................\n"
                "#............................##................................\n"
                "#..............................................................\n"
                "#..............................................................\n"
                ".##############################################################\n");
            EXPECT_EQ(gui_ink(drawn, 64, 0, 64, 28),
                "at 64,12\n"
                "##############################################################.\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "##############################################################.\n");
        }
        {
            TextRig rig("a_rather_long_default_that_cannot_fit_whole", true);
            text_input_set_header_text(rig.input, "Name the file");
            const GuiFrame drawn = module_frame(canvas, rig.view());
            // The text starts at x 10 and its box at x 9. The box ends at x 119 in the right half,
            // so it is 111 pixels wide: 109 of text, within the limit of 112, plus one on each
            // side.
            EXPECT_EQ(gui_ink(drawn, 0, 12, 64, 16),
                "at 1,12\n"
                ".##############################################################\n"
                "#..............................................................\n"
                "#........######################################################\n"
                "#.......#..##############..####################################\n"
                "#.......##.###.########.##.#########.##########################\n"
                "#.......##.##...######...#...##..##...#######..#..##...##...###\n"
                "#.......##.###.########.##.##.###.##.#######.#####.#.##.#.##.#.\n"
                "#.......##.###.########.##.##.##..##.#######.####..#.##.#.##.#.\n"
                "#.......##.###.########.##.##.#.#.##.#######.###.#.#.##.#.##.#.\n"
                "#...#..##...###..#######....#.....###..######..#...#..#....#..#\n"
                "#.......#######################################################\n"
                "#........######################################################\n"
                "#..............................................................\n"
                "#..............................................................\n"
                ".##############################################################\n");
            EXPECT_EQ(gui_ink(drawn, 64, 12, 64, 16),
                "at 64,12\n"
                "##############################################################.\n"
                "..............................................................#\n"
                "#######################################################.......#\n"
                "###############..#.#################..#########..#######......#\n"
                "#####.########.######.###############.##########.#######......#\n"
                "..##...######...#..#...#####...#..#.....###..###.###..##......#\n"
                "##.##.########.###.##.#######.##.##.#.##.#.##.##.##.#.##......#\n"
                "##.##.########.###.##.########.#.#.##.##.#.##.##.##..###......#\n"
                "##.##.########.###.##.########..#..##.##.#.##.##.##.####......#\n"
                "..####..#####...##.###..#######.#.###..#..#..##...##..##......#\n"
                "########################################################......#\n"
                "#######################################################.......#\n"
                "..............................................................#\n"
                "..............................................................#\n"
                "##############################################################.\n");
        }
    });
}

TEST(TextInput, FieldShowsCursorDefaultAndTheEndOfLongTexts) {
    struct Case {
        const char* text;
        bool default_pending;
    };
    const Case cases[] = {
        {"", false},
        {"Notes", false},
        {"Default", true},
        {"a_rather_long_name_that_cannot_fit_whole", false},
        {"a_rather_long_default_that_cannot_fit_whole", true},
    };
    gui_picture_with_canvas([&](Canvas* canvas) {
        for(const Case& c : cases) {
            TextRig rig(c.text, c.default_pending);
            text_input_set_header_text(rig.input, "Name the file");
            // Called only to leave the view drawn on the canvas. The picture has to be read before
            // expected_field runs, since that draws its own version on the same canvas.
            module_frame(canvas, rig.view());
            const std::string actual = gui_picture(canvas, 0, 0, 128, 28);
            EXPECT_EQ(actual, expected_field(canvas, "Name the file", c.text, c.default_pending)) << c.text;
        }
    });
}

// The validator adds the folder and the extension to the typed name and refuses it when that file
// exists, unless it is the name the validator was created with. An accepted name leaves the error
// string alone, which is why it is reset once and still empty after three accepted names.
TEST(TextInput, FileNameValidatorRefusesTakenNames) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        // The folder may remain from an earlier run, so an existing one is as good as a new one.
        const FS_Error made = storage_common_mkdir(storage, "/ext/tiv");
        ASSERT_TRUE(made == FSE_OK || made == FSE_EXIST);
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/tiv/taken.txt", "x"));
        ValidatorIsFile* validator = validator_is_file_alloc_init("/ext/tiv", ".txt", "mine");
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/tiv/mine.txt", "x"));
        ZarnString* error = zarn_string_alloc();
        EXPECT_FALSE(validator_is_file_callback("taken", error, validator));
        EXPECT_STREQ(zarn_string_get_cstr(error), "This name\nexists!\nChoose\nanother one.");
        zarn_string_reset(error);
        EXPECT_TRUE(validator_is_file_callback("free", error, validator));
        EXPECT_TRUE(validator_is_file_callback("mine", error, validator)) << "its own name";
        // The name becomes "taken.txt.txt", which does not exist, so it is accepted.
        EXPECT_TRUE(validator_is_file_callback("taken.txt", error, validator)) << "the extension is added";
        EXPECT_STREQ(zarn_string_get_cstr(error), "");
        validator_is_file_free(validator);

        // Without a name of its own the validator has no exception to make, so "mine", accepted
        // above, is refused because mine.txt exists.
        ValidatorIsFile* unnamed = validator_is_file_alloc_init("/ext/tiv", ".txt", nullptr);
        EXPECT_FALSE(validator_is_file_callback("mine", error, unnamed));
        validator_is_file_free(unnamed);
        zarn_string_free(error);
        storage_test_close();
    });
}

} // namespace
