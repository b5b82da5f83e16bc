// Fuel gauge start-up against the board's gauge model: a gauge that already holds the board's
// table is only unsealed, compared and sealed; any difference, a wrong profile or a gauge left in
// update mode brings the full reprogramming; gauges that do not answer, answer the wrong device
// number, refuse the keys or garble blocks are reported and nothing halts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/drivers/bq27220.h"
#include "power_test_support.h"
#include "targets/zarn_hal/zarn_hal_i2c.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "tests/support/fw_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;
using Security = sim::Bq27220Model::Security;

// One model serves all the tests and keeps its memory and settings between them, which is why each
// test begins with factory_gauge.
sim::Bq27220Model& gauge() {
    return *sim::power_models().gauge;
}

// A gauge fresh from the factory: sealed, blank data memory, answering as it should.
void factory_gauge() {
    power_bus_up();
    gauge().erase_data_memory();
    gauge().set_security(Security::Sealed);
    gauge().set_device_number(0x0220);
    gauge().set_battery_id(0);
    gauge().set_keys({});
    gauge().set_corrupt_block_writes(false);
    sim::power_models().bus->set_answering(chip::I2cController::I2c1, sim::Bq27220Model::kAddress, true);
    // Taking the events empties the list, so the next take returns only what the test itself
    // caused.
    gauge().take_events();
}

bool power_init_reports_gauge_ok() {
    bool ok = false;
    fw_test_run([&ok] {
        zarn_hal_power_init();
        ok = zarn_hal_power_gauge_is_ok();
    });
    return ok;
}

// The addresses of the board's table, in its order.
const std::vector<std::string> kBoardTableWrites = {"write 0x929B", "write 0x929D", "write 0x929F", "write 0x92A3",
    "write 0x92A9", "write 0x92AB", "write 0x92AD", "write 0x92AF", "write 0x92B1", "write 0x92B2", "write 0x92BD",
    "write 0x92BF", "write 0x92C1", "write 0x92C3", "write 0x92C5", "write 0x92C7", "write 0x92C9", "write 0x92CB",
    "write 0x92CD", "write 0x92CF", "write 0x92D1", "write 0x92B4", "write 0x92B7", "write 0x92BA", "write 0x91DE",
    "write 0x9217"};

// The order matters: the gauge is opened up and put into update mode before the first table write,
// and it leaves that mode before it is sealed.
Events reprogramming() {
    Events events = {"unseal", "reset", "full-access", "enter-cfg"};
    events.insert(events.end(), kBoardTableWrites.begin(), kBoardTableWrites.end());
    events.insert(events.end(), {"exit-cfg", "seal"});
    return events;
}

TEST(GaugeStart, AFactoryGaugeIsProgrammedOnceAndThenOnlyChecked) {
    factory_gauge();
    {
        // The inner scope ends this capture before the second start, whose log must not contain
        // the reset messages.
        LogCapture log;
        EXPECT_TRUE(power_init_reports_gauge_ok());
        EXPECT_EQ(gauge().take_events(), reprogramming());
        EXPECT_TRUE(log.contains("[Gauge] Resetting device"));
        EXPECT_TRUE(log.contains("[Gauge] Updating data memory"));
    }
    EXPECT_EQ(gauge().security(), Security::Sealed);
    // Values land most significant byte first, pointer entries through their pointer.
    EXPECT_EQ(gauge().data_memory(0x929B, 2), Bytes({0x0D, 0x31}));
    EXPECT_EQ(gauge().data_memory(0x929D, 2), Bytes({0x05, 0x14}));
    EXPECT_EQ(gauge().data_memory(0x92BD, 2), Bytes({0x0F, 0xCC}));
    // Two neighbouring one-byte entries read together: 0x0B at 0x92B1 and 0x00 at 0x92B2.
    EXPECT_EQ(gauge().data_memory(0x92B1, 2), Bytes({0x0B, 0x00}));
    EXPECT_EQ(gauge().data_memory(0x9217, 2), Bytes({0x00, 0x01}));

    LogCapture log;
    EXPECT_TRUE(power_init_reports_gauge_ok());
    // No reset, no full access and no write: a matching table needs only the unsealing for the
    // comparison.
    EXPECT_EQ(gauge().take_events(), Events({"unseal", "seal"}));
    EXPECT_FALSE(log.contains("Resetting device"));
    EXPECT_FALSE(log.contains("Data at"));
}

TEST(GaugeStart, OneDifferentWordBringsTheFullReprogramming) {
    factory_gauge();
    // The gauge must hold the board's table first, so that the word changed below is the only
    // difference.
    ASSERT_TRUE(power_init_reports_gauge_ok());
    gauge().take_events();
    gauge().set_data_memory(0x92C1, {0x0E, 0xE0}); // 3808 where the table says 3807

    LogCapture log;
    EXPECT_TRUE(power_init_reports_gauge_ok());
    EXPECT_EQ(gauge().take_events(), reprogramming());
    EXPECT_EQ(log.count("Data at"), 1u);
    // The table's value stands on the left and the gauge's on the right: 0xEDF is 3807, 0xEE0 is
    // 3808.
    EXPECT_TRUE(log.contains("[Gauge] Data at 0x92c1(2): 0x00000edf!=0x00000ee0"));
    EXPECT_TRUE(log.contains("[Gauge] Incorrect configuration data, reset needed"));
    EXPECT_EQ(gauge().data_memory(0x92C1, 2), Bytes({0x0E, 0xDF}));
    EXPECT_EQ(gauge().security(), Security::Sealed);
}

TEST(GaugeStart, AGaugeThatDoesNotAnswerIsTriedTwiceAndMarkedMissing) {
    factory_gauge();
    sim::power_models().bus->set_answering(chip::I2cController::I2c1, sim::Bq27220Model::kAddress, false);
    LogCapture log;
    // Starts as true, so false can only have come from the call.
    bool gauge_ok = true;
    float usb_voltage = 0;
    run_warping([&] {
        zarn_hal_power_init();
        gauge_ok = zarn_hal_power_gauge_is_ok();
        usb_voltage = zarn_hal_power_get_usb_voltage();
    });
    EXPECT_EQ(log.count("[Gauge] ID: Device is not responding"), 2u);
    EXPECT_TRUE(log.contains("[ZarnHalPower] Init OK"));
    EXPECT_FALSE(gauge_ok);
    EXPECT_FLOAT_EQ(usb_voltage, 5.0f); // the charger was set up all the same
    // The model outlives this test, so the gauge is made to answer again.
    sim::power_models().bus->set_answering(chip::I2cController::I2c1, sim::Bq27220Model::kAddress, true);
}

// A table of every entry type, for the driver on its own.
const uint16_t kPointed = 0x1234;
// The entries lie back to back, 2 + 1 + 2 + 4 + 4 = 13 bytes from 0x9300, so one read covers them
// all. The wait entry has no address and leaves no bytes. The end entry is needed because the
// driver is given no length.
const Bq27220DMData kTestTable[] = {
    {Bq27220DMTypePtr16, 0x9300, {.ptr = &kPointed}},
    {Bq27220DMTypeU8, 0x9302, {.u8 = 0x56}},
    {Bq27220DMTypeWait, 0, {.u32 = 100}},
    {Bq27220DMTypeI16, 0x9303, {.i16 = -2}},
    {Bq27220DMTypeU32, 0x9305, {.u32 = 0xA1B2C3D4}},
    {Bq27220DMTypeF32, 0x9309, {.f32 = 1.5f}},
    {Bq27220DMTypeEnd, 0, {.u32 = 0}},
};
// Each value has its most significant byte first: -2 is FF FE and 1.5f is 3F C0 00 00. The first
// two bytes are the value kPointed points to, not the pointer.
const Bytes kTestTableImage = {0x12, 0x34, 0x56, 0xFF, 0xFE, 0xA1, 0xB2, 0xC3, 0xD4, 0x3F, 0xC0, 0x00, 0x00};

bool driver_init() {
    bool ok = false;
    fw_test_run([&ok] {
        // The caller holds the bus for the whole of bq27220_init and gives it back whatever the
        // result.
        zarn_hal_i2c_acquire(&zarn_hal_i2c_handle_power);
        ok = bq27220_init(&zarn_hal_i2c_handle_power, kTestTable);
        zarn_hal_i2c_release(&zarn_hal_i2c_handle_power);
    });
    return ok;
}

TEST(GaugeDriver, EveryEntryTypeIsStoredAsTheGaugeExpects) {
    factory_gauge();
    EXPECT_TRUE(driver_init());
    EXPECT_EQ(gauge().data_memory(0x9300, kTestTableImage.size()), kTestTableImage);
    gauge().take_events();
    EXPECT_TRUE(driver_init());
    // The second start compares each entry type with what the first one stored. A type read back
    // differently from how it was written would show up here as another reprogramming.
    EXPECT_EQ(gauge().take_events(), Events({"unseal", "seal"}));
}

TEST(GaugeDriver, AWrongStateOrProfileIsReprogrammed) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* reason;
    };
    const Case cases[] = {
        {"another battery profile", [] { gauge().set_battery_id(1); }, "[Gauge] Incorrect profile, reset needed"},
        {"left in update mode", [] { fw_test_run([] {
             const uint8_t enter[] = {0x90, 0x00};
             zarn_hal_i2c_acquire(&zarn_hal_i2c_handle_power);
             ASSERT_TRUE(zarn_hal_i2c_write_mem(&zarn_hal_i2c_handle_power, 0xAA, 0x00, enter, 2, 50));
             zarn_hal_i2c_release(&zarn_hal_i2c_handle_power);
         }); },
            "[Gauge] Incorrect state, reset needed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        factory_gauge();
        gauge().set_data_memory(0x9300, kTestTableImage);
        gauge().set_security(Security::FullAccess);
        c.arrange();
        gauge().set_security(Security::Sealed);
        gauge().take_events();
        LogCapture log;
        EXPECT_TRUE(driver_init());
        EXPECT_TRUE(log.contains(c.reason));
        const Events events = gauge().take_events();
        EXPECT_NE(std::find(events.begin(), events.end(), "reset"), events.end());
        EXPECT_EQ(events.back(), "seal");
        gauge().set_battery_id(0);
    }
}

TEST(GaugeDriver, FaultyGaugesAreReportedAndLeftAlone) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"byte-swapped device number", [] { gauge().set_device_number(0x2002); },
            "[Gauge] Invalid Device Number 2002 != 0x0220"},
        {"another device number", [] { gauge().set_device_number(0x0221); },
            "[Gauge] Invalid Device Number 0221 != 0x0220"},
        {"other access keys", [] { gauge().set_keys({{0x1111, 0x2222}, {0xFFFF, 0xFFFF}}); },
            "[Gauge] Unseal failed 3"},
        {"blocks garbled on the way", [] { gauge().set_corrupt_block_writes(true); },
            "[Gauge] Data memory update failed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        factory_gauge();
        // Comes after factory_gauge, which would otherwise undo the fault.
        c.arrange();
        LogCapture log;
        EXPECT_FALSE(driver_init());
        EXPECT_TRUE(log.contains(c.message));
        // With position 0, rfind matches only at the start of the event, so this asks that no
        // event begins with "write". It holds for garbled blocks too, though there the driver does
        // get as far as the update.
        for(const std::string& event : gauge().take_events()) EXPECT_EQ(event.rfind("write", 0), std::string::npos);
    }
}

} // namespace
