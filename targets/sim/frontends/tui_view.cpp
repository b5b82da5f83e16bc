// The terminal view: one thread redraws the board when it changes, one reads keys in raw mode.
// A terminal reports no key releases, so a key byte taps its key (held kTapTime) or holds it for
// kHoldTime; the auto-repeat of a key held on the keyboard keeps extending that, so a long press on
// the keyboard is a long press on the board too.
#include "tui_view.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tui_screen.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTapTime = std::chrono::milliseconds(80);
// Past the 300 ms of a long press, with one repeat.
constexpr auto kHoldTime = std::chrono::milliseconds(500);
// How long input must stay quiet after an Esc for it to count as the Esc key.
constexpr auto kEscapeWait = std::chrono::milliseconds(30);
// Shortest time between two pictures (30 per second); also how often a resize is looked for.
constexpr auto kFrameGap = std::chrono::milliseconds(33);
constexpr auto kResizeCheck = std::chrono::milliseconds(250);
// The terminal settings as found, kept across a reset: the process re-executes itself with the
// terminal still in raw mode, and must give back the settings from before the first start.
constexpr const char* kSavedSettingsVariable = "KORVEX_TUI_TERMIOS";

void write_all(const std::string& text) {
    size_t done = 0;
    while(done < text.size()) {
        const ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if(written < 0 && errno == EINTR) continue;
        if(written <= 0) return;
        done += size_t(written);
    }
}

std::string to_hex(const void* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for(size_t i = 0; i < size; i++) {
        const uint8_t byte = static_cast<const uint8_t*>(data)[i];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool from_hex(const char* text, void* data, size_t size) {
    if(!text || strlen(text) != size * 2) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for(size_t i = 0; i < size; i++) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if(high < 0 || low < 0) return false;
        static_cast<uint8_t*>(data)[i] = uint8_t(high << 4 | low);
    }
    return true;
}

// Settings from before the first start, or the current ones (then remembered for a reset).
bool original_settings(termios& settings) {
    if(from_hex(getenv(kSavedSettingsVariable), &settings, sizeof(settings))) return true;
    if(tcgetattr(STDIN_FILENO, &settings) != 0) return false;
    setenv(kSavedSettingsVariable, to_hex(&settings, sizeof(settings)).c_str(), 1);
    return true;
}

} // namespace

TuiView::TuiView(FrontendBoard board) : board_(std::move(board)) {}

std::unique_ptr<TuiView> TuiView::start(FrontendBoard board, std::string& error) {
    if(!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "terminal view: standard input and output must be a terminal";
        return nullptr;
    }
    std::unique_ptr<TuiView> view(new TuiView(std::move(board)));
    if(!original_settings(view->saved_) || pipe2(view->wake_, O_CLOEXEC) != 0) {
        error = std::string("terminal view: ") + strerror(errno);
        return nullptr;
    }
    termios raw = view->saved_;
    cfmakeraw(&raw);
    // Output keeps its newline translation: the firmware's console may share the terminal.
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if(tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        error = std::string("terminal view: ") + strerror(errno);
        return nullptr;
    }
    // Alternate screen, cursor hidden.
    write_all("\x1b[?1049h\x1b[?25l\x1b[2J");
    view->drawer_ = std::thread(&TuiView::draw_main, view.get());
    view->reader_ = std::thread(&TuiView::input_main, view.get());
    return view;
}

TuiView::~TuiView() {
    stopping_ = true;
    if(wake_[1] >= 0) {
        const char byte = 0;
        (void)!write(wake_[1], &byte, 1);
    }
    frontend_changed();
    if(reader_.joinable()) reader_.join();
    if(drawer_.joinable()) drawer_.join();
    if(wake_[0] >= 0) {
        write_all("\x1b[0m\x1b[?25h\x1b[?1049l");
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        close(wake_[0]);
        close(wake_[1]);
    }
}

void TuiView::draw_main() {
    std::string shown;
    while(!stopping_) {
        const uint64_t seen = frontend_generation();
        winsize size{};
        if(ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) size = {};
        std::string text = tui_render(frontend_snapshot(board_), size.ws_col, size.ws_row);
        if(text != shown) {
            write_all(text);
            shown = std::move(text);
        }
        frontend_wait_change(seen, kResizeCheck);
        std::this_thread::sleep_for(kFrameGap);
    }
}

void TuiView::input_main() {
    TuiKeyDecoder decoder;
    // Per key of kFrontendKeys: when the board's key is to be released, while it is held.
    std::array<std::optional<Clock::time_point>, kFrontendKeys.size()> release_at{};
    auto press = [&](const TuiInput& input) {
        for(size_t i = 0; i < kFrontendKeys.size(); i++) {
            if(kFrontendKeys[i] != input.key) continue;
            const Clock::time_point until = Clock::now() + (input.hold ? kHoldTime : kTapTime);
            if(!release_at[i]) {
                if(!board_.key(std::string(input.key), true)) return;
                release_at[i] = until;
            } else if(until > *release_at[i]) {
                release_at[i] = until;
            }
        }
    };
    auto act = [&](const std::optional<TuiInput>& input) {
        if(!input) return;
        if(input->kind == TuiInput::Kind::Quit) {
            if(board_.quit) board_.quit();
            return;
        }
        if(board_.key) press(*input);
    };

    Clock::time_point last_byte{};
    while(!stopping_) {
        const Clock::time_point now = Clock::now();
        if(decoder.pending() && now - last_byte >= kEscapeWait) act(decoder.quiet());
        Clock::time_point wake = now + std::chrono::seconds(1);
        for(size_t i = 0; i < kFrontendKeys.size(); i++) {
            if(!release_at[i]) continue;
            if(*release_at[i] <= now) {
                board_.key(std::string(kFrontendKeys[i]), false);
                release_at[i].reset();
            } else if(*release_at[i] < wake) {
                wake = *release_at[i];
            }
        }
        if(decoder.pending() && last_byte + kEscapeWait < wake) wake = last_byte + kEscapeWait;
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const auto timeout = std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
        const int ready = poll(fds, 2, int(timeout));
        if(ready < 0 && errno != EINTR) break;
        if(ready <= 0) continue;
        if(fds[1].revents) break;
        if(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        std::array<uint8_t, 64> bytes;
        const ssize_t got = read(STDIN_FILENO, bytes.data(), bytes.size());
        if(got <= 0) {
            if(got < 0 && errno == EINTR) continue;
            break;
        }
        last_byte = Clock::now();
        for(ssize_t i = 0; i < got; i++) act(decoder.feed(bytes[size_t(i)]));
    }
    for(size_t i = 0; i < kFrontendKeys.size(); i++) {
        if(release_at[i]) board_.key(std::string(kFrontendKeys[i]), false);
    }
}

} // namespace sim
