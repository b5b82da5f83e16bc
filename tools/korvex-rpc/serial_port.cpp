// A serial device opened raw: whole writes and bounded reads, through poll().
#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"

namespace {

// Opens a serial device non-blocking and raw, and leaves the waiting to poll(). Both transfer
// loops wait for readiness, try the call once and go round again on EINTR or EAGAIN, so timeout_ms
// bounds each wait and not the whole call. A transfer that cannot go on ends in a Failure.
std::string system_error(const std::string& what) {
    return what + ": " + strerror(errno);
}

struct Speed {
    uint32_t baud;
    speed_t speed;
};
constexpr Speed kSpeeds[] = {{9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};

} // namespace

SerialPort::SerialPort(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if(fd_ < 0) throw Failure(system_error("cannot open " + path));
    termios tio{};
    // A descriptor without terminal attributes is used as it is.
    if(tcgetattr(fd_, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        if(tcsetattr(fd_, TCSANOW, &tio) != 0) {
            // A constructor that throws gets no destructor call, so the descriptor is closed here.
            close(fd_);
            throw Failure(system_error("cannot set " + path + " raw"));
        }
    }
}

SerialPort::~SerialPort() {
    close(fd_);
}

void SerialPort::write_all(const void* data, size_t size, int timeout_ms) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while(size > 0) {
        pollfd ready = {fd_, POLLOUT, 0};
        const int polled = poll(&ready, 1, timeout_ms);
        if(polled < 0 && errno == EINTR) continue;
        if(polled <= 0) throw Failure("the device does not take data");
        if(ready.revents & (POLLERR | POLLHUP | POLLNVAL)) throw Failure("the device went away");
        const ssize_t written = write(fd_, bytes, size);
        if(written < 0) {
            if(errno == EAGAIN || errno == EINTR) continue;
            throw Failure(system_error("write"));
        }
        // A write may take only a part: of 100 bytes with 60 taken, the next pass sends the other
        // 40.
        bytes += written;
        size -= size_t(written);
    }
}

size_t SerialPort::read_some(void* buffer, size_t size, int timeout_ms) {
    for(;;) {
        pollfd ready = {fd_, POLLIN, 0};
        const int polled = poll(&ready, 1, timeout_ms);
        if(polled < 0 && errno == EINTR) continue;
        if(polled < 0) throw Failure(system_error("poll"));
        if(polled == 0) return 0;
        const ssize_t got = read(fd_, buffer, size);
        // Zero bytes from a ready descriptor mean end of file, which must not look like the 0 of a
        // timeout.
        if(got > 0) return size_t(got);
        if(got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        throw Failure("the device went away");
    }
}

void SerialPort::set_rate(uint32_t baud) {
    const Speed* found = nullptr;
    for(const Speed& entry : kSpeeds) {
        if(entry.baud == baud) found = &entry;
    }
    if(!found) throw Failure("unsupported rate " + std::to_string(baud));
    termios tio{};
    if(tcgetattr(fd_, &tio) != 0 || cfsetspeed(&tio, found->speed) != 0 || tcsetattr(fd_, TCSANOW, &tio) != 0) {
        throw Failure(system_error("cannot set the rate"));
    }
}
