// The terminal view's picture (24-bit colour escape sequences, half-block glyphs) and key decoding.
#include "tui_screen.h"

#include <cstdio>

namespace sim {

namespace {

// Draws the board's state as one string of terminal escapes and decodes typed bytes into key
// inputs. tui_render packs two pixel rows into each text row, then adds a line for the outputs and
// a key legend. TuiKeyDecoder is a state machine fed one byte at a time, which returns an input
// when a key is complete and nothing otherwise. A lone Escape looks like the start of a cursor
// key, so the caller has to use quiet() when input pauses to settle it.
constexpr uint8_t kDark[3] = {20, 22, 24};
constexpr const char* kLegend =
    "arrows, Enter = OK, Backspace/Esc = Back | Shift+arrow, O, B = long press | Ctrl+C = quit";

// The lower half of the last text row may lie one row below an image of odd height, and counts as
// light. The index test covers a pixel vector shorter than width times height; x is not checked
// against the width.
bool dark(const ScreenImage& image, int x, int y) {
    if(y >= image.height) return false;
    const size_t index = size_t(y) * size_t(image.width) + size_t(x);
    return index < image.pixels.size() && image.pixels[index];
}

// Glyphs in the dark colour on the backlight: upper half, lower half, full block or blank.
const char* half_block(bool top, bool bottom) {
    if(top && bottom) return "\u2588";
    if(top) return "\u2580";
    if(bottom) return "\u2584";
    return " ";
}

std::string colours(const uint8_t fg[3], uint8_t bg_r, uint8_t bg_g, uint8_t bg_b) {
    // The longest sequence, with six three-digit values, is 36 characters plus the terminator.
    char text[48];
    snprintf(text, sizeof(text), "\x1b[38;2;%u;%u;%u;48;2;%u;%u;%um", unsigned(fg[0]), unsigned(fg[1]),
        unsigned(fg[2]), unsigned(bg_r), unsigned(bg_g), unsigned(bg_b));
    return text;
}

std::string status_line(const FrontendOutputs& out) {
    const bool lit = out.led_r || out.led_g || out.led_b;
    char led[96];
    if(lit) {
        snprintf(led, sizeof(led), "LED \x1b[38;2;%u;%u;%um\u25CF\x1b[0m %u,%u,%u", unsigned(out.led_r),
            unsigned(out.led_g), unsigned(out.led_b), unsigned(out.led_r), unsigned(out.led_g), unsigned(out.led_b));
    } else {
        snprintf(led, sizeof(led), "LED off");
    }
    std::string line = led;
    line += out.vibro ? "   vibro ON" : "   vibro off";
    // Both values must be above zero, so a tone at zero volume is shown as off.
    if(out.speaker_frequency > 0 && out.speaker_volume > 0) {
        char speaker[64];
        snprintf(speaker, sizeof(speaker), "   speaker %.0f Hz at %.0f%%", double(out.speaker_frequency),
            double(out.speaker_volume) * 100.0);
        line += speaker;
    } else {
        line += "   speaker off";
    }
    return line;
}

} // namespace

std::string tui_render(const FrontendState& state, int columns, int rows) {
    const ScreenImage& image = state.screen;
    // Rounds up, so 64 pixel rows need 32 text rows and 65 need 33.
    const int lines = (image.height + 1) / 2;
    // Moving the cursor home and drawing over the old frame avoids the flicker of clearing the
    // screen each time.
    std::string text = "\x1b[H";
    if(columns < image.width || rows < lines + kTuiStatusLines) {
        char note[96];
        snprintf(note, sizeof(note), "\x1b[2JEnlarge the terminal to %d x %d (it is %d x %d).", image.width,
            lines + kTuiStatusLines, columns, rows);
        return text + note;
    }
    const std::string panel = colours(kDark, state.screen.backlight_r, state.screen.backlight_g, state.screen.backlight_b);
    for(int line = 0; line < lines; line++) {
        text += panel;
        for(int x = 0; x < image.width; x++) text += half_block(dark(image, x, 2 * line), dark(image, x, 2 * line + 1));
        // Colours are reset before the rest of the row is erased, because many terminals erase
        // with the current background colour.
        text += "\x1b[0m\x1b[K\r\n";
    }
    text += status_line(state.outputs) + "\x1b[K\r\n";
    text += kLegend;
    // No line break follows the legend, since on the bottom row it would scroll the picture up.
    // The last escape erases whatever an earlier frame left below.
    text += "\x1b[K\x1b[J";
    return text;
}

std::optional<TuiInput> TuiKeyDecoder::feed(uint8_t byte) {
    switch(state_) {
    case State::Ground:
        return ground(byte);
    // After a second Escape the state stays here, so that one can still begin a sequence: Esc Esc
    // [ A gives back, then up.
    case State::Escape:
        if(byte == '[') {
            state_ = State::Csi;
            parameters_.clear();
            return std::nullopt;
        }
        if(byte == 'O') {
            state_ = State::Ss3;
            return std::nullopt;
        }
        // Esc Esc: the first stood alone. Esc before any other byte is Alt with that key: ignored.
        if(byte == 0x1b) return TuiInput{TuiInput::Kind::Key, "back", false};
        state_ = State::Ground;
        return std::nullopt;
    case State::Csi:
        if(byte >= 0x20 && byte <= 0x3f) {
            // Parameters and intermediates, kept up to a length no known sequence reaches.
            if(parameters_.size() < 8) parameters_ += char(byte);
            return std::nullopt;
        }
        // The state returns to Ground whether or not the final byte is known, so an unsupported
        // key such as ESC [ 3 ~ is swallowed whole and does not leak its characters as keys.
        state_ = State::Ground;
        return csi_final(byte);
    case State::Ss3:
        state_ = State::Ground;
        // This form carries no parameters here. Without the clear, a "1;2" kept from an earlier
        // Shift+arrow would turn ESC O A into a hold.
        parameters_.clear();
        return csi_final(byte);
    }
    return std::nullopt;
}

std::optional<TuiInput> TuiKeyDecoder::quiet() {
    // Read before the reset below, which also abandons a cursor sequence that stopped halfway;
    // only a lone Escape yields a key.
    const bool lone_escape = state_ == State::Escape;
    state_ = State::Ground;
    if(lone_escape) return TuiInput{TuiInput::Kind::Key, "back", false};
    return std::nullopt;
}

std::optional<TuiInput> TuiKeyDecoder::ground(uint8_t byte) {
    using Kind = TuiInput::Kind;
    switch(byte) {
    case 0x1b:
        state_ = State::Escape;
        return std::nullopt;
    // Ctrl+C arrives as this byte only while the terminal does not turn it into a signal.
    case 0x03:
        return TuiInput{Kind::Quit, {}, false};
    case '\r':
    case '\n':
    case 'o':
        return TuiInput{Kind::Key, "ok", false};
    case 'O':
        return TuiInput{Kind::Key, "ok", true};
    // Terminals differ in whether Backspace sends 0x7f or 0x08, so both are taken.
    case 0x7f:
    case 0x08:
    case 'b':
        return TuiInput{Kind::Key, "back", false};
    case 'B':
        return TuiInput{Kind::Key, "back", true};
    default:
        return std::nullopt;
    }
}

// Cursor keys: ESC [ A..D or ESC O A..D; a modifier (ESC [ 1 ; 2 A for Shift) makes it a hold.
std::optional<TuiInput> TuiKeyDecoder::csi_final(uint8_t byte) {
    std::string_view key;
    switch(byte) {
    case 'A': key = "up"; break;
    case 'B': key = "down"; break;
    case 'C': key = "right"; break;
    case 'D': key = "left"; break;
    default: return std::nullopt;
    }
    // For ESC [ 1 ; 2 A the parameters are "1;2", which gives up as a hold. Other modifiers, such
    // as "1;5" for Ctrl, match neither form and are ignored.
    const bool plain = parameters_.empty() || parameters_ == "1";
    const bool shifted = parameters_ == "1;2";
    if(!plain && !shifted) return std::nullopt;
    return TuiInput{TuiInput::Kind::Key, key, shifted};
}

} // namespace sim
