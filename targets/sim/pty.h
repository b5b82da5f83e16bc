// A serial line of the board as a pseudo-terminal: the board keeps the master, a terminal opens the
// slave through a symlink. A client holding the slave open is the line's DTR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Line settings of the terminal side, in the form of a CDC line coding.
struct PtyLineCoding {
    uint32_t rate;
    uint8_t stop_bits; // 0: 1 bit, 2: 2 bits
    uint8_t parity; // 0 none, 1 odd, 2 even
    uint8_t data_bits;

    bool operator==(const PtyLineCoding&) const = default;
};

class Pty {
public:
    // Opens a master in raw mode and points `link_path` at its slave; check ok().
    explicit Pty(std::string link_path);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const;
    // The master, non-blocking.
    int fd() const;
    const std::string& slave_path() const;
    // A client has the slave open (the master reports no hang-up).
    bool client_open() const;
    // True when a client closed the slave since the last call, even if one has it open again: a
    // terminal closed and reopened quickly is a new session although the hang-up came and went.
    bool take_client_closed();
    // Readable after a client opened or closed the slave (take_client_closed drains it).
    int watch_fd() const;
    // Writes what the terminal takes now while a client has it open, as a line that nobody reads
    // loses what is sent on it; returns the bytes written.
    size_t send(const uint8_t* data, size_t size) const;
    PtyLineCoding line_coding() const;
    // Removes the link when it still points at this PTY.
    void remove_link() const;

private:
    std::string link_path_;
    std::string slave_path_;
    int fd_ = -1;
    int watch_fd_ = -1; // inotify on the slave: every open and close of it
};

// Removes the links of every open PTY from the data folder (the simulator is ending).
void pty_remove_links();

} // namespace sim
