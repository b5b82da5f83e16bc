// The terminal view's picture of the board and its decoding of terminal key bytes.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "targets/sim/frontends/tui_screen.h"

namespace {

using sim::TuiInput;

// The text of a rendering without its escape sequences, split at line ends.
std::vector<std::string> visible_lines(const std::string& text) {
    // Starts with one empty line so that back() is valid from the first character. A text that
    // ends in a line feed therefore leaves an empty string as the last entry.
    std::vector<std::string> lines(1);
    for(size_t i = 0; i < text.size(); i++) {
        if(text[i] == '\x1b') {
            i++;
            // For a sequence that opens with a bracket, the inner loop stops one short of the
            // final byte (0x40 to 0x7e), the step after it lands on that byte, and the for loop's
            // own step passes it. In "\x1b[48;2m" the loop stops at the 2 and the next step lands
            // on the m. After an escape with another second byte, just that byte is dropped.
            if(i < text.size() && text[i] == '[') {
                while(i + 1 < text.size() && !(text[i + 1] >= 0x40 && text[i + 1] <= 0x7e)) i++;
                i++;
            }
            continue;
        }
        if(text[i] == '\r') continue;
        if(text[i] == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back() += text[i];
    }
    return lines;
}

sim::FrontendState image(int width, int height, const std::vector<std::string>& rows) {
    sim::FrontendState state;
    state.screen.width = width;
    state.screen.height = height;
    for(const std::string& row : rows) {
        // A pixel is dark for '#' and light for every other character. The rows are joined as they
        // come, so each must be exactly width characters long and their count must equal height.
        for(char c : row) state.screen.pixels.push_back(c == '#');
    }
    return state;
}

TEST(TuiRender, TwoPixelRowsPerLineInHalfBlocks) {
    // Columns: both dark, top only, bottom only, neither; the odd last row has no partner.
    const sim::FrontendState state = image(4, 3, {"##..", "#.#.", ".#.."});
    // Rows 0 and 1 share the first line: column 0 is dark in both (full block), column 1 in the
    // top row only (upper half), column 2 in the bottom row only (lower half), column 3 in neither
    // (space). Row 2 fills the second line alone, so only upper halves can appear there.
    const std::vector<std::string> lines = visible_lines(sim::tui_render(state, 80, 24));
    ASSERT_GE(lines.size(), 2u + sim::kTuiStatusLines);
    EXPECT_EQ(lines[0], "\u2588\u2580\u2584 ");
    EXPECT_EQ(lines[1], " \u2580  ");
}

TEST(TuiRender, PanelInTheBacklightColour) {
    sim::FrontendState state = image(2, 2, {"#.", ".."});
    state.screen.backlight_r = 255, state.screen.backlight_g = 128, state.screen.backlight_b = 0;
    EXPECT_NE(sim::tui_render(state, 80, 24).find("48;2;255;128;0m"), std::string::npos);
}

TEST(TuiRender, StatusLineShowsTheOutputs) {
    struct Case {
        sim::FrontendOutputs outputs;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{}, {"LED off", "vibro off", "speaker off"}},
        {{255, 0, 16, true, 440, 0.5f}, {"255,0,16", "vibro ON", "speaker 440 Hz at 50%"}},
        {{0, 0, 0, false, 440, 0}, {"speaker off"}},
    };
    for(const Case& c : cases) {
        sim::FrontendState state = image(2, 2, {"..", ".."});
        state.outputs = c.outputs;
        // The 2 x 2 picture takes a single line, so the status follows at index 1. A taller test
        // image would move it.
        const std::string status = visible_lines(sim::tui_render(state, 80, 24))[1];
        for(const std::string& text : c.shown) EXPECT_NE(status.find(text), std::string::npos) << status;
    }
}

TEST(TuiRender, TooSmallATerminalGetsANote) {
    const sim::FrontendState state = image(128, 64, std::vector<std::string>(64, std::string(128, '.')));
    // The 64 pixel rows need 32 lines, and two more make 34. The three calls are one column short
    // with lines to spare, one line short at full width, and the exact fit.
    EXPECT_NE(sim::tui_render(state, 127, 40).find("Enlarge the terminal to 128 x 34"), std::string::npos);
    EXPECT_NE(sim::tui_render(state, 128, 33).find("Enlarge the terminal"), std::string::npos);
    EXPECT_EQ(sim::tui_render(state, 128, 34).find("Enlarge the terminal"), std::string::npos);
}

TEST(TuiKeyDecoder, BytesToKeys) {
    const TuiInput up{TuiInput::Kind::Key, "up", false};
    const TuiInput down{TuiInput::Kind::Key, "down", false};
    const TuiInput right_hold{TuiInput::Kind::Key, "right", true};
    const TuiInput left{TuiInput::Kind::Key, "left", false};
    const TuiInput ok{TuiInput::Kind::Key, "ok", false};
    const TuiInput ok_hold{TuiInput::Kind::Key, "ok", true};
    const TuiInput back{TuiInput::Kind::Key, "back", false};
    const TuiInput back_hold{TuiInput::Kind::Key, "back", true};
    const TuiInput quit{TuiInput::Kind::Quit, {}, false};
    struct Case {
        const char* name;
        std::string bytes; // "|" marks a pause long enough for quiet()
        std::vector<TuiInput> inputs;
    };
    // A \x escape in a literal takes in every hex digit that follows it, so a letter from a to f
    // directly after one would become part of the byte. In the rows below a bracket, O, x, | or
    // another backslash follows wherever a byte is meant to end.
    const Case cases[] = {
        {"arrows", "\x1b[A\x1b[B\x1b[D", {up, down, left}},
        {"application cursor keys", "\x1bOA\x1bOB", {up, down}},
        {"shift arrow holds", "\x1b[1;2C", {right_hold}},
        {"other modifiers ignored", "\x1b[1;5A\x1b[1;3B", {}},
        {"enter and newline", "\r\n", {ok, ok}},
        {"letters", "oObB", {ok, ok_hold, back, back_hold}},
        {"backspace both ways", "\x7f\x08", {back, back}},
        {"esc alone", "\x1b|", {back}},
        {"esc esc", "\x1b\x1b|", {back, back}},
        {"alt with a key is ignored", "\x1bx\r", {ok}},
        {"other sequences are ignored whole", "\x1b[5~\x1b[2;5B\r", {ok}},
        {"a runaway sequence ends at its final byte", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12Bb", {back}},
        {"quiet with nothing begun", "|\r", {ok}},
        {"ctrl+c", "\x03", {quit}},
        {"plain letters", "xyz ", {}},
    };
    for(const Case& c : cases) {
        sim::TuiKeyDecoder decoder;
        std::vector<TuiInput> got;
        for(char byte : c.bytes) {
            // The | never reaches feed(), it only stands for the pause. Each call gives at most
            // one input, so in "esc esc" the two Backs come from two separate calls.
            const auto input = byte == '|' ? decoder.quiet() : decoder.feed(uint8_t(byte));
            if(input) got.push_back(*input);
        }
        // Every row ends with its last sequence settled, by a final byte or by a pause, so nothing
        // may still be waiting.
        EXPECT_FALSE(decoder.pending()) << c.name;
        // Must be an ASSERT, because the loop below indexes both lists up to the length of got.
        ASSERT_EQ(got.size(), c.inputs.size()) << c.name;
        for(size_t i = 0; i < got.size(); i++) {
            // The message names only the key. A tap and a hold of ok print alike, and a quit
            // prints an empty name.
            EXPECT_TRUE(got[i] == c.inputs[i]) << c.name << ": input " << i << " is " << got[i].key;
        }
    }
}

} // namespace
