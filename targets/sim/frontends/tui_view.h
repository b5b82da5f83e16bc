// The terminal view (--tui): draws the board in the terminal and takes keys from it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <termios.h>
#include <thread>

#include "frontend.h"

namespace sim {

class TuiView {
public:
    // Takes over the terminal on standard input and output (raw input, alternate screen). Null, with
    // the reason in `error`, when they are not a terminal.
    static std::unique_ptr<TuiView> start(FrontendBoard board, std::string& error);
    // Releases the keys it holds and gives the terminal back as it was found.
    ~TuiView();

    TuiView(const TuiView&) = delete;
    TuiView& operator=(const TuiView&) = delete;

private:
    explicit TuiView(FrontendBoard board);
    void draw_main();
    void input_main();

    FrontendBoard board_;
    termios saved_{};
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread drawer_;
    std::thread reader_;
};

} // namespace sim
