// USB port of the board and its control command:
//   usb plug | usb unplug   VBUS and the virtual host
//   usb state               "ok plugged|unplugged configured|idle channels=N"
//   usb trace               "ok", the bus log since the last call one line each, then "end"
#include "usb_model.h"

#include <memory>

#include "targets/sim/board_i.h"
#include "usb_host.h"
#include "usb_peripheral.h"

namespace sim {

namespace {

std::unique_ptr<UsbPeripheral> peripheral;
std::unique_ptr<UsbHost> host;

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
    Board* b = &board;
    peripheral = std::make_unique<UsbPeripheral>([b] { b->irq->raise(chip::Irq::UsbLp); });
    host = std::make_unique<UsbHost>(*peripheral, board.options.data_dir);
    chip::install_usb(peripheral.get());
    board.control->add("usb", usb_command);
}

UsbPeripheral* usb_model_peripheral() {
    return peripheral.get();
}

UsbHost* usb_model_host() {
    return host.get();
}

} // namespace sim
