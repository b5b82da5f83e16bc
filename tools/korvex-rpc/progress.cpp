// Progress line: redrawn at most ten times a second, with "\r" only on a terminal (a log gets whole
// lines, one per second at most).
#include "progress.h"

#include <cinttypes>
#include <cstdio>
#include <unistd.h>

// Measures a transfer from construction and reports it on standard error. The caller passes
// running totals to advance, which draws when enough time has passed, and the destructor draws the
// final state and ends the line. Whether anything is shown is decided once, in the constructor, so
// progress_mode must be set before a Progress is created.
ProgressMode progress_mode = ProgressMode::Auto;

namespace {

// Transfers smaller than this finish before a line would be worth reading.
constexpr uint64_t kSmallTransfer = 64 * 1024;

std::string size_text(double bytes) {
    char text[32];
    if(bytes >= 1024.0 * 1024.0) {
        snprintf(text, sizeof(text), "%.1f MiB", bytes / (1024.0 * 1024.0));
    } else {
        snprintf(text, sizeof(text), "%.1f KiB", bytes / 1024.0);
    }
    return text;
}

} // namespace

Progress::Progress(const char* verb, const std::string& name, uint64_t total)
    : verb_(verb), name_(name), total_(total), start_(std::chrono::steady_clock::now()) {
    enabled_ = progress_mode == ProgressMode::Always ||
               (progress_mode == ProgressMode::Auto && isatty(STDERR_FILENO) && total >= kSmallTransfer);
}

Progress::~Progress() {
    if(!enabled_) return;
    // drawn_ starts at UINT64_MAX, a count no real transfer has, so an enabled transfer of zero
    // bytes still gets its one line.
    if(done_ >= total_ && drawn_ != done_) draw();
    // shown_ is set only for a terminal, where the line was left open; elsewhere draw has written
    // the newline itself.
    if(shown_) fputc('\n', stderr);
}

void Progress::advance(uint64_t done) {
    done_ = done;
    if(!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    const auto gap = isatty(STDERR_FILENO) ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    if(shown_ && now - last_draw_ < gap) return;
    last_draw_ = now;
    draw();
}

void Progress::draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? double(done_) / seconds : 0;
    // An empty transfer counts as complete, which also avoids dividing by zero.
    const uint64_t percent = total_ ? done_ * 100 / total_ : 100;
    std::string eta = "--";
    if(rate > 0 && done_ < total_) {
        // Rounds to whole seconds: 90600 bytes left at 1000 bytes/s is 90.6 s, taken as 91 and
        // shown as 1:31.
        const uint64_t left = uint64_t(double(total_ - done_) / rate + 0.5);
        char text[32];
        snprintf(text, sizeof(text), "%" PRIu64 ":%02" PRIu64, left / 60, left % 60);
        eta = text;
    } else if(done_ >= total_) {
        eta = "0:00";
    }
    const bool terminal = isatty(STDERR_FILENO);
    drawn_ = done_;
    // The escape sequence clears to the end of the line, so a shorter text leaves no remains of a
    // longer one before it.
    fprintf(stderr, "%s%s %s: %" PRIu64 "/%" PRIu64 " bytes (%3" PRIu64 "%%) %s/s, %s left%s", terminal ? "\r" : "",
        verb_, name_.c_str(), done_, total_, percent, size_text(rate).c_str(), eta.c_str(), terminal ? "\033[K" : "\n");
    fflush(stderr);
    shown_ = terminal;
}
