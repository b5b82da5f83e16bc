// The terminal view on a pseudo-terminal: it draws, taps keys, quits on Ctrl+C and gives the
// terminal back as it found it. The view runs in a child process whose standard input and output
// are the terminal; the child reports what reached its board over a pipe.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "targets/sim/frontends/tui_view.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
}

// The child: the view over a board that reports its key changes and quit, then the terminal state.
[[noreturn]] void run_view(int terminal, int channel, bool start_raw) {
    setsid();
    ioctl(terminal, TIOCSCTTY, 0);
    dup2(terminal, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    unsetenv("KORVEX_TUI_TERMIOS");
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    if(start_raw) {
        // An earlier run of the view, then the terminal as a reset leaves it: still raw when the
        // re-executed process starts its view.
        std::string error;
        sim::TuiView::start({}, error).reset();
        termios raw = before;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }

    std::mutex mutex;
    std::condition_variable quit_cond;
    bool quit = false;
    sim::FrontendBoard board;
    board.screen = [] {
        sim::ScreenImage image;
        image.width = 128;
        image.height = 64;
        image.pixels.assign(128 * 64, 0);
        image.pixels[0] = 1;
        return image;
    };
    board.outputs = [] { return sim::FrontendOutputs{}; };
    board.key = [channel](const std::string& key, bool pressed) {
        report(channel, (pressed ? "down " : "up ") + key);
        return true;
    };
    board.quit = [&] {
        std::lock_guard lock(mutex);
        quit = true;
        quit_cond.notify_all();
    };
    std::string error;
    auto view = sim::TuiView::start(board, error);
    if(!view) {
        report(channel, "failed " + error);
        _exit(1);
    }
    termios during{};
    tcgetattr(STDIN_FILENO, &during);
    report(channel, std::string("raw ") + ((during.c_lflag & (ECHO | ICANON)) ? "no" : "yes"));
    {
        std::unique_lock lock(mutex);
        quit_cond.wait_for(lock, std::chrono::seconds(20), [&] { return quit; });
    }
    report(channel, "quit");
    view.reset();
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    const bool same = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                      after.c_oflag == before.c_oflag && memcmp(after.c_cc, before.c_cc, sizeof(after.c_cc)) == 0;
    report(channel, std::string("restored ") + (same ? "yes" : "no"));
    _exit(0);
}

// The parent's side: the terminal's other end and the child's reports.
class TerminalSession {
public:
    explicit TerminalSession(bool start_raw) {
        winsize size{};
        size.ws_col = 140;
        size.ws_row = 40;
        int terminal = -1;
        int channel[2];
        if(openpty(&master_, &terminal, nullptr, nullptr, &size) != 0 || pipe(channel) != 0) return;
        child_ = fork();
        if(child_ == 0) {
            close(master_);
            close(channel[0]);
            run_view(terminal, channel[1], start_raw);
        }
        close(terminal);
        close(channel[1]);
        reports_ = channel[0];
    }
    ~TerminalSession() {
        if(child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(master_);
        close(reports_);
    }

    void type(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

    // The next report line, reading the terminal's output meanwhile (so the view never blocks on
    // a full terminal); empty after 10 s without one.
    std::string next_report() {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while(true) {
            const size_t end = pending_.find('\n');
            if(end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if(left <= 0) return "";
            pollfd fds[2] = {{master_, POLLIN, 0}, {reports_, POLLIN, 0}};
            if(poll(fds, 2, int(left)) <= 0) continue;
            char chunk[4096];
            if(fds[0].revents & POLLIN) {
                const ssize_t got = read(master_, chunk, sizeof(chunk));
                if(got > 0) screen_.append(chunk, size_t(got));
            }
            if(fds[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t got = read(reports_, chunk, sizeof(chunk));
                if(got <= 0) return "";
                pending_.append(chunk, size_t(got));
            }
        }
    }
    const std::string& screen() const { return screen_; }
    int exit_status() {
        int status = -1;
        waitpid(child_, &status, 0);
        child_ = -1;
        return status;
    }

private:
    int master_ = -1;
    int reports_ = -1;
    pid_t child_ = -1;
    std::string pending_;
    std::string screen_;
};

TEST(TuiView, DrawsTapsKeysQuitsAndRestoresTheTerminal) {
    TerminalSession session(false);
    ASSERT_EQ(session.next_report(), "raw yes");
    session.type("\x1b[B");
    EXPECT_EQ(session.next_report(), "down down");
    EXPECT_EQ(session.next_report(), "up down");
    session.type("\r");
    EXPECT_EQ(session.next_report(), "down ok");
    EXPECT_EQ(session.next_report(), "up ok");
    session.type("\x03");
    EXPECT_EQ(session.next_report(), "quit");
    EXPECT_EQ(session.next_report(), "restored yes");
    EXPECT_EQ(session.exit_status(), 0);
    // The dark top-left pixel and the legend were drawn.
    EXPECT_NE(session.screen().find("\u2580"), std::string::npos);
    EXPECT_NE(session.screen().find("Ctrl+C = quit"), std::string::npos);
}

TEST(TuiView, AfterAResetGivesBackTheSettingsFromBeforeTheFirstStart) {
    TerminalSession session(true);
    ASSERT_EQ(session.next_report(), "raw yes");
    session.type("\x03");
    EXPECT_EQ(session.next_report(), "quit");
    EXPECT_EQ(session.next_report(), "restored yes");
    EXPECT_EQ(session.exit_status(), 0);
}

} // namespace
