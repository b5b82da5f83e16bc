// Test terminal: a shell on one end of a pipe, typed into and read from the other end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/toolbox/cli/cli_registry.h"
#include "lib/toolbox/cli/pipe.h"
#include "lib/toolbox/cli/shell/cli_shell.h"

// Runs on a firmware thread. The constructor starts the shell and reads its first prompt.
class ShellTerminal {
public:
    static constexpr const char* kPrompt = "\r\n>: ";

    explicit ShellTerminal(CliRegistry* registry, CliShellMotd motd = nullptr, void* motd_context = nullptr);
    ~ShellTerminal();
    ShellTerminal(const ShellTerminal&) = delete;
    ShellTerminal& operator=(const ShellTerminal&) = delete;

    // What the shell printed before its first prompt.
    const std::string& greeting() const {
        return greeting_;
    }

    // Types `bytes` only as fast as the pipe takes them, keeping what the shell prints meanwhile,
    // so that neither side stalls on a full pipe.
    void type(std::string_view bytes);

    // What the shell printed until the output ends with `suffix`, or until `timeout_ms` passed.
    std::string read_until(std::string_view suffix, uint32_t timeout_ms = 5000);

    // Types `bytes`, then Ctrl+C, and returns what came before the Ctrl+C echo and fresh prompt.
    std::string edit(std::string_view bytes);

    // Runs a command line and returns its output between the line's CR LF and the next prompt.
    std::string run(std::string_view command_line);

    // Closes the terminal end, as a host that goes away.
    void hang_up();

    // Waits for the shell thread to end.
    void join();

private:
    // Moves what the shell has printed so far into `backlog_`; false when there was nothing.
    bool drain();

    PipeSide* terminal_;
    PipeSide* shell_side_;
    CliShell* shell_;
    // Printed by the shell and not yet handed out by read_until.
    std::string backlog_;
    std::string greeting_;
    bool joined_ = false;
};
