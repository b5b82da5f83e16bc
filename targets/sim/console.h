// The debug console: what the firmware transmits, shown on the simulator's standard output and kept
// in DIR/console.log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace sim {

class Console {
public:
    Console(const std::string& log_path, bool to_stdout);
    ~Console();

    void write(const uint8_t* data, size_t size);
    // A note from the board itself (not firmware output), on its own line.
    void note(const std::string& text);
    void flush();

private:
    std::mutex mutex_;
    int log_fd_ = -1;
    bool to_stdout_;
};

} // namespace sim
