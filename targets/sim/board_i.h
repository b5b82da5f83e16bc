// The board's parts, shared by the chip port, the control commands and the device models.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "board_profile.h"
#include "console.h"
#include "control_server.h"
#include "gpio_bank.h"
#include "irq_controller.h"
#include "models/display_st7567.h"
#include "models/sd_card.h"
#include "screen_image.h"
#include "rtc_backup.h"

namespace sim {

// A device on an SPI bus: it sees every byte clocked on the bus and drives MISO while its
// chip-select pin reads low. `exchange_block` (optional) takes a block of bytes at once.
struct SpiDevice {
    chip::SpiController controller;
    chip::GpioPort cs_port;
    uint8_t cs_pin;
    std::function<uint8_t(uint8_t mosi)> exchange;
    std::function<void(const uint8_t* mosi, uint8_t* miso, size_t size)> exchange_block = nullptr;
};

struct Board {
    BoardOptions options;
    BoardProfile profile;
    std::unique_ptr<Console> console;
    std::unique_ptr<RtcBackup> rtc;
    std::unique_ptr<IrqController> irq;
    std::unique_ptr<GpioBank> gpio;
    std::unique_ptr<ControlServer> control;
    std::vector<SpiDevice> spi_devices;
    std::unique_ptr<SdCard> sd_card;
    std::unique_ptr<DisplaySt7567> display;

    uint8_t* ram = nullptr; // heap region, then the second RAM bank's two regions
    std::atomic<bool> halted{false};
    std::atomic<bool> in_dfu{false};
    std::string halt_reason;
    bool debug_port = false;
};

Board& board();
std::unique_ptr<chip::Port> make_sim_chip(Board& board);

// The six keys: names up, down, left, right, ok, back. False for an unknown name.
bool board_key_set(const std::string& name, bool pressed);
// The keys held now, as "up,left" (the form of korvex-sim --hold).
std::string board_held_keys();

// The display and its control command `screen`; what the panel shows now.
void display_slot_init(Board& board);
ScreenImage board_screen();

// The microSD slot and its control command `card`.
void sd_slot_init(Board& board);

// The calendar's alarm watcher; the calendar moved on by a time warp; `rtc time` and `rtc alarm`.
void rtc_clock_init(Board& board);
void board_rtc_advance(uint32_t ms);
std::string rtc_clock_command(const std::vector<std::string>& args);

// Registers the control commands of the board core (ping, warp, reset, quit, keys, pins).
void board_control_init(Board& board);

} // namespace sim
