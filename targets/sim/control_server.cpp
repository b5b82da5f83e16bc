// Control socket server: a listening thread and one thread per connected client.
#include "control_server.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

// The action waiting for the current reply to go out. Being per thread, it ties an action to the
// connection whose handler asked for it, so defer must be called on the thread running the
// handler.
thread_local std::function<void()> deferred;

// Carries two values through the single pointer a thread entry takes. accept_main allocates it;
// client_main closes the descriptor and frees it.
struct Client {
    ControlServer* server;
    int fd;
};

// Splits at any run of whitespace, with no quoting, so a path containing a space arrives as two
// words.
std::vector<std::string> split_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for(std::string word; in >> word;) words.push_back(word);
    return words;
}

bool send_all(int fd, const std::string& text) {
    size_t sent = 0;
    while(sent < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if(n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

} // namespace

ControlServer::ControlServer(std::string socket_path) : path_(std::move(socket_path)) {
}

ControlServer::~ControlServer() {
    if(listen_fd_ >= 0) close(listen_fd_);
}

void ControlServer::add(const std::string& command, Handler handler, std::string usage) {
    std::lock_guard lock(mutex_);
    // Adding a name again replaces its earlier handler and usage.
    commands_[command] = {std::move(handler), usage.empty() ? command : std::move(usage)};
}

std::string ControlServer::help() {
    std::lock_guard lock(mutex_);
    std::string reply = "ok";
    reply += "\nhelp: this list";
    for(const auto& [name, command] : commands_) reply += "\n" + command.usage;
    return reply + "\nend";
}

bool ControlServer::start(std::string& error) {
    sockaddr_un address{};
    // Equal length is refused too, because the copy below includes the terminating zero.
    if(path_.size() >= sizeof(address.sun_path)) {
        error = "control socket path " + path_ + " is longer than " + std::to_string(sizeof(address.sun_path) - 1) +
                " bytes; give a shorter --data folder";
        return false;
    }
    // A socket file left by an earlier run would make bind fail.
    unlink(path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    if(listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
       listen(listen_fd_, 8) != 0) {
        error = "cannot listen on " + path_ + ": " + strerror(errno);
        return false;
    }
    pthread_t thread;
    // The detached threads keep a plain pointer to this server, so it must outlive them.
    pthread_create(&thread, nullptr, accept_main, this);
    pthread_detach(thread);
    return true;
}

void ControlServer::stop() {
    if(listen_fd_ < 0) return;
    // Wakes the blocked accept4 with an error, which ends the accept thread. The descriptor stays
    // open until the destructor, so its number is not reused under that thread.
    shutdown(listen_fd_, SHUT_RDWR);
    unlink(path_.c_str());
}

void* ControlServer::accept_main(void* self) {
    auto* server = static_cast<ControlServer*>(self);
    for(;;) {
        const int fd = accept4(server->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) return nullptr;
        pthread_t thread;
        pthread_create(&thread, nullptr, client_main, new Client{server, fd});
        pthread_detach(thread);
    }
}

void* ControlServer::client_main(void* arg) {
    Client* client = static_cast<Client*>(arg);
    client->server->serve(client->fd);
    close(client->fd);
    delete client;
    return nullptr;
}

void ControlServer::serve(int fd) {
    // Kept across reads, since commands can arrive joined or split: "ping\nquit\nre" runs two
    // commands and holds "re" until its line end comes.
    std::string buffer;
    char chunk[512];
    for(;;) {
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if(n <= 0) return;
        buffer.append(chunk, size_t(n));
        size_t end;
        while((end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if(!line.empty() && line.back() == '\r') line.pop_back();
            const bool sent = send_all(fd, execute(line) + "\n");
            if(deferred) {
                // Runs after the reply, even if sending failed. The slot is emptied first, so the
                // action cannot run again after the next command.
                auto action = std::move(deferred);
                deferred = nullptr;
                action();
            }
            if(!sent) return;
        }
        // Complete lines are already removed, so this limits just an unfinished one.
        if(buffer.size() > 4096) return;
    }
}

void ControlServer::defer(std::function<void()> action) {
    deferred = std::move(action);
}

std::string ControlServer::execute(const std::string& line) {
    std::vector<std::string> words = split_words(line);
    if(words.empty()) return "err empty command";
    if(words[0] == "help") return words.size() == 1 ? help() : "err usage: help";
    Handler handler;
    {
        // The lock covers the lookup and copy, not the call: a handler may then use add or help
        // without deadlock. Handlers can therefore run at once on several client threads.
        std::lock_guard lock(mutex_);
        const auto found = commands_.find(words[0]);
        if(found == commands_.end()) return "err unknown command: " + words[0] + " (help lists the commands)";
        handler = found->second.handler;
    }
    // "screen png /tmp/a.png 2" reaches its handler as the three words after "screen".
    words.erase(words.begin());
    return handler(words);
}

} // namespace sim
