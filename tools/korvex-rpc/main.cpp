// korvex-rpc [OPTION]... DEVICE COMMAND [ARGS...]: one RPC command against a device's serial command
// line. Exit status: 0 done, 1 the device or the host failed the command, 2 the command line is wrong.
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

#include "commands.h"
#include "failure.h"
#include "progress.h"
#include "rpc_client.h"

namespace {

// Turns one command line into one RPC command and an exit status. main reads the options, looks
// the command up in the commands table and checks its argument count, all before a device is
// opened. It then starts a session, runs the command on it and stops the session. Errors travel up
// as exceptions, and main maps their type to the exit status.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void print_help() {
    printf("usage: korvex-rpc [OPTION]... DEVICE COMMAND [ARGS...]\n"
           "Runs one command over RPC on a Korvex device's serial command line (DEVICE: e.g. the\n"
           "simulator's DIR/usb0, or /dev/ttyACM0; rpc:PATH for a line that already carries a session,\n"
           "such as a BLE bridge).\n"
           "\n"
           "  -q, --quiet      no progress line\n"
           "      --progress   a progress line even when standard error is not a terminal\n"
           "  -h, --help       show this help and exit\n"
           "\n"
           "commands:\n");
    for(const Command& command : commands) printf("  %s\n", command.usage);
    printf("\nExit status: 0 done, 1 the device (or this host) failed the command, 2 wrong command line.\n"
           "Errors go to standard error as PATH: what went wrong (the device's status).\n");
}

int usage_error(const std::string& message) {
    fprintf(stderr, "korvex-rpc: %s\nTry 'korvex-rpc --help' for more information.\n", message.c_str());
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    // 256 lies above every char value, so the long-only option cannot collide with a short
    // option's letter.
    enum { kProgress = 256 };
    static const option kOptions[] = {{"quiet", no_argument, nullptr, 'q'},
        {"progress", no_argument, nullptr, kProgress}, {"help", no_argument, nullptr, 'h'}, {}};
    // Silences getopt's own message, since usage_error prints one in this program's form.
    opterr = 0;
    // "+": options end at the first argument that is none, so a command's own (rm -r) stay its own.
    for(int option; (option = getopt_long(argc, argv, "+qh", kOptions, nullptr)) != -1;) {
        switch(option) {
        case 'q':
            progress_mode = ProgressMode::Never;
            break;
        case kProgress:
            progress_mode = ProgressMode::Always;
            break;
        case 'h':
            print_help();
            return kExitOk;
        default:
            return usage_error(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // optind now indexes the first operand: none left means no DEVICE, exactly one means the
    // COMMAND is lacking.
    if(argc - optind < 2) return usage_error(argc - optind < 1 ? "no DEVICE given" : "no COMMAND given");
    const std::string device = argv[optind];
    const std::string name = argv[optind + 1];
    const Command* command = nullptr;
    for(const Command& candidate : commands) {
        if(name == candidate.name) command = &candidate;
    }
    if(!command) return usage_error("unknown command " + name);
    const Arguments args(argv + optind + 2, argv + argc);
    // Checked before the client exists, so a wrong count never opens the device. The run functions
    // may rely on at least min_args entries.
    if(args.size() < command->min_args || args.size() > command->max_args) {
        return usage_error(std::string("usage: ") + command->usage);
    }
    try {
        RpcClient client(device);
        command->run(client, args);
        // Stopping here lets a failed stop reach the handlers below and give exit status 1; the
        // destructor would swallow it.
        client.stop();
    } catch(const UsageError& error) {
        // UsageError derives from Failure, so its handler must come first or wrong usage would end
        // with status 1.
        return usage_error(error.what());
    } catch(const Failure& failure) {
        fprintf(stderr, "korvex-rpc: %s\n", failure.what());
        return kExitFailed;
    }
    return kExitOk;
}
