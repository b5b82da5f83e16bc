// Control socket (DIR/control.sock): one text line per command, one reply line starting with "ok" or
// "err <reason>" (multi-line replies end with a line "end").
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class ControlServer {
public:
    // A handler gets the words after the command name and returns the reply (without line end).
    using Handler = std::function<std::string(const std::vector<std::string>& args)>;

    explicit ControlServer(std::string socket_path);
    ~ControlServer();

    // `usage` is the command's line in the reply to `help` ("card remove|insert|...: what it does").
    void add(const std::string& command, Handler handler, std::string usage = {});
    // Listens on the socket path; false, with the reason in `error`, when it cannot.
    bool start(std::string& error);
    // Stops taking connections and removes the socket file.
    void stop();

    std::string execute(const std::string& line);
    // The reply to `help`: one line per command, in name order.
    std::string help();
    // Runs `action` once the reply of the command being handled has been sent (reset, quit).
    static void defer(std::function<void()> action);

private:
    static void* accept_main(void* self);
    static void* client_main(void* arg);
    void serve(int fd);

    std::string path_;
    int listen_fd_ = -1;
    std::mutex mutex_;
    struct Command {
        Handler handler;
        std::string usage;
    };
    std::map<std::string, Command> commands_;
};

} // namespace sim
