// korvex-sim: the simulated board running the Korvex firmware.
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"
#include "frontends/tui_view.h"
#include "frontends/web_view.h"

namespace {

// Reads the command line, sets up the board, starts the chosen views, powers the board on and
// waits for its exit status. Signals are dealt with before board_init, so threads started from
// then on inherit the blocked mask. Views come before power-on so that they are in place when the
// firmware starts.
void usage() {
    fprintf(stderr,
        "usage: korvex-sim [--data DIR] [--headless] [--web PORT] [--tui] [--hold KEY,...]\n"
        "  --data DIR   board state and endpoints (default ~/.local/share/korvex-sim)\n"
        "  --headless   no web view and no terminal view\n"
        "  --hold KEYS  keys held at power-on (up,down,left,right,ok,back)\n");
}

// mkdir makes one level at a time, so the parents are made in order; failures are ignored because
// the directories usually exist. The last component is only named here. Without HOME the path is
// relative to the working directory.
std::string default_data_dir() {
    const char* home = getenv("HOME");
    std::string dir = std::string(home ? home : ".") + "/.local/share";
    mkdir((std::string(home ? home : ".") + "/.local").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    return dir + "/korvex-sim";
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

} // namespace

int main(int argc, char** argv) {
    sim::BoardOptions options;
    bool headless = false, tui = false, web = false;
    uint16_t web_port = sim::kWebViewDefaultPort;
    for(int i = 0; i < argc; i++) options.argv.push_back(argv[i]);
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // An option that lacks its value matches no branch below and ends in the usage text.
        const bool has_value = i + 1 < argc;
        if(arg == "--data" && has_value) {
            options.data_dir = argv[++i];
        } else if(arg == "--hold" && has_value) {
            options.held_keys = split_list(argv[++i]);
        } else if(arg == "--headless") {
            headless = true;
        } else if(arg == "--tui") {
            tui = true;
        } else if(arg == "--web" && has_value) {
            char* end = nullptr;
            const unsigned long port = strtoul(argv[++i], &end, 10);
            // Rejects an empty value, trailing characters ("80x") and anything outside 1..65535.
            if(!*argv[i] || *end || port == 0 || port > 65535) {
                usage();
                return 1;
            }
            web_port = uint16_t(port);
            web = true;
        } else {
            usage();
            return 1;
        }
    }
    if(options.data_dir.empty()) options.data_dir = default_data_dir();

    // A write to a closed connection then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    watch_signals();

    options.console_on_stdout = headless || !tui;
    sim::board_init(options);
    std::string error;
    std::unique_ptr<sim::WebView> web_view;
    std::unique_ptr<sim::TuiView> tui_view;
    // The web view is the default: no option gives web, --tui alone gives the terminal only, --tui
    // with --web gives both. --headless overrides them. A view that fails to start is reported and
    // the board runs on.
    if(!headless && (web || !tui)) {
        web_view = sim::WebView::start(sim::board_frontend(), web_port, error);
        if(web_view) {
            fprintf(stderr, "korvex-sim: web view at http://127.0.0.1:%u/\n", unsigned(web_port));
        } else {
            fprintf(stderr, "korvex-sim: %s\n", error.c_str());
        }
    }
    if(!headless && tui) {
        tui_view = sim::TuiView::start(sim::board_frontend(), error);
        if(!tui_view) fprintf(stderr, "korvex-sim: %s\n", error.c_str());
    }
    sim::board_power_on();
    // Power off: no orderly shutdown of the firmware's threads (a crashed core holds its locks).
    const int status = sim::board_wait();
    // _exit runs no destructors and flushes no streams, so both are done by hand first.
    tui_view.reset();
    fflush(stdout);
    _exit(status);
}
