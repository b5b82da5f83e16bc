// Link socket of the radio: one central at a time; a later one waits until the first detaches. Frames are read on the link thread and handed to the model; the model sends its frames
// from whichever thread it runs on.
#include "radio_link.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "radio_model.h"

namespace sim {

namespace {

// Carries frames between one central on a Unix stream socket and the radio model. radio_link_start
// binds the socket and starts a detached thread that accepts a connection, serves it to its end
// and only then accepts the next. Each frame is a little-endian 16-bit length, a type byte and the
// payload. The callback given to the model may run on another thread, so it shares a mutex and an
// alive flag with serve, which clears the flag before closing the descriptor.
struct LinkServer {
    std::string path;
    RadioModel* model;
    int listen_fd = -1;
};

bool write_all(int fd, const uint8_t* data, size_t size) {
    while(size) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if(sent < 0 && errno == EINTR) continue;
        if(sent <= 0) return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

void serve(LinkServer& server, int fd) {
    auto send_mutex = std::make_shared<std::mutex>();
    auto alive = std::make_shared<bool>(true);
    server.model->central_attached([fd, send_mutex, alive](uint8_t type, const std::vector<uint8_t>& payload) {
        std::lock_guard lock(*send_mutex);
        // After serve closes fd the number may be reused, so a late frame must not be written.
        if(!*alive) return;
        // The length counts the type byte but not itself: 5 payload bytes give 06 00, the type,
        // then the payload.
        const size_t length = payload.size() + 1;
        std::vector<uint8_t> frame{uint8_t(length), uint8_t(length >> 8), type};
        frame.insert(frame.end(), payload.begin(), payload.end());
        if(!write_all(fd, frame.data(), frame.size())) *alive = false;
    });
    std::vector<uint8_t> input;
    uint8_t buffer[4096];
    while(true) {
        pollfd watch{fd, POLLIN, 0};
        // The timeout lets tick run about once a second on a silent link.
        const int ready = poll(&watch, 1, 1000);
        server.model->tick();
        if(ready <= 0) continue;
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if(got <= 0) break;
        input.insert(input.end(), buffer, buffer + got);
        bool broken = false;
        while(input.size() >= 3) {
            const size_t length = size_t(input[0] | input[1] << 8);
            // With a bad length the start of the next frame is unknown, so the link is dropped.
            if(length == 0 || length > kLinkPayloadMax + 1) {
                broken = true;
                break;
            }
            if(input.size() < 2 + length) break;
            const uint8_t type = input[2];
            const std::vector<uint8_t> payload(input.begin() + 3, input.begin() + 2 + long(length));
            input.erase(input.begin(), input.begin() + 2 + long(length));
            server.model->central_frame(type, payload);
        }
        if(broken) break;
    }
    // Called before send_mutex is taken, as a frame sent from within it would lock the same mutex.
    server.model->central_detached();
    std::lock_guard lock(*send_mutex);
    *alive = false;
    close(fd);
}

void* accept_main(void* arg) {
    LinkServer& server = *static_cast<LinkServer*>(arg);
    while(true) {
        const int fd = accept(server.listen_fd, nullptr, nullptr);
        if(fd < 0) {
            if(errno == EINTR || errno == ECONNABORTED) continue;
            return nullptr;
        }
        serve(server, fd);
    }
}

} // namespace

void radio_link_start(const std::string& path, RadioModel& model) {
    auto* server = new LinkServer{path, &model};
    // A socket file left by an earlier run would make bind fail.
    unlink(path.c_str());
    server->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if(path.size() >= sizeof(address.sun_path)) return;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if(bind(server->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
    // One central at a time: later ones wait in the backlog until the first detaches.
    listen(server->listen_fd, 4);
    pthread_t thread;
    pthread_create(&thread, nullptr, accept_main, server);
    pthread_detach(thread);
}

} // namespace sim
