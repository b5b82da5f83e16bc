// korvex-rpc DEVICE COMMAND [ARGS...]: one RPC command against a device's serial command line.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "failure.h"
#include "rpc_client.h"

namespace {

void usage() {
    fprintf(stderr, "usage: korvex-rpc DEVICE COMMAND [ARGS...]\n"
                    "DEVICE: the serial command line, or rpc:PATH for a line that already carries a session\n"
                    "commands:\n");
    for(const Command& command : commands) fprintf(stderr, "  %s\n", command.usage);
}

} // namespace

int main(int argc, char** argv) {
    if(argc < 3) {
        usage();
        return 2;
    }
    const Command* command = nullptr;
    for(const Command& candidate : commands) {
        if(strcmp(candidate.name, argv[2]) == 0) command = &candidate;
    }
    const Arguments args(argv + 3, argv + argc);
    if(!command || args.size() < command->min_args || args.size() > command->max_args) {
        usage();
        return 2;
    }
    try {
        RpcClient client(argv[1]);
        command->run(client, args);
        client.stop();
    } catch(const Failure& failure) {
        fprintf(stderr, "korvex-rpc: %s\n", failure.what());
        return 1;
    }
    return 0;
}
