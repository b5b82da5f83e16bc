// The board's power bus and its control commands (see power_models.h).
#include "power_models.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "battery_model.h"
#include "bq25896_model.h"
#include "bq27220_model.h"
#include "i2c_bus.h"
#include "lp5562_model.h"
#include "targets/sim/board_i.h"
#include "targets/sim/usb/usb_host.h"
#include "targets/sim/usb/usb_model.h"

namespace sim {

namespace {

// Never destroyed: the firmware may use the bus until the process ends.
PowerModels models;

// Guards the listener and the channel map below. Both users copy the callback out and call it with
// the mutex released, so a callback may itself register a listener or a channel without deadlock.
std::mutex hooks_mutex;
std::function<void()> led_listener;
std::map<std::string, std::function<std::vector<std::string>()>> trace_channels;

// The cell's open-circuit voltage runs from empty to full over this span; the defaults (75 %,
// 3950 mV) lie on it. Plugged in below full it takes the charger's current; unplugged, the board
// draws a little.
constexpr int32_t kEmptyCellMv = 3275;
constexpr int32_t kCellSpanMv = 900;
constexpr int32_t kChargeCurrentMa = 500;
constexpr int32_t kIdleDrawMa = 30;

// How often a board thread looks at the LED controller while a program engine runs, so that a
// blinking LED shows on the front-ends without any bus traffic; with no engine running it waits
// for a register write.
constexpr auto kLedPollInterval = std::chrono::milliseconds(10);
constexpr auto kLedIdleWait = std::chrono::seconds(10);

void notify_led_change() {
    std::function<void()> listener;
    {
        std::lock_guard lock(hooks_mutex);
        listener = led_listener;
    }
    if(listener) listener();
}

void led_poll_main() {
    for(;;) {
        models.led->wait_engines(kLedIdleWait);
        std::this_thread::sleep_for(kLedPollInterval);
        if(models.led->advance()) notify_led_change();
    }
}

// Accepts a whole decimal number from min to max and leaves value alone otherwise. "12x" fails
// because strtol stops at the x. A number too big for long is clamped to the limit of long, which
// the range check then rejects for ranges as narrow as those used here.
bool parse_int(const std::string& text, long min, long max, int32_t& value) {
    if(text.empty()) return false;
    char* end = nullptr;
    const long parsed = strtol(text.c_str(), &end, 10);
    if(*end || parsed < min || parsed > max) return false;
    value = int32_t(parsed);
    return true;
}

std::string battery_reply(const BatteryState& s) {
    return "ok charge=" + std::to_string(s.charge) + " voltage=" + std::to_string(s.voltage_mv) +
           " current=" + std::to_string(s.current_ma) + " temp=" + std::to_string(s.temperature_c) +
           " health=" + std::to_string(s.health) + " usb=" + (s.usb ? "1" : "0");
}

std::string battery_command(const std::vector<std::string>& args) {
    BatteryState state = models.battery->state();
    const bool usb_before = state.usb;
    struct Field {
        const char* key;
        int32_t* value;
        long min, max;
    };
    int32_t usb = state.usb;
    const Field fields[] = {
        {"charge", &state.charge, 0, 100},
        {"voltage", &state.voltage_mv, 0, 6000},
        {"current", &state.current_ma, -32768, 32767},
        {"temp", &state.temperature_c, -40, 125},
        {"health", &state.health, 0, 100},
        {"usb", &usb, 0, 1},
    };
    for(const std::string& arg : args) {
        const size_t equals = arg.find('=');
        const std::string key = arg.substr(0, equals);
        const Field* field = nullptr;
        for(const Field& candidate : fields) {
            if(key == candidate.key) field = &candidate;
        }
        if(!field || equals == std::string::npos) {
            return "err usage: battery [charge=PCT] [voltage=MV] [current=MA] [temp=C] [health=PCT] [usb=0/1]";
        }
        if(!parse_int(arg.substr(equals + 1), field->min, field->max, *field->value)) {
            return "err bad value: " + arg;
        }
    }
    state.usb = usb != 0;
    // What was not given follows what was: a charge alone moves the voltage along the cell's curve,
    // and a supply plugged or pulled turns the current into charging or drawing.
    const auto given = [&](const char* key) {
        return std::any_of(args.begin(), args.end(), [key](const std::string& arg) {
            return arg.compare(0, strlen(key) + 1, std::string(key) + "=") == 0;
        });
    };
    if(given("charge") && !given("voltage")) state.voltage_mv = kEmptyCellMv + state.charge * kCellSpanMv / 100;
    if(state.usb != usb_before && !given("current")) {
        state.current_ma = state.usb ? (state.charge < 100 ? kChargeCurrentMa : 0) : -kIdleDrawMa;
    }
    models.battery->set(state);
    // VBUS and the cable are one: the USB host sees the device come and go with it.
    if(state.usb != usb_before && usb_model_host()) usb_model_host()->set_plugged(state.usb);
    return battery_reply(state);
}

std::string led_line(const Lp5562Model::Output& out) {
    return "r=" + std::to_string(out.r) + " g=" + std::to_string(out.g) + " b=" + std::to_string(out.b) +
           " backlight=" + std::to_string(out.w);
}

// Taking the trace empties it, so the next call starts after these entries. Times are cut to whole
// milliseconds: a change at 12999 us is listed at 12, and two changes may share a number.
std::vector<std::string> take_led_trace() {
    std::vector<std::string> lines;
    for(const Lp5562Model::TraceEntry& entry : models.led->take_trace()) {
        lines.push_back(std::to_string(entry.time_us / 1000) + " " + led_line(entry.output));
    }
    return lines;
}

// trace CHANNEL [LAST]: every change since the last call, or only the last LAST of them.
std::string trace_command(const std::vector<std::string>& args) {
    int32_t last = INT32_MAX;
    if(args.empty() || args.size() > 2 || (args.size() == 2 && !parse_int(args[1], 1, INT32_MAX, last))) {
        return "err usage: trace CHANNEL [LAST]";
    }
    std::function<std::vector<std::string>()> take;
    {
        std::lock_guard lock(hooks_mutex);
        const auto channel = trace_channels.find(args[0]);
        if(channel == trace_channels.end()) return "err unknown channel: " + args[0];
        take = channel->second;
    }
    const std::vector<std::string> lines = take();
    std::string reply = "ok";
    for(size_t i = lines.size() > size_t(last) ? lines.size() - size_t(last) : 0; i < lines.size(); i++) {
        reply += "\n" + lines[i];
    }
    return reply + "\nend";
}

} // namespace

void power_models_init(Board& board) {
    if(models.bus) return;
    models.battery = new BatteryModel;
    models.charger = new Bq25896Model(*models.battery);
    models.gauge = new Bq27220Model(*models.battery, board.options.data_dir + "/gauge.bin");
    models.led = new Lp5562Model;
    models.bus = new I2cBusModel;
    models.bus->attach(chip::I2cController::I2c1, Bq25896Model::kAddress, models.charger);
    models.bus->attach(chip::I2cController::I2c1, Bq27220Model::kAddress, models.gauge);
    models.bus->attach(chip::I2cController::I2c1, Lp5562Model::kAddress, models.led);
    chip::install_i2c(models.bus);

    Board* b = &board;
    models.battery->on_power_lost([b] {
        b->console->note("power lost: the battery is disconnected and no USB supply is present");
        board_quit();
    });
    trace_channel_add("led", take_led_trace);
    board.control->add("battery", battery_command,
        "battery [charge=PCT] [voltage=MV] [current=MA] [temp=C] [health=PCT] [usb=0/1]: set, then show");
    board.control->add("led", [](const auto& args) {
        return args.empty() ? "ok " + led_line(models.led->output()) : std::string("err usage: led");
    }, "led: ok r=R g=G b=B backlight=W (0-255)");
    board.control->add("trace", trace_command, "trace led|speaker|vibro [LAST]: each change since the last call (or the last LAST), ms first");
    std::thread(led_poll_main).detach();
}

const PowerModels& power_models() {
    return models;
}

// Gives all zeros before power_models_init, so a front-end may ask at any time.
LedLevels power_models_led_levels() {
    if(!models.led) return {};
    const Lp5562Model::Output out = models.led->output();
    return {out.r, out.g, out.b, out.w};
}

// There is one listener: a new one replaces the old, and an empty function switches notification
// off. A notification already under way works on its own copy and may still reach the old
// listener.
void power_models_on_led_change(std::function<void()> listener) {
    std::lock_guard lock(hooks_mutex);
    led_listener = std::move(listener);
}

// Does nothing before power_models_init. Unlike the battery command it does not tell the USB host,
// so the caller has to handle that side of the cable.
void power_models_set_vbus(bool present) {
    if(models.battery) models.battery->set_usb(present);
}

// A name already in use gets the new function. It runs on the thread that handles the trace
// command, so it must do its own locking for data shared with other threads.
void trace_channel_add(const std::string& name, std::function<std::vector<std::string>()> take) {
    std::lock_guard lock(hooks_mutex);
    trace_channels[name] = std::move(take);
}

} // namespace sim
