// Control commands of the board core: ping, warp (the tick and the calendar), keys, pins, reset and quit.
#include <chrono>
#include <thread>

#include "board_i.h"
#include "port_sim.h"

namespace sim {

namespace {

bool parse_number(const std::string& text, unsigned long& value) {
    if(text.empty() || text.size() > 10) return false;
    for(char c : text) {
        if(c < '0' || c > '9') return false;
    }
    value = std::stoul(text);
    return true;
}

std::string key_command(const std::vector<std::string>& args) {
    if(args.size() < 2) return "err usage: key press|down|up KEY [MS]";
    const std::string& action = args[0];
    const std::string& key = args[1];
    if(action == "down" || action == "up") {
        return board_key_set(key, action == "down") ? "ok" : "err unknown key: " + key;
    }
    if(action != "press") return "err unknown key action: " + action;
    unsigned long ms = 80;
    if(args.size() > 2 && !parse_number(args[2], ms)) return "err bad duration: " + args[2];
    if(!board_key_set(key, true)) return "err unknown key: " + key;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    board_key_set(key, false);
    return "ok";
}

// Header pins by their port name, e.g. "PA7" or "pc3".
bool parse_pin(const std::string& name, chip::GpioPort& port, uint8_t& pin) {
    if(name.size() < 3 || (name[0] != 'P' && name[0] != 'p')) return false;
    const char letter = char(toupper(name[1]));
    static constexpr char kPorts[] = {'A', 'B', 'C', 'D', 'E', 'H'};
    size_t index = 0;
    while(index < sizeof(kPorts) && kPorts[index] != letter) index++;
    unsigned long number;
    if(index == sizeof(kPorts) || !parse_number(name.substr(2), number) || number > 15) return false;
    port = chip::GpioPort(index);
    pin = uint8_t(number);
    return true;
}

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
    if(!args.empty() && (args[0] == "time" || args[0] == "alarm")) return rtc_clock_command(args);
    unsigned long index;
    if(args.empty() || args.size() > 2 || !parse_number(args[0], index) || index >= 20) {
        return "err usage: rtc INDEX [VALUE]";
    }
    if(args.size() == 2) {
        char* end = nullptr;
        const unsigned long value = strtoul(args[1].c_str(), &end, 0);
        if(!end || *end || value > 0xFFFFFFFFul) return "err bad value: " + args[1];
        board().rtc->write(uint8_t(index), uint32_t(value));
    }
    char reply[32];
    snprintf(reply, sizeof(reply), "ok 0x%08X", board().rtc->read(uint8_t(index)));
    return reply;
}

} // namespace

void board_control_init(Board& b) {
    ControlServer& control = *b.control;
    control.add("ping", [](const auto&) { return std::string("ok"); });
    control.add("state", [](const auto&) {
        if(board().in_dfu) return std::string("ok dfu");
        return board_halted() ? "ok halted " + board_halt_reason() : std::string("ok running");
    });
    control.add("warp", [](const std::vector<std::string>& args) {
        unsigned long ms;
        if(args.size() != 1 || !parse_number(args[0], ms)) return std::string("err usage: warp MS");
        vPortSimTickWarp(uint32_t(ms));
        board_rtc_advance(uint32_t(ms));
        return std::string("ok");
    });
    control.add("key", key_command);
    control.add("fault", fault_command);
    control.add("rtc", rtc_command);
    control.add("pin", pin_command);
    control.add("reset", [](const auto&) {
        ControlServer::defer(board_reset);
        return std::string("ok");
    });
    control.add("quit", [](const auto&) {
        ControlServer::defer(board_quit);
        return std::string("ok");
    });
}

} // namespace sim
