// Control commands of the board core: ping, state, idle, warp (the tick and the calendar), keys, pins,
// faults, reset and quit.
#include <cerrno>
#include <chrono>
#include <thread>

#include "board_i.h"
#include "port_sim.h"

namespace sim {

namespace {

// Longest key press, warp and idle wait the commands take: a longer one is a typing error, not a test.
constexpr unsigned long kMaxPressMs = 60000;
// 2147483647 ms, a little under 25 days; it fits the uint32_t casts in the warp command.
constexpr unsigned long kMaxWarpMs = 0x7FFFFFFF;
// Ten minutes.
constexpr unsigned long kMaxIdleWaitMs = 600000;
constexpr unsigned long kDefaultIdleWaitMs = 5000;
// The firmware counts as idle when nothing can run within this many ticks (a key's debounce steps
// and a timer about to fire are work still to come), seen on this many samples a millisecond apart.
constexpr TickType_t kIdleHorizonTicks = 10;
// A single sample may fall in the gap between two pieces of work, so one quiet look is not enough.
constexpr int kIdleSamples = 3;

// A decimal number from 0 to `max`, digits only.
bool parse_number(const std::string& text, unsigned long max, unsigned long& value) {
    // Twelve digits at most keep the sum below 10^12, so it cannot overflow 64 bits before the
    // range check. Leading zeros count towards the twelve.
    if(text.empty() || text.size() > 12) return false;
    unsigned long long parsed = 0;
    for(char c : text) {
        if(c < '0' || c > '9') return false;
        parsed = parsed * 10 + unsigned(c - '0');
    }
    if(parsed > max) return false;
    // Written only on success; a refused text leaves the caller's value as it was.
    value = (unsigned long)parsed;
    return true;
}

// Both halves are needed: a pending interrupt may be about to wake a task, and a task may have
// work with no interrupt pending.
bool firmware_idle() {
    return board().irq->quiet() && xPortSimTasksQuiet(kIdleHorizonTicks);
}

std::string idle_command(const std::vector<std::string>& args) {
    unsigned long limit_ms = kDefaultIdleWaitMs;
    // Without an argument the default stays; parse_number overwrites it only with a number in
    // range.
    if(args.size() > 1 || (args.size() == 1 && !parse_number(args[0], kMaxIdleWaitMs, limit_ms))) {
        return "err usage: idle [TIMEOUT_MS] (at most " + std::to_string(kMaxIdleWaitMs) + ")";
    }
    if(board_wait_idle(limit_ms)) return "ok";
    // board_wait_idle answers false for a crash and for a timeout alike, so the halt is looked up
    // here to tell them apart.
    if(board_halted()) return "err halted";
    return "err busy: still running after " + std::to_string(limit_ms) + " ms";
}

// Runs "down" and "up" at once and leaves the key in that state. "press" does both with a wait
// between, so its reply comes only after the release.
std::string key_command(const std::vector<std::string>& args) {
    if(args.size() < 2) return "err usage: key press|down|up KEY [MS]";
    const std::string& action = args[0];
    const std::string& key = args[1];
    if(action == "down" || action == "up") {
        return board_key_set(key, action == "down") ? "ok" : "err unknown key: " + key;
    }
    if(action != "press") return "err unknown key action: " + action;
    // Default press length in milliseconds, used when no MS is given.
    unsigned long ms = 80;
    if(args.size() > 3) return "err usage: key press KEY [MS]";
    if(args.size() > 2 && !parse_number(args[2], kMaxPressMs, ms)) {
        return "err bad duration: " + args[2] + " (0 to " + std::to_string(kMaxPressMs) + " ms)";
    }
    // An unknown key is refused before the wait. The name is then known to be good, so the result
    // of the release below is not looked at.
    if(!board_key_set(key, true)) return "err unknown key: " + key;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    board_key_set(key, false);
    return "ok";
}

// Header pins by their port name, e.g. "PA7" or "pc3".
bool parse_pin(const std::string& name, chip::GpioPort& port, uint8_t& pin) {
    // Three characters at least, so the substr(2) below always has something to parse.
    if(name.size() < 3 || (name[0] != 'P' && name[0] != 'p')) return false;
    const char letter = char(toupper(name[1]));
    // The position in this table becomes the chip::GpioPort value, so the order must match that
    // enum. "pc3" gives index 2 and pin 3; "PF1" is refused, as F is not listed.
    static constexpr char kPorts[] = {'A', 'B', 'C', 'D', 'E', 'H'};
    size_t index = 0;
    while(index < sizeof(kPorts) && kPorts[index] != letter) index++;
    unsigned long number;
    // The index test comes first and also keeps the cast below within the table. Pins run from 0
    // to 15.
    if(index == sizeof(kPorts) || !parse_number(name.substr(2), 15, number)) return false;
    port = chip::GpioPort(index);
    pin = uint8_t(number);
    return true;
}

// Drives the pin if a level is given, then answers the level read back from the bank, not an echo
// of the argument. "z" takes the outside drive away.
std::string pin_command(const std::vector<std::string>& args) {
    if(args.empty()) return "err usage: pin NAME [0|1|z]";
    chip::GpioPort port;
    uint8_t pin;
    if(!parse_pin(args[0], port, pin)) return "err unknown pin: " + args[0];
    if(args.size() > 1) {
        const std::string& level = args[1];
        if(level == "z") {
            board().gpio->drive(port, pin, std::nullopt);
        } else if(level == "0" || level == "1") {
            board().gpio->drive(port, pin, level == "1");
        } else {
            return "err bad level: " + level;
        }
    }
    return board().gpio->read(port, pin) ? "ok 1" : "ok 0";
}

// Needs exactly one argument that matches a name in full; anything else falls through to the usage
// text. "ok" means the fault was raised, not that the firmware has dealt with it.
std::string fault_command(const std::vector<std::string>& args) {
    static const std::pair<const char*, chip::Fault> kFaults[] = {{"hardfault", chip::Fault::HardFault},
        {"memmanage", chip::Fault::MemManage}, {"busfault", chip::Fault::BusFault},
        {"usagefault", chip::Fault::UsageFault}};
    for(const auto& [name, fault] : kFaults) {
        if(args.size() == 1 && args[0] == name) {
            board().irq->fault(fault);
            return "ok";
        }
    }
    return "err usage: fault hardfault|memmanage|busfault|usagefault";
}

// Backup-domain words as a debugger would see them: rtc INDEX [VALUE]; and the calendar.
std::string rtc_command(const std::vector<std::string>& args) {
    // The calendar words are passed on whole before the index is parsed, as they are not numbers.
    if(!args.empty() && (args[0] == "time" || args[0] == "alarm")) return rtc_clock_command(args);
    unsigned long index;
    if(args.empty() || args.size() > 2 || !parse_number(args[0], 19, index)) {
        return "err usage: rtc INDEX [VALUE]";
    }
    if(args.size() == 2) {
        char* end = nullptr;
        // strtoull sets errno on overflow but never clears it, so an old error would otherwise
        // refuse a good value.
        errno = 0;
        // Base 0 takes decimal, 0x hex and octal with a leading 0: "16", "0x10" and "020" all
        // write 16.
        const unsigned long long value = strtoull(args[1].c_str(), &end, 0);
        // strtoull accepts a minus sign and wraps the number round, hence the test for it. *end
        // catches trailing characters such as "12x".
        if(args[1].empty() || args[1][0] == '-' || *end || errno || value > 0xFFFFFFFFull) {
            return "err bad value: " + args[1];
        }
        board().rtc->write(uint8_t(index), uint32_t(value));
    }
    char reply[32];
    // Read back after a write too, so the reply shows what the word holds now: 16 comes out as
    // 0x00000010.
    snprintf(reply, sizeof(reply), "ok 0x%08X", board().rtc->read(uint8_t(index)));
    return reply;
}

} // namespace

// Polls about once a millisecond until kIdleSamples samples in a row are quiet; one busy sample
// starts the count again. The earliest success is therefore the third sample, after two sleeps. A
// halt ends the wait at once with false.
bool board_wait_idle(unsigned long limit_ms) {
    // The steady clock keeps the limit right when the host's time of day is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    int quiet_samples = 0;
    for(;;) {
        if(board_halted()) return false;
        quiet_samples = firmware_idle() ? quiet_samples + 1 : 0;
        if(quiet_samples >= kIdleSamples) return true;
        if(std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Adds the board core's commands to the control server, each with its handler and help text.
// board_init calls it before board_power_on opens the socket, so they are in place when the first
// client connects.
void board_control_init(Board& b) {
    ControlServer& control = *b.control;
    control.add("ping", [](const auto&) { return std::string("ok"); }, "ping: ok while the board runs");
    control.add("state", [](const auto&) {
        // DFU is reported ahead of a halt, the same order board_wait uses for the exit status.
        if(board().in_dfu) return std::string("ok dfu");
        if(!board_halted()) return std::string("ok running");
        const std::string reason = board_halt_reason();
        return reason.empty() ? std::string("ok halted") : "ok halted " + reason;
    }, "state: ok running | ok halted [REASON] | ok dfu");
    control.add("idle", idle_command,
        "idle [TIMEOUT_MS]: wait until the firmware has taken all input and has nothing to run (default 5000)");
    control.add("warp", [](const std::vector<std::string>& args) {
        unsigned long ms;
        if(args.size() != 1 || !parse_number(args[0], kMaxWarpMs, ms)) {
            return "err usage: warp MS (0 to " + std::to_string(kMaxWarpMs) + ")";
        }
        // Tick and calendar move by the same amount, so firmware that compares the two sees them
        // stay in step.
        vPortSimTickWarp(uint32_t(ms));
        board_rtc_advance(uint32_t(ms));
        return std::string("ok");
    }, "warp MS: advance the kernel tick and the calendar at once; due timers and alarms fire on the way");
    control.add("key", key_command, "key press KEY [MS] | key down KEY | key up KEY: KEY up down left right ok back");
    control.add("fault", fault_command, "fault hardfault|memmanage|busfault|usagefault: raise a core fault");
    control.add("rtc", rtc_command, "rtc INDEX [VALUE]: read or write a backup-domain word (0-19) | rtc time [YYYY-MM-DD HH:MM:SS] | rtc alarm");
    control.add("pin", pin_command, "pin NAME [0|1|z]: read or drive a pin (PA7, ...)");
    control.add("reset", [](const auto&) {
        // Deferred because board_reset replaces or ends the process: called directly, it would
        // never get to the "ok".
        ControlServer::defer(board_reset);
        return std::string("ok");
    }, "reset: hardware reset, state kept");
    control.add("quit", [](const auto&) {
        // Deferred as well: quitting makes board_wait stop the control server, which is still
        // serving this command.
        ControlServer::defer(board_quit);
        return std::string("ok");
    }, "quit: end the simulator");
}

} // namespace sim
