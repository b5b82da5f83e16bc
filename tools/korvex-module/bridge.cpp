// Bridge: one loop over the device's line and the link's pseudo-terminal.
//
// The link shows a prompt ">: " to each client that opens it and echoes what it types. The line
// "start_rpc_session" starts RPC on the device (Control start RPC); from then on the client's bytes
// go to the device's session in Data frames and the session's replies come back, until the client
// closes the link, which stops RPC (Control stop RPC). Between clients the module keeps the device's
// session alive with heartbeats. A session the device drops is connected again, and RPC restarted
// when a client was using it (its request in flight is lost).
#include "bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr char kPrompt[] = "\r\n>: ";
constexpr char kStartCommand[] = "start_rpc_session";
// The client's bytes are read only while fewer than this wait for the device.
constexpr size_t kBacklogMax = 4096;
constexpr size_t kLineMax = 256;
constexpr auto kRetryPause = std::chrono::milliseconds(500);

volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) {
    stop_requested = 1;
}

// The link's pseudo-terminal; the client's presence is the master seeing no hang-up.
class Link {
public:
    explicit Link(const std::string& path) : path_(path) {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[PATH_MAX];
        if(fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0 || ptsname_r(fd_, name, sizeof(name)) != 0) {
            throw Failure("cannot make a pseudo-terminal");
        }
        // Until a slave has been opened once the master reports no hang-up.
        const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if(slave >= 0) close(slave);
        termios tio{};
        if(tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
        }
        unlink(path.c_str());
        if(symlink(name, path.c_str()) != 0) throw Failure("cannot link " + path);
    }
    ~Link() {
        unlink(path_.c_str());
        close(fd_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int fd() const {
        return fd_;
    }
    bool client_open() const {
        pollfd entry = {fd_, 0, 0};
        return poll(&entry, 1, 0) >= 0 && !(entry.revents & POLLHUP);
    }
    std::vector<uint8_t> read_some(size_t most) {
        std::vector<uint8_t> bytes(most);
        const ssize_t got = read(fd_, bytes.data(), most);
        bytes.resize(got > 0 ? size_t(got) : 0);
        return bytes;
    }
    // Queues bytes for the client; they go out as it reads.
    void write(const uint8_t* data, size_t size) {
        pending_.insert(pending_.end(), data, data + size);
        flush();
    }
    void write(const std::string& text) {
        write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    void flush() {
        while(!pending_.empty()) {
            const ssize_t written = ::write(fd_, pending_.data(), pending_.size());
            if(written <= 0) return;
            pending_.erase(pending_.begin(), pending_.begin() + written);
        }
    }
    bool has_pending() const {
        return !pending_.empty();
    }
    void forget_pending() {
        pending_.clear();
    }

private:
    std::string path_;
    int fd_ = -1;
    std::vector<uint8_t> pending_;
};

enum class ClientState { Absent, Prompt, Tunnel };

class Bridge {
public:
    Bridge(SerialPort& port, uint32_t baud, const std::string& link) : port_(port), baud_(baud), link_(link), session_(port) {
    }

    void run() {
        connect();
        while(!stop_requested) {
            try {
                step();
            } catch(const LinkLost& lost) {
                fprintf(stderr, "korvex-module: %s; connecting again\n", lost.what());
                reconnect();
            }
        }
        if(session_.connected() && session_.rpc_active()) {
            try {
                session_.stop_rpc();
            } catch(const Failure&) {
                // The device ends the session by itself once the module falls silent.
            }
        }
    }

private:
    void connect() {
        session_.connect(baud_);
        if(client_ == ClientState::Tunnel) session_.start_rpc();
    }

    // A device that was reset or is busy may take a while to greet again.
    void reconnect() {
        while(!stop_requested) {
            try {
                connect();
                return;
            } catch(const Failure& failure) {
                fprintf(stderr, "korvex-module: %s; trying again\n", failure.what());
                std::this_thread::sleep_for(kRetryPause);
            }
        }
    }

    void step() {
        const bool open = link_.client_open();
        if(!open && client_ != ClientState::Absent) client_left();
        if(open && client_ == ClientState::Absent) {
            client_ = ClientState::Prompt;
            line_.clear();
            link_.write(kPrompt);
        }
        std::vector<pollfd> fds = {{port_.fd(), POLLIN, 0}};
        if(open) {
            short events = link_.has_pending() ? POLLOUT : 0;
            if(session_.rpc_backlog() < kBacklogMax) events |= POLLIN;
            fds.push_back({link_.fd(), events, 0});
        }
        poll(fds.data(), fds.size(), ModuleSession::kServicePeriodMs);
        session_.service();
        if(open) {
            link_.flush();
            if(fds[1].revents & POLLIN) client_input(link_.read_some(kBacklogMax));
            const std::vector<uint8_t> replies = session_.take_rpc();
            if(client_ == ClientState::Tunnel && !replies.empty()) link_.write(replies.data(), replies.size());
        } else {
            session_.take_rpc();
        }
    }

    void client_left() {
        if(client_ == ClientState::Tunnel) session_.stop_rpc();
        link_.forget_pending();
        client_ = ClientState::Absent;
    }

    void client_input(const std::vector<uint8_t>& bytes) {
        for(size_t i = 0; i < bytes.size(); i++) {
            if(client_ == ClientState::Tunnel) {
                session_.send_rpc(bytes.data() + i, bytes.size() - i);
                return;
            }
            const uint8_t byte = bytes[i];
            if(byte != '\r' && byte != '\n') {
                if(line_.size() < kLineMax) line_ += char(byte);
                link_.write(&byte, 1);
                continue;
            }
            if(line_ == kStartCommand) {
                link_.write("\r\n");
                session_.start_rpc();
                client_ = ClientState::Tunnel;
                continue;
            }
            if(!line_.empty()) link_.write("\r\nonly " + std::string(kStartCommand) + " is known here");
            line_.clear();
            link_.write(kPrompt);
        }
    }

    SerialPort& port_;
    uint32_t baud_;
    Link link_;
    ModuleSession session_;
    ClientState client_ = ClientState::Absent;
    std::string line_;
};

} // namespace

void bridge_run(SerialPort& port, uint32_t baud, const std::string& link) {
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Bridge bridge(port, baud, link);
    bridge.run();
}
