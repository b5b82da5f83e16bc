// The display: the controller model on the display/SD bus (chip select PC11), its data/command line
// (PB1) and reset line (PB0, low = reset), and the control commands that picture what it shows.
#include "board_i.h"
#include "models/display_st7567.h"
#include "frontends/frontend.h"
#include "frontends/screen_recorder.h"

namespace sim {

namespace {

constexpr chip::GpioPort kCsPort = chip::GpioPort::C;
constexpr uint8_t kCsPin = 11;
constexpr chip::GpioPort kDcPort = chip::GpioPort::B;
constexpr uint8_t kDcPin = 1;
constexpr chip::GpioPort kResetPort = chip::GpioPort::B;
constexpr uint8_t kResetPin = 0;

// The recording of `screen record`; the board lives as long as the process, and so does it.
ScreenRecorder* recorder;

// Files named on the control socket are written by the simulator, whose working folder the client
// cannot know: only absolute paths are taken.
bool absolute_path(const std::string& path, std::string& error) {
    if(!path.empty() && path[0] == '/') return true;
    error = "err not an absolute path: " + path + " (the simulator runs elsewhere; give the full path)";
    return false;
}

bool parse_scale(const std::vector<std::string>& args, size_t index, unsigned& scale, std::string& error) {
    scale = 1;
    if(args.size() <= index) return true;
    const std::string& text = args[index];
    if(text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
       std::stoul(text) < 1 || std::stoul(text) > picture::kMaxScale) {
        error = "err bad scale: " + text + " (1 to " + std::to_string(picture::kMaxScale) + ")";
        return false;
    }
    scale = unsigned(std::stoul(text));
    return true;
}

// args: "record", then "start PATH.gif [SCALE]" or "stop".
std::string record_command(const std::vector<std::string>& args) {
    std::string error;
    if((args.size() == 3 || args.size() == 4) && args[1] == "start") {
        unsigned scale;
        if(!absolute_path(args[2], error) || !parse_scale(args, 3, scale, error)) return error;
        return recorder->start(args[2], scale, error) ? "ok" : "err " + error;
    }
    if(args.size() == 2 && args[1] == "stop") {
        ScreenRecorder::Result result;
        if(!recorder->stop(result, error)) return "err " + error;
        return "ok frames=" + std::to_string(result.frames) + " ms=" + std::to_string(result.duration_ms) + " " +
               result.path;
    }
    return "err usage: screen record start PATH.gif [SCALE] | screen record stop";
}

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
    std::string error;
    if((args.size() == 2 || args.size() == 3) && args[0] == "png") {
        unsigned scale;
        if(!absolute_path(args[1], error) || !parse_scale(args, 2, scale, error)) return error;
        return screen_write_png(image, args[1], scale, error) ? "ok" : "err " + error;
    }
    if(args.size() == 2 && args[0] == "pbm") {
        if(!absolute_path(args[1], error)) return error;
        return screen_write_pbm(image, args[1]) ? "ok" : "err cannot write " + args[1];
    }
    if(!args.empty() && args[0] == "record") return record_command(args);
    return "err usage: screen png PATH [SCALE] | pbm PATH | text | state | record start PATH.gif [SCALE] | record stop";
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
    recorder = new ScreenRecorder(board_screen);
    b.control->add("screen", screen_command,
        "screen png PATH [SCALE] | pbm PATH | text | state | record start PATH.gif [SCALE] | record stop: what the "
        "panel shows (absolute paths)");
}

} // namespace sim
