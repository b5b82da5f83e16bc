// Power operations over the charger and gauge models: battery values set on the models come out
// of the getters in the callers' units, the charge voltage limit clamps, the 5 V output follows its
// boost-limit dance and faults, charge suppression is counted, ship mode, and the information walks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "power_test_support.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "tests/support/fw_test.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

// The model is looked up on each call, so this and charger() may be used only after power_up() has
// built the models.
sim::BatteryModel& battery() {
    return *sim::power_models().battery;
}

sim::Bq25896Model& charger() {
    return *sim::power_models().charger;
}

// Every test calls this first, so each one can run alone or in any order. The models and the
// driver are shared by the whole process and are not reset between tests, which is why the tests
// set the battery or USB state they depend on.
void power_up() {
    static std::once_flag once;
    std::call_once(once, [] {
        power_bus_up();
        fw_test_run([] { zarn_hal_power_init(); });
    });
}

// The writes to one charger register since the last look.
std::vector<uint8_t> writes_to(uint8_t reg) {
    // Taking the writes empties the whole log, so writes to other registers are dropped here too.
    // A test can therefore look at one register per step, and a second look returns only what was
    // written in between.
    std::vector<uint8_t> values;
    for(const auto& [at, value] : charger().take_writes()) {
        if(at == reg) values.push_back(value);
    }
    return values;
}

TEST(PowerReadings, BatteryValuesComeOutInTheCallersUnits) {
    power_up();
    struct Case {
        sim::BatteryState battery;
        bool charging, done, shutdown;
        float usb_voltage, charger_current;
        uint32_t remaining;
    };
    // The remaining capacity is the charge share of 1300 mAh: 57 % gives 741, 40 % gives 520 and 2
    // % gives 26. The charger reports only current flowing into the battery, so -120 mA reads as 0
    // there while the gauge shows it signed. The last row is a nearly empty battery at 3.1 V
    // without USB, the one that must request a shutdown.
    const Case cases[] = {
        {{57, 3850, -120, 25, 93, false}, false, false, false, 0.0f, 0.0f, 741},
        {{40, 3900, 800, 20, 99, true}, true, false, false, 5.0f, 0.8f, 520},
        {{100, 4200, 0, 30, 100, true}, true, true, false, 5.0f, 0.0f, 1300},
        {{2, 3100, -500, 10, 80, false}, false, false, true, 0.0f, 0.0f, 26},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.battery.charge);
        battery().set(c.battery);
        fw_test_run([&c] {
            EXPECT_EQ(zarn_hal_power_get_pct(), c.battery.charge);
            EXPECT_EQ(zarn_hal_power_get_bat_health_pct(), c.battery.health);
            EXPECT_FLOAT_EQ(zarn_hal_power_get_battery_voltage(ZarnHalPowerICFuelGauge), c.battery.voltage_mv / 1000.0f);
            EXPECT_FLOAT_EQ(zarn_hal_power_get_battery_current(ZarnHalPowerICFuelGauge), c.battery.current_ma / 1000.0f);
            EXPECT_FLOAT_EQ(zarn_hal_power_get_battery_temperature(ZarnHalPowerICFuelGauge), float(c.battery.temperature_c));
            // The charger's converter steps: 20 mV, 0.465 % of the regulator (about 0.8 °C).
            EXPECT_NEAR(zarn_hal_power_get_battery_voltage(ZarnHalPowerICCharger), c.battery.voltage_mv / 1000.0f, 0.010);
            // Both tolerances are about half a converter step, the largest error that rounding to
            // the nearest step can cause.
            EXPECT_NEAR(zarn_hal_power_get_battery_temperature(ZarnHalPowerICCharger), c.battery.temperature_c, 0.4);
            EXPECT_FLOAT_EQ(zarn_hal_power_get_battery_current(ZarnHalPowerICCharger), c.charger_current);
            EXPECT_FLOAT_EQ(zarn_hal_power_get_usb_voltage(), c.usb_voltage);
            EXPECT_EQ(zarn_hal_power_is_charging(), c.charging);
            EXPECT_EQ(zarn_hal_power_is_charging_done(), c.done);
            EXPECT_EQ(zarn_hal_power_is_shutdown_requested(), c.shutdown);
            EXPECT_EQ(zarn_hal_power_get_battery_remaining_capacity(), c.remaining);
            // Full capacity stays at 1300 even in the rows with 93 % or 80 % health, because
            // health is a reading of its own here.
            EXPECT_EQ(zarn_hal_power_get_battery_full_capacity(), 1300u);
            EXPECT_EQ(zarn_hal_power_get_battery_design_capacity(), 1300u);
            EXPECT_TRUE(zarn_hal_power_gauge_is_ok());
        });
    }
}

TEST(PowerReadings, ChargeVoltageLimitClampsToTheChargersRange) {
    power_up();
    // Requests outside the range land on its ends, 3.840 V and 4.208 V. Those inside go down to a
    // 16 mV step: 4.1 V becomes 3.840 + 16 × 0.016 = 4.096 V, and 4.2 V becomes 3.840 + 22 × 0.016
    // = 4.192 V, although 4.208 V is just as near.
    const std::pair<float, float> cases[] = {{4.5f, 4.208f}, {3.0f, 3.840f}, {4.1f, 4.096f}, {4.2f, 4.192f}};
    for(const auto& [asked, stored] : cases) {
        SCOPED_TRACE(asked);
        float limit = 0;
        fw_test_run([&] {
            zarn_hal_power_set_battery_charge_voltage_limit(asked);
            limit = zarn_hal_power_get_battery_charge_voltage_limit();
        });
        EXPECT_FLOAT_EQ(limit, stored);
        EXPECT_EQ(charger().registers()[0x06] & 0x3, 0x2); // the recharge bits stay as they were
    }
}

// Enabling must report success with and without USB, but the boost converter itself runs only when
// USB is absent. The limit writes are the same in both cases.
TEST(PowerOtg, TheOutputComesOnWithAHighLimitAndStaysAt1400mA) {
    power_up();
    for(const bool usb : {false, true}) {
        SCOPED_TRACE(usb);
        battery().set_usb(usb);
        // Drops whatever earlier tests or the set-up wrote, so that the list below holds only the
        // writes of the enable call.
        charger().take_writes();
        bool on = false;
        fw_test_run([&on] { on = zarn_hal_power_enable_otg(); });
        EXPECT_TRUE(on);
        std::vector<uint8_t> limits;
        for(uint8_t value : writes_to(0x0A)) limits.push_back(value & 0x7);
        // The low three bits of register 0x0A hold the boost limit. The order matters: the high
        // setting 6 comes first, then 3, the setting that remains. An extra or missing write fails
        // the comparison as well.
        EXPECT_EQ(limits, std::vector<uint8_t>({6, 3}));
        EXPECT_EQ(charger().boost_active(), !usb);
        fw_test_run([] { zarn_hal_power_disable_otg(); });
        EXPECT_FALSE(charger().boost_active());
    }
}

TEST(PowerOtg, ABoostFaultSwitchesTheOutputOff) {
    power_up();
    // The boost runs only without USB, so USB has to be off before there is an output that can
    // fault.
    battery().set_usb(false);
    fw_test_run([] {
        ASSERT_TRUE(zarn_hal_power_enable_otg());
        EXPECT_FALSE(zarn_hal_power_check_otg_fault());
        // A status check without a fault must leave the output on. This shows that the later
        // switch-off comes from the injected fault and not from the check itself.
        zarn_hal_power_check_otg_status();
        EXPECT_TRUE(zarn_hal_power_is_otg_enabled());
    });
    charger().inject_boost_fault();
    fw_test_run([] {
        zarn_hal_power_check_otg_status();
        EXPECT_FALSE(zarn_hal_power_is_otg_enabled());
    });
}

TEST(PowerCharging, SuppressionIsCountedAndOnlyTheEndsTouchTheCharger) {
    power_up();
    // The battery is taking 500 mA from USB, so a false charging state below can only come from
    // the suppression.
    battery().set({50, 3900, 500, 25, 100, true});
    charger().take_writes();
    fw_test_run([] {
        zarn_hal_power_suppress_charge_enter();
        zarn_hal_power_suppress_charge_enter();
        EXPECT_FALSE(zarn_hal_power_is_charging());
    });
    const std::vector<uint8_t> off = writes_to(0x03);
    // Two enters give a single write, which clears the charge bit 0x10. The nested enter only
    // raises the count.
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0] & 0x10, 0);
    fw_test_run([] { zarn_hal_power_suppress_charge_exit(); });
    // The first exit brings the count from 2 to 1, so the charger must not be touched yet. The
    // second exit reaches zero and sets the bit again.
    EXPECT_TRUE(writes_to(0x03).empty());
    fw_test_run([] {
        zarn_hal_power_suppress_charge_exit();
        EXPECT_TRUE(zarn_hal_power_is_charging());
    });
    const std::vector<uint8_t> on = writes_to(0x03);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0] & 0x10, 0x10);
}

TEST(PowerOff, ShipModeDropsTheBatteryAndTheBoardLivesOnlyOnUsb) {
    power_up();
    battery().set_usb(true);
    // The counter runs for the whole process, so the test compares against its value at the start
    // instead of zero.
    const int lost = power_lost_count();
    fw_test_run([] { zarn_hal_power_off(); });
    EXPECT_FALSE(battery().connected());
    EXPECT_EQ(power_lost_count(), lost);
    // The battery is already disconnected, so removing USB takes the last supply away and exactly
    // one power loss is counted. Plugging USB in again ends ship mode and reconnects the battery,
    // which also leaves the model usable for later tests.
    battery().set_usb(false);
    EXPECT_EQ(power_lost_count(), lost + 1);
    battery().set_usb(true);
    EXPECT_TRUE(battery().connected());
}

TEST(PowerStart, AChargerThatDoesNotAnswerGivesZerosAndNothingHalts) {
    power_up();
    battery().set({60, 3900, 500, 25, 100, true});
    sim::power_models().bus->set_answering(chip::I2cController::I2c1, sim::Bq25896Model::kAddress, false);
    LogCapture log;
    // The starting values are the opposite of what is expected, so a getter result that never
    // arrives cannot pass as a zero. The model is really charging at this point, which makes the
    // false reading a result of the silent bus.
    float usb_voltage = -1, limit = -1;
    bool charging = true, gauge_ok = false;
    // The initialisation waits between its retries, so it runs under warped time.
    run_warping([&] {
        zarn_hal_power_init();
        usb_voltage = zarn_hal_power_get_usb_voltage();
        limit = zarn_hal_power_get_battery_charge_voltage_limit();
        charging = zarn_hal_power_is_charging();
        gauge_ok = zarn_hal_power_gauge_is_ok();
    });
    EXPECT_EQ(log.count("[Charger] Register reset failed"), 2u);
    EXPECT_TRUE(log.contains("[ZarnHalPower] Init OK"));
    EXPECT_FLOAT_EQ(usb_voltage, 0.0f);
    EXPECT_FLOAT_EQ(limit, 0.0f);
    EXPECT_FALSE(charging);
    EXPECT_TRUE(gauge_ok);
    // The driver was last initialised without a charger, and power_up() will not do it again. The
    // charger has to answer before the second initialisation, or later tests would start from the
    // failed state.
    sim::power_models().bus->set_answering(chip::I2cController::I2c1, sim::Bq25896Model::kAddress, true);
    fw_test_run([] { zarn_hal_power_init(); });
}

Pairs walk(char separator) {
    Pairs pairs;
    fw_test_run([&] {
        zarn_hal_power_info_get(
            [](const char* key, const char* value, bool last, void* context) {
                auto* out = static_cast<Pairs*>(context);
                out->emplace_back(key, value);
                // The marker entry makes the position of the last flag visible in the list, so 12
                // readings give 13 pairs.
                if(last) out->emplace_back("(last)", "");
            },
            separator, &pairs);
    });
    return pairs;
}

TEST(PowerInfo, TheWalkNamesEveryReadingInOrder) {
    power_up();
    // The limit survives from earlier tests, so it is set here to make the expected 4208 mV
    // certain.
    fw_test_run([] { zarn_hal_power_set_battery_charge_voltage_limit(4.208f); });
    battery().set({57, 3850, -120, 25, 93, false});
    EXPECT_EQ(walk('.'), (Pairs{{"format.major", "2"}, {"format.minor", "1"}, {"charge.level", "57"},
                             {"charge.state", "discharging"}, {"charge.voltage.limit", "4208"},
                             {"battery.voltage", "3850"}, {"battery.current", "-120"}, {"battery.temp", "25"},
                             {"battery.health", "93"}, {"capacity.remain", "741"}, {"capacity.full", "1300"},
                             {"capacity.design", "1300"}, {"(last)", ""}}));
    const Pairs underscored = walk('_');
    ASSERT_EQ(underscored.size(), 13u);
    EXPECT_EQ(underscored[0], std::make_pair(std::string("power_info_major"), std::string("2")));
    EXPECT_EQ(underscored[4].first, "charge_voltage_limit");

    const std::pair<sim::BatteryState, const char*> states[] = {
        {{40, 3900, 800, 20, 99, true}, "charging"},
        {{100, 4200, 0, 20, 99, true}, "charged"},
    };
    for(const auto& [state, text] : states) {
        battery().set(state);
        // Entry 3 is the charge state. Current into the battery reads as charging, while a full
        // battery with no current on USB reads as charged.
        EXPECT_EQ(walk('.')[3].second, text);
    }
}

TEST(PowerInfo, TheDebugWalkShowsTheRegistersOfBothChips) {
    power_up();
    Pairs pairs;
    fw_test_run([&] {
        zarn_hal_power_debug_get(
            [](const char* key, const char* value, bool last, void* context) {
                auto* out = static_cast<Pairs*>(context);
                // The flag is folded into the value, so the entry count stays that of the walk and
                // an index still matches a register.
                out->emplace_back(key, last ? std::string(value) + " (last)" : value);
            },
            &pairs);
    });
    ASSERT_FALSE(pairs.empty());
    // The charger registers come first, one entry each from register 0, so index 0x14 is register
    // 0x14. The gauge closes the walk with its design capacity, 0x0514 = 1300.
    EXPECT_EQ(pairs[0x14], std::make_pair(std::string("charger.reg14"), std::string("0x02")));
    EXPECT_EQ(pairs.back(), std::make_pair(std::string("gauge.design_capacity"), std::string("0x0514 (last)")));
}

} // namespace
