// The simulated board: its models, the chip port over them, and the process life cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frontends/frontend.h"

namespace sim {

struct BoardOptions {
    std::string data_dir;
    // A crash ends the process (status 3) right after its report, instead of halting in place.
    bool exit_on_halt = false;
    // Keys held from power-on ("up", "left", ...).
    std::vector<std::string> held_keys;
    // The debug console also goes to standard output (off while the terminal view draws there).
    bool console_on_stdout = true;
    // Arguments to re-execute the process with on reset (empty: reset ends the process).
    std::vector<std::string> argv;
};

// Process exit statuses of korvex-sim.
constexpr int kExitQuit = 0;
constexpr int kExitQuitAfterCrash = 2;
constexpr int kExitHaltedByCrash = 3;
constexpr int kExitQuitInDfu = 5;

// Builds the board's models from the data folder and installs the chip port.
void board_init(const BoardOptions& options);
// Runs the firmware's reset entry on a new host thread (the core).
void board_power_on();
// Blocks until the board is told to quit; returns the process exit status.
int board_wait();

// Control requests, also used by the control socket.
void board_quit();
void board_reset();
bool board_halted();
std::string board_halt_reason();

// What the web view and the terminal view show and take.
FrontendBoard board_frontend();

} // namespace sim
