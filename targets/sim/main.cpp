// korvex-sim: the simulated board running the Korvex firmware.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "board.h"
#include "frontends/tui_view.h"
#include "frontends/web_view.h"

namespace {

// Exit status when the options, the data folder or an endpoint cannot be used.
constexpr int kExitSetUp = 1;
// How many ports after the default one the web view tries when that one is taken.
constexpr unsigned kWebPortTries = 20;
// Longest wait for the firmware's boot to settle before the readiness line is printed anyway.
constexpr unsigned long kReadyWaitMs = 15000;

constexpr const char* kUsage =
    "usage: korvex-sim [OPTION]...\n"
    "Runs the Korvex firmware on a simulated board; quit with Ctrl-C or the control command quit.\n"
    "\n"
    "  -d, --data DIR     board state and endpoints (default ~/.local/share/korvex-sim)\n"
    "  -w, --web PORT     web view on 127.0.0.1:PORT (default 8740 or the next free one; 0: any)\n"
    "  -t, --tui          draw the display in this terminal instead of the web view\n"
    "      --headless     no web view and no terminal view\n"
    "      --hold KEYS    keys held at power-on, e.g. up,back (up down left right ok back)\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "In DIR: control.sock (control socket: send 'help'), usb0 (the command line), sd.img (the card),\n"
    "board.json (board profile), console.log (debug console). Exit status: 0 after quit, 1 when the\n"
    "set-up fails, 2 after quit while halted by a crash, 5 after quit in DFU mode.\n";

std::string default_data_dir() {
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/korvex-sim";
}

// Empty items are dropped: "up,,ok," gives up and ok.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while(start <= text.size()) {
        const size_t end = text.find(',', start);
        const std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if(!item.empty()) items.push_back(item);
        if(end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "korvex-sim: %s\n", message.c_str());
    fflush(stdout);
    _exit(kExitSetUp);
}

[[noreturn]] void usage_error(const std::string& message) {
    fprintf(stderr, "korvex-sim: %s\nTry 'korvex-sim --help' for more information.\n", message.c_str());
    exit(kExitSetUp);
}

// SIGINT and SIGTERM end the simulator like `quit`; they are taken by one thread with sigwait.
void* signal_main(void* set) {
    int signal_number;
    sigwait(static_cast<sigset_t*>(set), &signal_number);
    sim::board_quit();
    return nullptr;
}

void watch_signals() {
    // Static, because the detached thread still reads the set after this function returns.
    static sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // sigwait needs the signals blocked in every thread; in one that left them open, the default
    // action would end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    pthread_create(&thread, nullptr, signal_main, &set);
    pthread_detach(thread);
}

// The web view on `port`, or with `search` on the first free port from there.
std::unique_ptr<sim::WebView> start_web_view(uint16_t port, bool search) {
    std::string error;
    for(unsigned attempt = 0; attempt < (search ? kWebPortTries : 1); attempt++) {
        auto view = sim::WebView::start(sim::board_frontend(), uint16_t(port + attempt), error);
        if(view) {
            fprintf(stderr, "korvex-sim: web view at http://127.0.0.1:%u/\n", unsigned(view->port()));
            return view;
        }
    }
    fail(error + (search ? " (and the next " + std::to_string(kWebPortTries - 1) + " ports)" : ""));
}

// One line once the boot has settled (the command line is up and the firmware idle), after the boot's
// console lines, saying where to go next.
void announce_ready(const std::string& dir, const sim::WebView* web_view) {
    const std::string web = web_view ? "web view http://127.0.0.1:" + std::to_string(web_view->port()) + "/, " : "";
    std::thread([dir, web] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWaitMs);
        const std::string command_line = dir + "/usb0";
        while(access(command_line.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sim::board_wait_idle(kReadyWaitMs);
        fprintf(stderr, "korvex-sim: ready: %scontrol socket %s/control.sock, command line %s/usb0\n", web.c_str(),
            dir.c_str(), dir.c_str());
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    sim::BoardOptions options;
    bool headless = false, tui = false, web = false;
    unsigned long web_port = sim::kWebViewDefaultPort;

    enum { kHeadless = 256, kHold };
    static const option kOptions[] = {{"data", required_argument, nullptr, 'd'},
        {"web", required_argument, nullptr, 'w'}, {"tui", no_argument, nullptr, 't'},
        {"headless", no_argument, nullptr, kHeadless}, {"hold", required_argument, nullptr, kHold},
        {"help", no_argument, nullptr, 'h'}, {}};
    opterr = 0;
    for(int option; (option = getopt_long(argc, argv, ":d:w:th", kOptions, nullptr)) != -1;) {
        switch(option) {
        case 'd':
            options.data_dir = optarg;
            break;
        case 'w': {
            char* end = nullptr;
            web_port = strtoul(optarg, &end, 10);
            if(!*optarg || *end || web_port > 65535) usage_error("bad port for --web: " + std::string(optarg));
            web = true;
            break;
        }
        case 't':
            tui = true;
            break;
        case kHeadless:
            headless = true;
            break;
        case kHold:
            options.held_keys = split_list(optarg);
            break;
        case 'h':
            fputs(kUsage, stdout);
            return 0;
        case ':':
            usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            usage_error(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if(optind < argc) usage_error(std::string("unexpected argument ") + argv[optind]);
    if(options.data_dir.empty()) options.data_dir = default_data_dir();
    if(headless && (tui || web)) usage_error("--headless goes with neither --web nor --tui");

    signal(SIGPIPE, SIG_IGN);
    watch_signals();

    options.console_on_stdout = headless || !tui;
    std::string error;
    if(!sim::board_init(options, error)) fail(error);
    std::unique_ptr<sim::WebView> web_view;
    std::unique_ptr<sim::TuiView> tui_view;
    if(!headless && (web || !tui)) web_view = start_web_view(uint16_t(web_port), !web);
    if(!headless && tui) {
        tui_view = sim::TuiView::start(sim::board_frontend(), error);
        if(!tui_view) fail(error);
    }
    // A reset re-executes the process with the settings in effect, the web view on the same port.
    std::vector<std::string> reset_argv = {argv[0], "--data", options.data_dir};
    if(headless) reset_argv.push_back("--headless");
    if(tui) reset_argv.push_back("--tui");
    if(web_view) reset_argv.insert(reset_argv.end(), {"--web", std::to_string(web_view->port())});
    sim::board_set_reset_arguments(std::move(reset_argv));
    if(!sim::board_power_on(error)) fail(error);
    if(!tui_view) announce_ready(options.data_dir, web_view.get());
    // Power off: no orderly shutdown of the firmware's threads (a crashed core holds its locks).
    const int status = sim::board_wait();
    tui_view.reset();
    fflush(stdout);
    _exit(status);
}
