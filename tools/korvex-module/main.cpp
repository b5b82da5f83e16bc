// korvex-module PORT [--baud RATE] COMMAND: an expansion module on a serial line, from the module's
// side of the protocol (see --help).
#include <getopt.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge.h"
#include "module_session.h"

namespace {

constexpr const char* kHelp =
    "usage: korvex-module PORT [--baud RATE] COMMAND\n"
    "\n"
    "An expansion module on the serial line PORT (a serial adapter on the device's header, or a\n"
    "simulator's DIR/usart or DIR/lpuart). It pulls the line low until the device greets, agrees on\n"
    "RATE (default 115200; the greeting is at 9600) and keeps the session alive with heartbeats.\n"
    "\n"
    "commands:\n"
    "  otg on|off    switch the device's 5 V output and end\n"
    "  bridge LINK   serve a pseudo-terminal at LINK for host programs until interrupted: it\n"
    "                answers like the device's command line, and \"start_rpc_session\" there\n"
    "                starts an RPC session over the expansion port, so that\n"
    "                    korvex-rpc LINK ping\n"
    "                works as over USB. Closing LINK stops the RPC session; the next client\n"
    "                starts a new one.\n"
    "\n"
    "On a simulator's line (a control.sock beside PORT) the board is told to take the module's\n"
    "rate from the terminal settings the module makes (uart peer LINE tty), as a real line does.\n";

void usage_error() {
    fputs(kHelp, stderr);
    exit(2);
}

// One command on the simulator's control socket beside `port`, when there is one.
void tell_simulator(const std::string& port, const std::string& command) {
    const size_t slash = port.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : port.substr(0, slash);
    const std::string socket_path = dir + "/control.sock";
    if(access(socket_path.c_str(), F_OK) != 0) return;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if(socket_path.size() >= sizeof(address.sun_path)) return;
    strcpy(address.sun_path, socket_path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return;
    if(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string line = command + "\n";
        if(write(fd, line.data(), line.size()) == ssize_t(line.size())) {
            char reply[256];
            [[maybe_unused]] const ssize_t got = read(fd, reply, sizeof(reply));
        }
    }
    close(fd);
}

std::string line_name(const std::string& port) {
    const size_t slash = port.rfind('/');
    return slash == std::string::npos ? port : port.substr(slash + 1);
}

} // namespace

int main(int argc, char** argv) {
    uint32_t baud = 115200;
    static const option kOptions[] = {{"baud", required_argument, nullptr, 'b'}, {"help", no_argument, nullptr, 'h'}, {}};
    for(int option; (option = getopt_long(argc, argv, "b:h", kOptions, nullptr)) != -1;) {
        if(option == 'h') {
            fputs(kHelp, stdout);
            return 0;
        }
        if(option != 'b') usage_error();
        char* end = nullptr;
        const unsigned long value = strtoul(optarg, &end, 10);
        if(*end || value == 0 || value > UINT32_MAX) usage_error();
        baud = uint32_t(value);
    }
    // Options may stand anywhere; the rest is PORT, then the command.
    if(argc - optind < 2) usage_error();
    const std::string port_path = argv[optind];
    const std::string command = argv[optind + 1];
    const int rest = argc - optind - 2;
    char** args = argv + optind + 2;
    const bool otg = command == "otg" && rest == 1 && (!strcmp(args[0], "on") || !strcmp(args[0], "off"));
    const bool bridge = command == "bridge" && rest == 1;
    if(!otg && !bridge) usage_error();

    const std::string line = line_name(port_path);
    try {
        SerialPort port(port_path);
        tell_simulator(port_path, "uart peer " + line + " tty");
        if(bridge) {
            bridge_run(port, baud, args[0]);
        } else {
            ModuleSession session(port);
            session.connect(baud);
            session.set_otg(!strcmp(args[0], "on"));
            puts("ok");
        }
    } catch(const Failure& failure) {
        fprintf(stderr, "korvex-module: %s\n", failure.what());
        tell_simulator(port_path, "uart peer " + line + " port");
        return 1;
    }
    tell_simulator(port_path, "uart peer " + line + " port");
    return 0;
}
