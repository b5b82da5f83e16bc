// USB port of the board and its control command:
//   usb plug | usb unplug   VBUS and the virtual host
//   usb state               "ok plugged|unplugged configured|idle channels=N"
//   usb trace               "ok", the bus log since the last call one line each, then "end"
#include "usb_model.h"

#include <unistd.h>

#include "targets/sim/board_i.h"
#include "usb_host.h"
#include "usb_peripheral.h"

namespace sim {

namespace {

// Never destroyed: the firmware and its interrupt thread may use the port until the process ends.
UsbPeripheral* peripheral;
UsbHost* host;

std::string usb_command(const std::vector<std::string>& args) {
    const std::string action = args.size() == 1 ? args[0] : "";
    if(action == "plug" || action == "unplug") {
        host->set_plugged(action == "plug");
        return "ok";
    }
    if(action == "state") {
        const UsbHost::Enumeration enumeration = host->enumeration();
        return std::string("ok ") + (host->plugged() ? "plugged" : "unplugged") +
               (enumeration.configured ? " configured" : " idle") + " channels=" + std::to_string(enumeration.channels);
    }
    if(action == "trace") {
        std::string reply = "ok";
        for(const std::string& line : host->take_trace()) reply += "\n" + line;
        return reply + "\nend";
    }
    return "err usage: usb plug|unplug|state|trace";
}

} // namespace

void usb_model_init(Board& board) {
    if(peripheral) return;
    // Links left by an earlier run point at terminals that are gone (or belong to someone else now).
    for(const char* link : {"/usb0", "/usb1"}) unlink((board.options.data_dir + link).c_str());
    Board* b = &board;
    peripheral = new UsbPeripheral([b] { b->irq->raise(chip::Irq::UsbLp); });
    host = new UsbHost(*peripheral, board.options.data_dir);
    chip::install_usb(peripheral);
    board.control->add("usb", usb_command, "usb plug|unplug|state|trace: VBUS and the virtual host; trace gives its bus log");
}

UsbPeripheral* usb_model_peripheral() {
    return peripheral;
}

UsbHost* usb_model_host() {
    return host;
}

} // namespace sim
