// Control commands of the power bus: battery settings and their checks, what the LED shows, and
// the trace channels.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "targets/sim/board_i.h"
#include "targets/sim/power/battery_model.h"
#include "targets/sim/power/i2c_bus.h"
#include "targets/sim/power/power_models.h"
#include "tests/support/fw_test.h"

namespace {

// Sends control command lines to the simulated board and checks the exact text replies, with LED
// state produced by register writes on the bus model. The board and its power models are shared by
// the whole process, so battery values and trace contents carry over from one command to the next.
// Each test therefore calls start() before touching either.
std::string run(const std::string& line) {
    return sim::board().control->execute(line);
}

void start() {
    // fw_test_run returns only after its empty body has run, so the board is up before the power
    // models are attached to it, once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        fw_test_run([] {});
        sim::power_models_init(sim::board());
    });
}

// One register write to the LED controller, as the firmware's driver would make it.
void led_write(uint8_t reg, uint8_t value) {
    sim::I2cBusModel& bus = *sim::power_models().bus;
    const uint8_t bytes[] = {reg, value};
    // The 7-bit address goes out shifted left by one, 0x30 becoming 0x60, which leaves bit 0 clear
    // for a write.
    bus.start(chip::I2cController::I2c1, 0x30 << 1);
    bus.write(chip::I2cController::I2c1, bytes, sizeof(bytes));
    bus.stop(chip::I2cController::I2c1);
}

TEST(PowerCommands, BatterySetsTheModelAndRefusesBadValues) {
    start();
    struct Case {
        const char* line;
        const char* reply;
    };
    // Order matters: each reply builds on the settings before it. Refused lines change nothing, so
    // charge=50 and temp=30 survive charge=101 and temp=hot.
    const Case cases[] = {
        {"battery charge=50 voltage=3700 current=-200 temp=30 usb=0",
            "ok charge=50 voltage=3700 current=-200 temp=30 health=100 usb=0"},
        {"battery health=81", "ok charge=50 voltage=3700 current=-200 temp=30 health=81 usb=0"},
        {"battery charge=101", "err bad value: charge=101"},
        {"battery temp=hot", "err bad value: temp=hot"},
        {"battery voltage=", "err bad value: voltage="},
        {"battery volts=3", "err usage: battery [charge=PCT] [voltage=MV] [current=MA] [temp=C] [health=PCT] [usb=0/1]"},
        // Plugged in below full, the battery takes the charger's current unless told otherwise.
        {"battery usb=1", "ok charge=50 voltage=3700 current=500 temp=30 health=81 usb=1"},
        {"battery", "ok charge=50 voltage=3700 current=500 temp=30 health=81 usb=1"},
    };
    for(const Case& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
    const sim::BatteryState state = sim::power_models().battery->state();
    EXPECT_EQ(state.charge, 50);
    EXPECT_EQ(state.current_ma, 500);
    EXPECT_TRUE(state.usb);
}

TEST(PowerCommands, LedShowsTheOutputsAndTraceTheirChanges) {
    start();
    // Reading a trace empties it, so this drops earlier changes and the match below sees only this
    // test's writes.
    run("trace led");
    led_write(0x00, 0x40); // chip on
    led_write(0x70, 0x00); // all channels direct
    led_write(0x04, 0x12); // red
    led_write(0x0E, 0xC8); // backlight
    EXPECT_EQ(run("led"), "ok r=18 g=0 b=0 backlight=200");
    EXPECT_EQ(run("led now"), "err usage: led");

    const std::string trace = run("trace led");
    // Four writes give two entries: the first two alter no output, then red becomes 0x12 = 18 and
    // backlight 0xC8 = 200.
    EXPECT_TRUE(std::regex_match(trace,
        std::regex("ok\n[0-9]+ r=18 g=0 b=0 backlight=0\n[0-9]+ r=18 g=0 b=0 backlight=200\nend")))
        << trace;
    EXPECT_EQ(run("trace led"), "ok\nend");
    EXPECT_EQ(run("trace sonar"), "err unknown channel: sonar");
    EXPECT_EQ(run("trace"), "err usage: trace CHANNEL [LAST]");

    sim::trace_channel_add("test", [] { return std::vector<std::string>{"1 a", "2 b"}; });
    EXPECT_EQ(run("trace test"), "ok\n1 a\n2 b\nend");
    // The optional number keeps the newest lines; 5 exceeds the two available and returns both.
    EXPECT_EQ(run("trace test 1"), "ok\n2 b\nend");
    EXPECT_EQ(run("trace test 5"), "ok\n1 a\n2 b\nend");
}

} // namespace
