// Console output goes unbuffered to both sinks, so a crash report is complete in either.
#include "console.h"

#include <fcntl.h>
#include <unistd.h>

namespace sim {

namespace {
// Sends console bytes to an append-only log file and, if asked, to standard output too.
// Console::write holds the mutex across both sinks, so chunks from several threads stay whole and
// in the same order in each. If the log cannot be opened, its descriptor stays negative and later
// calls skip it.
void write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while(size) {
        const ssize_t n = ::write(fd, bytes, size);
        if(n <= 0) return;
        bytes += n;
        size -= size_t(n);
    }
}
} // namespace

Console::Console(const std::string& log_path, bool to_stdout) : to_stdout_(to_stdout) {
    log_fd_ = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

Console::~Console() {
    if(log_fd_ >= 0) close(log_fd_);
}

void Console::write(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    if(to_stdout_) write_all(STDOUT_FILENO, data, size);
    if(log_fd_ >= 0) write_all(log_fd_, data, size);
}

void Console::note(const std::string& text) {
    const std::string line = "\r\n[korvex-sim] " + text + "\r\n";
    // write() takes the mutex, which is not recursive, so it must not be held here.
    write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

void Console::flush() {
    std::lock_guard lock(mutex_);
    if(log_fd_ >= 0) fdatasync(log_fd_);
}

} // namespace sim
