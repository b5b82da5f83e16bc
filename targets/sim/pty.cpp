// Pseudo-terminal channel: master set-up in raw mode, the symlink, hang-up as the client's presence.
#include "pty.h"

#include <climits>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace sim {

namespace {

// Gives the simulator a serial-like port: the constructor opens a pseudo-terminal master, sets it
// raw and publishes the slave under a symlink. A client's presence is read from the master's
// hang-up state, while an inotify watch on the slave catches closes that polling might miss. The
// client's termios settings are translated into a line coding. Open ports are listed in open_ptys,
// guarded by links_mutex, so that pty_remove_links can delete their symlinks without destroying
// them.
struct Speed {
    speed_t speed;
    uint32_t rate;
};
constexpr Speed kSpeeds[] = {{B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200},
    {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    {B921600, 921600}, {B1000000, 1000000}, {B2000000, 2000000}, {B4000000, 4000000}};

uint32_t rate_of(speed_t speed) {
    for(const Speed& entry : kSpeeds) {
        if(entry.speed == speed) return entry.rate;
    }
    // A speed outside the table is reported as 115200, the rate the port starts with.
    return 115200;
}

uint8_t data_bits_of(tcflag_t cflag) {
    switch(cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

// Links of the PTYs open now, for removal at exit (the board never destroys its PTYs).
std::mutex links_mutex;
std::set<const Pty*> open_ptys;

// Removes the link only while it still points at our slave; another process may have replaced it
// with its own since.
void unlink_if_ours(const std::string& link, const std::string& slave) {
    char target[PATH_MAX];
    const ssize_t size = readlink(link.c_str(), target, sizeof(target) - 1);
    if(size > 0) {
        // readlink does not terminate the string, which is why one byte of the buffer was held
        // back.
        target[size] = 0;
        if(slave == target) unlink(link.c_str());
    }
}

} // namespace

void pty_remove_links() {
    std::lock_guard lock(links_mutex);
    // remove_link must not take links_mutex, since it is held here.
    for(const Pty* pty : open_ptys) pty->remove_link();
}

void Pty::remove_link() const {
    unlink_if_ours(link_path_, slave_path_);
}

Pty::Pty(std::string link_path) : link_path_(std::move(link_path)) {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if(fd_ < 0) return;
    char name[PATH_MAX];
    if(grantpt(fd_) != 0 || unlockpt(fd_) != 0 || ptsname_r(fd_, name, sizeof(name)) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    slave_path_ = name;
    // A fresh master reports no hang-up until a slave has been opened and closed once; do that now,
    // so that the hang-up means "no client" from the start.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if(slave >= 0) close(slave);
    // The watch is added after the open and close above, so that our own close is not taken for a
    // client's.
    watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if(watch_fd_ >= 0) inotify_add_watch(watch_fd_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    // Termios requests on the master act on the slave: start it raw, as a serial port is.
    termios settings;
    if(tcgetattr(fd_, &settings) == 0) {
        cfmakeraw(&settings);
        cfsetspeed(&settings, B115200);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    // symlink fails if the name exists, so a link left by an earlier run has to go first. If
    // linking fails the port still works through slave_path.
    unlink(link_path_.c_str());
    if(symlink(slave_path_.c_str(), link_path_.c_str()) != 0) {
        fprintf(stderr, "korvex-sim: cannot link %s to %s\n", link_path_.c_str(), slave_path_.c_str());
    }
    std::lock_guard lock(links_mutex);
    open_ptys.insert(this);
}

Pty::~Pty() {
    {
        std::lock_guard lock(links_mutex);
        // Leaving the set first keeps pty_remove_links from reaching a half-destroyed object. The
        // link goes before the master is closed, while the slave's name is still ours.
        open_ptys.erase(this);
    }
    remove_link();
    if(watch_fd_ >= 0) close(watch_fd_);
    if(fd_ >= 0) close(fd_);
}

bool Pty::take_client_closed() {
    if(watch_fd_ < 0) return false;
    bool closed = false;
    alignas(inotify_event) char events[4096];
    // Reads until the non-blocking descriptor is empty, so several closes collapse into one true
    // result and the next call reports only newer ones.
    for(ssize_t size; (size = read(watch_fd_, events, sizeof(events))) > 0;) {
        for(ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if(event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) closed = true;
            // Events vary in length: `len` counts the name bytes that follow the fixed header.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return closed;
}

int Pty::watch_fd() const {
    return watch_fd_;
}

bool Pty::ok() const {
    return fd_ >= 0;
}

int Pty::fd() const {
    return fd_;
}

const std::string& Pty::slave_path() const {
    return slave_path_;
}

bool Pty::client_open() const {
    if(fd_ < 0) return false;
    // No events are requested, because poll reports POLLHUP regardless; the zero timeout makes
    // this an instant check.
    pollfd entry{fd_, 0, 0};
    return poll(&entry, 1, 0) >= 0 && !(entry.revents & POLLHUP);
}

size_t Pty::send(const uint8_t* data, size_t size) const {
    if(!client_open()) return 0;
    const ssize_t written = write(fd_, data, size);
    // A short write returns the part accepted, and a full buffer or an error returns 0, so the
    // caller has to deal with the rest.
    return written > 0 ? size_t(written) : 0;
}

PtyLineCoding Pty::line_coding() const {
    termios settings;
    if(tcgetattr(fd_, &settings) != 0) return {115200, 0, 0, 8};
    // Parity is 0 for none, 1 for odd, 2 for even; the stop field is 0 for one stop bit and 2 for
    // two. 9600 baud 7E1 gives 9600, 0, 2, 7.
    const uint8_t parity = (settings.c_cflag & PARENB) ? ((settings.c_cflag & PARODD) ? 1 : 2) : 0;
    return {rate_of(cfgetospeed(&settings)), uint8_t((settings.c_cflag & CSTOPB) ? 2 : 0), parity,
        data_bits_of(settings.c_cflag)};
}

} // namespace sim
