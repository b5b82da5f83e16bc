// Vibration motor operations seen on the board's motor model: its pin, its command and its trace.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>

#include "targets/sim/board_i.h"
#include "targets/sim/models/vibro.h"
#include "targets/zarn_hal/zarn_hal_gpio.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_vibro.h"
#include "tests/support/fw_test.h"

namespace {

std::string control(const std::string& line) {
    return sim::board().control->execute(line);
}

// The motor is driven through the firmware call, then checked at the pin, in the board's command
// and in its trace.
TEST(ZarnHalVibro, ThePinRunsTheMotor) {
    static std::once_flag once;
    // Initialisation is kept to once per process, even if the test is repeated.
    std::call_once(once, [] { fw_test_run([] { zarn_hal_vibro_init(); }); });
    control("trace vibro");
    fw_test_run([] {
        EXPECT_FALSE(zarn_hal_gpio_read(&gpio_vibro));
        EXPECT_EQ(control("vibro"), "ok off");
        zarn_hal_vibro_on(true);
        EXPECT_TRUE(zarn_hal_gpio_read(&gpio_vibro));
        EXPECT_EQ(control("vibro"), "ok on");
        // Switching on a motor that already runs must leave no second "on" in the trace, which the
        // pattern below checks.
        zarn_hal_vibro_on(true);
        zarn_hal_vibro_on(false);
        EXPECT_EQ(control("vibro"), "ok off");
    });
    const std::string reply = control("trace vibro");
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(ok\n\d+ on\n\d+ off\nend)"))) << reply;
    // The query takes no argument, so an extra one gives the usage error.
    EXPECT_EQ(control("vibro 1"), "err usage: vibro");
}

} // namespace
