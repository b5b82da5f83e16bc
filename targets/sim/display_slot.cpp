// The display: the controller model on the display/SD bus (chip select PC11), its data/command line
// (PB1) and reset line (PB0, low = reset), and the control commands that picture what it shows.
#include "board_i.h"
#include "models/display_st7567.h"
#include "frontends/frontend.h"

namespace sim {

namespace {

constexpr chip::GpioPort kCsPort = chip::GpioPort::C;
constexpr uint8_t kCsPin = 11;
constexpr chip::GpioPort kDcPort = chip::GpioPort::B;
constexpr uint8_t kDcPin = 1;
constexpr chip::GpioPort kResetPort = chip::GpioPort::B;
constexpr uint8_t kResetPin = 0;

std::string screen_command(const std::vector<std::string>& args) {
    const ScreenImage image = board_screen();
    if(args.size() == 1 && args[0] == "text") {
        std::string reply = "ok";
        for(const std::string& row : screen_rows(image)) reply += "\n" + row;
        return reply + "\nend";
    }
    if(args.size() == 1 && args[0] == "state") {
        const DisplayState state = board().display->state();
        char reply[160];
        snprintf(reply, sizeof(reply), "ok on=%d all_on=%d inverse=%d power=%u contrast=%u start_line=%u data_bytes=%u resets=%u",
            state.display_on, state.all_pixels_on, state.inverse, state.power_control, state.contrast,
            state.start_line, state.data_bytes, state.resets);
        return std::string(reply);
    }
    if(args.size() == 2 && args[0] == "png") {
        return screen_write_png(image, args[1]) ? "ok" : "err cannot write " + args[1];
    }
    if(args.size() == 2 && args[0] == "pbm") {
        return screen_write_pbm(image, args[1]) ? "ok" : "err cannot write " + args[1];
    }
    return "err usage: screen png PATH | pbm PATH | text | state";
}

} // namespace

ScreenImage board_screen() {
    return board().display->picture();
}

void display_slot_init(Board& b) {
    b.display = std::make_unique<DisplaySt7567>();
    DisplaySt7567* display = b.display.get();
    // Chip selects have pull-ups on the board, so a device is deselected until its pin is set up.
    b.gpio->set_board_pull(kCsPort, kCsPin, true);
    b.spi_devices.push_back(
        {chip::SpiController::Spi2, kCsPort, kCsPin, [display](uint8_t mosi) { return display->exchange(mosi); }});
    b.gpio->observe(kCsPort, kCsPin, [display](bool level) {
        display->set_chip_select(level);
        if(level) frontend_changed();
    });
    b.gpio->observe(kDcPort, kDcPin, [display](bool level) { display->set_data_command(level); });
    b.gpio->observe(kResetPort, kResetPin, [display](bool level) {
        display->set_reset(level);
        frontend_changed();
    });
    b.control->add("screen", screen_command, "screen png PATH | pbm PATH | text | state: what the panel shows");
}

} // namespace sim
