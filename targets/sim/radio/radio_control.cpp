// The radio chip on the board and its control command (test probes and faults):
//   radio state                      "ok adv=on|off interval=MIN-MAX connected=0|1 bonds=N beacon=0|1"
//   radio passkey | radio numeric    the last passkey the firmware handed the chip / number to compare
//   radio credit                     "ok received=N overruns=N credit=N": the serial flow control as
//                                    seen on the air
//   radio boot fus|stack             which firmware the chip boots from the next power-on
//   radio stack none|TYPE [MAJ MIN]  the installed wireless stack (type code, version)
//   radio ready on|off               whether the chip announces itself after boot
//   radio error                      an error notice now
//   radio crash [PC LR SP]           the chip's crash record in the shared table now
#include "radio_model.h"

#include <sys/stat.h>

#include "radio_link.h"
#include "targets/sim/board_i.h"

namespace sim {

namespace {

RadioModel* model;

std::string state_reply() {
    const RadioAdvertising adv = model->advertising();
    return "ok adv=" + std::string(adv.discoverable ? "on" : "off") + " interval=" +
           std::to_string(adv.interval_min) + "-" + std::to_string(adv.interval_max) +
           " connected=" + std::to_string(model->connected()) + " bonds=" + std::to_string(model->bond_count()) +
           " beacon=" + std::to_string(adv.beacon);
}

bool number(const std::string& text, unsigned long max, unsigned long* out) {
    if(text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::stoul(text);
    return *out <= max;
}

std::string radio_command(const std::vector<std::string>& args) {
    const std::string action = args.empty() ? "" : args[0];
    if(action == "state" && args.size() == 1) return state_reply();
    if(action == "passkey" && args.size() == 1) return "ok " + std::to_string(model->last_passkey());
    if(action == "numeric" && args.size() == 1) return "ok " + std::to_string(model->last_numeric());
    if(action == "credit" && args.size() == 1) {
        const RadioCreditMonitor credit = model->credit_monitor();
        return "ok received=" + std::to_string(credit.received) + " overruns=" + std::to_string(credit.overruns) +
               " credit=" + std::to_string(credit.credit);
    }
    RadioFirmwareState firmware = model->firmware_state();
    if(action == "boot" && args.size() == 2 && (args[1] == "fus" || args[1] == "stack")) {
        firmware.boot_fus = args[1] == "fus";
        model->set_firmware_state(firmware);
        return "ok";
    }
    if(action == "ready" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
        firmware.send_ready = args[1] == "on";
        model->set_firmware_state(firmware);
        return "ok";
    }
    if(action == "stack" && args.size() == 2 && args[1] == "none") {
        firmware.stack_installed = false;
        model->set_firmware_state(firmware);
        return "ok";
    }
    unsigned long type, major, minor;
    if(action == "stack" && (args.size() == 2 || args.size() == 4) && number(args[1], 255, &type)) {
        firmware.stack_installed = true;
        firmware.stack_type = uint8_t(type);
        if(args.size() == 4) {
            if(!number(args[2], 255, &major) || !number(args[3], 255, &minor)) return "err bad version";
            firmware.stack_major = uint8_t(major);
            firmware.stack_minor = uint8_t(minor);
        }
        model->set_firmware_state(firmware);
        return "ok";
    }
    if(action == "error" && args.size() == 1) {
        model->inject_error();
        return "ok";
    }
    unsigned long pc = 0x08012345, lr = 0x08012301, sp = 0x20030F00;
    if(action == "crash" && (args.size() == 1 || args.size() == 4)) {
        if(args.size() == 4 && (!number(args[1], 0xFFFFFFFF, &pc) || !number(args[2], 0xFFFFFFFF, &lr) ||
                                   !number(args[3], 0xFFFFFFFF, &sp))) {
            return "err bad address";
        }
        model->inject_crash(uint32_t(pc), uint32_t(lr), uint32_t(sp));
        return "ok";
    }
    return "err usage: radio state|passkey|numeric|credit|boot fus|stack|stack none|TYPE [MAJ MIN]|"
           "ready on|off|error|crash [PC LR SP]";
}

} // namespace

void radio_model_init(Board& board) {
    if(model) return;
    const std::string dir = board.options.data_dir + "/radio";
    mkdir(dir.c_str(), 0755);
    Board* b = &board;
    // Never destroyed: the firmware may talk to the chip until the process ends.
    model = new RadioModel(dir, [b] { b->irq->raise(chip::kRadioIrq); });
    chip::install_radio(model);
    radio_link_start(board.options.data_dir + "/ble.sock", *model);
    board.control->add("radio", radio_command);
}

} // namespace sim
