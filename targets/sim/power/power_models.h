// The power bus of the board: the I2C wires with the LED controller, the charger and the fuel gauge
// on them, the battery and USB supply behind the last two, and their control commands:
//   battery [charge=PCT] [voltage=MV] [current=MA] [temp=C] [usb=0/1]
//                      "ok charge=.. voltage=.. current=.. temp=.. usb=.." (the state after the change)
//   led                "ok r=R g=G b=B backlight=W" (what the LED and the backlight show, 0-255)
//   trace CHANNEL      "ok", one line per change since the last call ("<ms> ..."), then "end"
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct Board;
class BatteryModel;
class Bq25896Model;
class Bq27220Model;
class I2cBusModel;
class Lp5562Model;

struct PowerModels {
    I2cBusModel* bus = nullptr;
    BatteryModel* battery = nullptr;
    Bq25896Model* charger = nullptr;
    Bq27220Model* gauge = nullptr;
    Lp5562Model* led = nullptr;
};

// Builds the models (the gauge keeps its data memory in DIR/gauge.bin), installs the I2C
// controllers of the chip port and registers the commands. Losing power (ship mode without USB)
// ends the simulator. A second call changes nothing.
void power_models_init(Board& board);

// The models made by power_models_init, for tests; all null before it.
const PowerModels& power_models();

struct LedLevels {
    uint8_t r = 0, g = 0, b = 0, backlight = 0;
};
// What the LED and the backlight show now.
LedLevels power_models_led_levels();
// Called on a board thread whenever what the LED or the backlight shows has changed.
void power_models_on_led_change(std::function<void()> listener);

// VBUS of the USB cable, for whoever plugs and unplugs it.
void power_models_set_vbus(bool present);

// Adds a channel to the `trace` command; `take` returns the lines since its last call.
void trace_channel_add(const std::string& name, std::function<std::vector<std::string>()> take);

} // namespace sim
