// The terminal view's pure half: the board drawn as text (the panel in Unicode half blocks, two pixel
// rows per line, and a status line) and the decoding of the bytes a terminal sends for keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frontend.h"

namespace sim {

// Text lines below the panel: the outputs and a key legend.
inline constexpr int kTuiStatusLines = 2;

// The whole picture for a terminal of `columns` x `rows`, from the home position; a short request
// to enlarge the terminal when the picture does not fit.
std::string tui_render(const FrontendState& state, int columns, int rows);

struct TuiInput {
    enum class Kind { Key, Quit } kind = Kind::Key;
    // One of kFrontendKeys, for Kind::Key.
    std::string_view key;
    // A long press rather than a tap.
    bool hold = false;

    bool operator==(const TuiInput&) const = default;
};

// Arrows, Enter (OK), Backspace and Esc (Back) tap a key; Shift with an arrow, "O" and "B" hold one;
// "o" and "b" tap OK and Back; Ctrl+C quits. Anything else is ignored.
class TuiKeyDecoder {
public:
    // Takes the next byte; returns what it completes.
    std::optional<TuiInput> feed(uint8_t byte);
    // An Esc alone looks like the start of a sequence until input stays quiet: call this then.
    std::optional<TuiInput> quiet();
    // True while a sequence is begun, so the caller knows to wait a little and call quiet().
    bool pending() const { return state_ != State::Ground; }

private:
    enum class State { Ground, Escape, Csi, Ss3 };
    std::optional<TuiInput> ground(uint8_t byte);
    std::optional<TuiInput> csi_final(uint8_t byte);

    State state_ = State::Ground;
    std::string parameters_;
};

} // namespace sim
