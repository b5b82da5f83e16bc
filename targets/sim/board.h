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
    // Arguments to re-execute the process with on reset, without --hold (empty: reset ends the
    // process); the keys held at the reset are added.
    std::vector<std::string> argv;
};

// Process exit statuses of korvex-sim.
constexpr int kExitQuit = 0;
constexpr int kExitQuitAfterCrash = 2;
constexpr int kExitHaltedByCrash = 3;
constexpr int kExitQuitInDfu = 5;

// Claims the data folder (see data_folder.h), builds the board's models from it and installs the
// chip port. False, with a message for the user in `error`, when the folder or its profile cannot
// be used.
bool board_init(const BoardOptions& options, std::string& error);
// Opens the control socket and runs the firmware's reset entry on a new host thread (the core); false,
// with the reason in `error`, when the socket cannot be had.
bool board_power_on(std::string& error);
// Blocks until the board is told to quit, then removes the control socket and the serial links from
// the data folder; returns the process exit status.
int board_wait();
// Waits up to `limit_ms` until the firmware has taken every input and has nothing left to run (no
// interrupt pending or running, every task waiting with nothing due soon); false when it has not.
bool board_wait_idle(unsigned long limit_ms);

// Control requests, also used by the control socket.
void board_quit();
void board_reset();
// Replaces BoardOptions::argv (e.g. once the web view's port is known, so that a reset keeps it).
void board_set_reset_arguments(std::vector<std::string> argv);
bool board_halted();
std::string board_halt_reason();

// What the web view and the terminal view show and take.
FrontendBoard board_frontend();

} // namespace sim
