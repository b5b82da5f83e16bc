// The korvex-rpc commands: each runs one operation over a started session.
#pragma once

#include <string>
#include <vector>

class RpcClient;

using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    const char* usage;
    void (*run)(RpcClient& client, const Arguments& args);
    // Accepted argument counts.
    size_t min_args;
    size_t max_args;
};

extern const std::vector<Command> commands;
