// The board's power-bus chip models, driven byte by byte over their own I2C wire: acknowledge and
// wire log, LP5562 engine instructions in model time and channel routing, bq27220 seal states, keys,
// data-memory checksums and persistence, bq25896 converter codes, status, faults and ship mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "targets/sim/power/battery_model.h"
#include "targets/sim/power/bq25896_model.h"
#include "targets/sim/power/bq27220_model.h"
#include "targets/sim/power/i2c_bus.h"
#include "targets/sim/power/lp5562_model.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::Lp5562Model;
constexpr auto kBus = chip::I2cController::I2c1;

// A controller that speaks to one device the way the drivers do.
class Wire {
public:
    // The bus keeps a pointer to the device, so the device must outlive this object. The fixtures
    // declare their model before their wire for that reason.
    Wire(sim::I2cDevice& device, uint8_t address) : address_(address) {
        bus_.attach(kBus, address, &device);
    }

    // One transaction: address, register pointer, then the data. The chain stops at the first part
    // that is not acknowledged, but the stop condition is sent in either case, so the next
    // transaction starts on a free bus.
    bool write(uint8_t reg, const Bytes& data) {
        const uint8_t pointer = reg;
        const bool ok = bus_.start(kBus, uint8_t(address_ << 1)) && bus_.write(kBus, &pointer, 1) &&
                        bus_.write(kBus, data.data(), data.size());
        bus_.stop(kBus);
        return ok;
    }

    Bytes read(uint8_t reg, size_t size) {
        Bytes data(size);
        bus_.start(kBus, uint8_t(address_ << 1));
        bus_.write(kBus, &reg, 1);
        // A second start without a stop in between switches to reading while the chip keeps the
        // register pointer just written. Acknowledgements are not checked in this function.
        bus_.start(kBus, uint8_t(address_ << 1 | 1));
        bus_.read(kBus, data.data(), size, true);
        bus_.stop(kBus);
        return data;
    }

    uint8_t read8(uint8_t reg) {
        return read(reg, 1)[0];
    }

    // Little-endian words, as the gauge's standard commands are.
    uint16_t read_le16(uint8_t reg) {
        const Bytes bytes = read(reg, 2);
        // The lower register holds the low byte: 0x14 followed by 0x05 reads as 0x0514, which is
        // 1300.
        return uint16_t(bytes[0] | bytes[1] << 8);
    }

    bool control(uint16_t subcommand) {
        // Sent low byte first, so 0x0414 goes out as 14 04.
        return write(0x00, {uint8_t(subcommand & 0xFF), uint8_t(subcommand >> 8)});
    }

    sim::I2cBusModel& bus() {
        return bus_;
    }

private:
    sim::I2cBusModel bus_;
    uint8_t address_;
};

TEST(I2cBusModel, AcknowledgesOnlyAnsweringDevicesAndLogsTheWire) {
    sim::BatteryModel battery;
    sim::Bq25896Model charger(battery);
    Wire wire(charger, sim::Bq25896Model::kAddress);
    sim::I2cBusModel& bus = wire.bus();
    bus.set_logging(true);

    EXPECT_EQ(wire.read8(0x14), 0x02);
    EXPECT_FALSE(bus.start(kBus, 0x10 << 1));
    bus.stop(kBus);
    // The charger stays attached but no longer acknowledges its address. The write then ends right
    // after the address, which is why the log has "S D6! P" with no register byte.
    bus.set_answering(kBus, sim::Bq25896Model::kAddress, false);
    EXPECT_FALSE(wire.write(0x03, {0x3A}));
    bus.set_answering(kBus, sim::Bq25896Model::kAddress, true);
    const uint8_t bytes[] = {0x07, 0x8D};
    EXPECT_TRUE(bus.start(kBus, 0xD6));
    EXPECT_TRUE(bus.write(kBus, bytes, 2));
    bus.stop(kBus);

    // In the log S is a start, Sr a repeated start, P a stop, r marks a byte read from the device,
    // and ! follows a byte nobody acknowledged. 0x10 << 1 appears as 20, and the charger's address
    // as D6 for writing and D7 for reading.
    EXPECT_EQ(bus.take_log(),
        (std::vector<std::string>{"S D6 14 Sr D7 r02 P", "S 20! P", "S D6! P", "S D6 07 8D P"}));
}

// --- LP5562 -----------------------------------------------------------------------------------

class ManualClock {
public:
    // Microseconds of model time. It moves only through advance_ms, so any number of register
    // writes between two calls happen at the same instant.
    uint64_t now = 0;
    sim::ModelClock source() {
        // Captures this, so the clock must outlive the models that hold the source and must not be
        // moved. The fixtures declare it first.
        return [this] { return now; };
    }
    void advance_ms(uint64_t ms) {
        now += ms * 1000;
    }
};

// The value for kSetPwm goes into its low byte. It is the same encoding as a long wait of zero
// steps. Or-ing 0x0800 into kEnd makes the program's end also reset the output.
constexpr uint16_t kSetPwm = 0x4000, kGoToStart = 0x0000, kEnd = 0xC000;
constexpr uint16_t wait_long(uint8_t steps) {
    // The step count has six bits, 0 to 63, at 15.625 ms each: six steps are 0x4600. From 64 on it
    // would spill into the bits that select the instruction.
    return uint16_t(0x4000 | steps << 8);
}
constexpr uint16_t ramp_up_short(uint8_t step_time, uint8_t increment) {
    // The same layout without 0x4000, so the time unit is the short one of about 0.49 ms. Bit 7
    // turns the ramp downwards, which leaves seven bits for the increment, and an increment of 0
    // makes it a plain short wait.
    return uint16_t(step_time << 8 | increment);
}
constexpr uint16_t branch(uint8_t loops, uint8_t target) {
    // The loop count starts at bit 7 and the low bits hold the index of the instruction to go back
    // to: branch(2, 1) is 0xA101.
    return uint16_t(0xA000 | loops << 7 | target);
}

class Lp5562Test : public testing::Test {
protected:
    Lp5562Test() : led_(clock_.source()), wire_(led_, Lp5562Model::kAddress) {
        wire_.write(0x00, {0x40}); // chip on
        wire_.write(0x08, {0x01}); // internal clock
        wire_.write(0x70, {0x00}); // every channel direct
        // Drops whatever the three setup writes recorded, so a test sees only its own changes.
        led_.take_trace();
    }

    // Loads `program` into engine 1 and runs it on the red channel.
    void run_on_red(const std::vector<uint16_t>& program) {
        wire_.write(0x01, {0x10}); // engine 1: load
        Bytes bytes;
        // Program memory takes the high byte of each instruction first: set PWM to 200 is 0x40C8
        // and goes out as 40 C8.
        for(uint16_t instruction : program) {
            bytes.push_back(uint8_t(instruction >> 8));
            bytes.push_back(uint8_t(instruction & 0xFF));
        }
        wire_.write(0x10, bytes);
        wire_.write(0x01, {0x20}); // engine 1: run mode
        // 0x60 is the chip-on bit 0x40 together with the execute bit 0x20. Leaving out 0x40 would
        // switch the chip off.
        wire_.write(0x00, {0x60}); // engine 1: execute
        // From direct mode, red first follows the engine with this write. The clock has not moved
        // since the program started, so the first change on red is also the program's time zero.
        wire_.write(0x70, {0x10}); // red from engine 1
    }

    // (ms since the first change, red) of each change.
    std::vector<std::pair<uint64_t, uint8_t>> red_changes() {
        std::vector<std::pair<uint64_t, uint8_t>> changes;
        // Taking the trace empties it, so a second call returns only what happened since.
        const auto trace = led_.take_trace();
        for(const auto& entry : trace) {
            // Division cuts off the fraction, so a change after 1.95 ms is listed at 1. An empty
            // trace never enters the loop, so front() is only used when there is an entry.
            changes.emplace_back((entry.time_us - trace.front().time_us) / 1000, entry.output.r);
        }
        return changes;
    }

    ManualClock clock_;
    Lp5562Model led_;
    Wire wire_;
};

TEST_F(Lp5562Test, BlinkProgramKeepsItsTimesInModelTime) {
    // 100 ms on (wait of 6 x 15.625 ms + 13 x 0.49 ms), 900 ms off, forever.
    run_on_red({kSetPwm | 200, wait_long(6), uint16_t(13 << 8), kSetPwm | 0, wait_long(57), uint16_t(19 << 8),
        kGoToStart});
    // In 32768ths of a second the light is on for 6 x 512 + 13 x 16 = 3280 and off for 57 x 512 +
    // 19 x 16 = 29488. Together that is exactly 32768, so the period does not drift. After 2500 ms
    // the third dark phase is still running, which leaves six changes.
    clock_.advance_ms(2500);
    EXPECT_EQ(red_changes(),
        (std::vector<std::pair<uint64_t, uint8_t>>{{0, 200}, {100, 0}, {1000, 200}, {1100, 0}, {2000, 200}, {2100, 0}}));
}

TEST_F(Lp5562Test, InstructionsBehaveAsTheirEncodingSays) {
    struct Case {
        const char* what;
        std::vector<uint16_t> program;
        uint64_t run_ms;
        std::vector<std::pair<uint64_t, uint8_t>> changes;
    };
    // Times are cut to whole milliseconds: three waits of 312.5 ms make 937.5 and appear as 937,
    // and four long steps make 62.5 and appear as 62. The branch goes back to instruction 1, the
    // wait, so the set before it runs once.
    const Case cases[] = {
        // 3 steps of 4 x 16 cycles (1.95 ms) each, one PWM count per step; end holds the value.
        {"ramp up then end", {kSetPwm | 10, ramp_up_short(4, 3), kEnd}, 50, {{0, 10}, {1, 11}, {3, 12}, {5, 13}}},
        {"ramp down", {kSetPwm | 10, uint16_t(ramp_up_short(4, 2) | 0x80), kEnd}, 50, {{0, 10}, {1, 9}, {3, 8}}},
        // The wait runs 1 + 2 times before the branch falls through.
        {"branch loop count", {kSetPwm | 5, wait_long(20), branch(2, 1), kSetPwm | 6, kEnd}, 2000,
            {{0, 5}, {937, 6}}},
        {"end with reset", {kSetPwm | 80, wait_long(4), uint16_t(kEnd | 0x0800)}, 500, {{0, 80}, {62, 0}}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wire_.write(0x01, {0x00}); // engine 1 disabled: cleared
        // Has to follow the write that clears the engine. That write can itself change red, since
        // red may still be routed to the engine, and such an entry would become time zero for the
        // next program.
        led_.take_trace();
        run_on_red(c.program);
        clock_.advance_ms(c.run_ms);
        EXPECT_EQ(red_changes(), c.changes);
    }
}

TEST_F(Lp5562Test, RoutingDecidesWhatAChannelShows) {
    wire_.write(0x04, {0x33}); // red register
    EXPECT_EQ(led_.output().r, 0x33);
    // No time has to pass before the check: the set takes effect in the instant the engine starts,
    // and the end instruction holds the value.
    run_on_red({kSetPwm | 0x99, kEnd});
    EXPECT_EQ(led_.output().r, 0x99);
    wire_.write(0x04, {0x44}); // invisible while red follows the engine
    EXPECT_EQ(led_.output().r, 0x99);
    // The direct register kept the write made while it was hidden, so red now shows 0x44 and not
    // the older 0x33.
    wire_.write(0x70, {0x00});
    EXPECT_EQ(led_.output().r, 0x44);
    wire_.write(0x00, {0x00}); // chip off: dark
    EXPECT_EQ(led_.output(), Lp5562Model::Output{});
}

TEST_F(Lp5562Test, EnginesNeedLoadModeTheirClockAndTheChip) {
    // Program memory ignores writes outside load mode.
    wire_.write(0x01, {0x20});
    // These bytes are a set to 0x77 followed by an end. Had they been stored, red would show 0x77
    // once the engine runs.
    wire_.write(0x10, {0x40, 0x77, 0xC0, 0x00});
    wire_.write(0x00, {0x60});
    wire_.write(0x70, {0x10});
    clock_.advance_ms(10);
    EXPECT_EQ(led_.output().r, 0);

    // With the clock input on the unconnected external pin, a loaded program does not start.
    wire_.write(0x08, {0x00});
    run_on_red({kSetPwm | 0x55, kEnd});
    clock_.advance_ms(10);
    EXPECT_EQ(led_.output().r, 0);
    // The engine was already loaded and told to run, so selecting the internal clock is enough to
    // start it, and red changes without the model clock moving.
    wire_.write(0x08, {0x01});
    EXPECT_EQ(led_.output().r, 0x55);

    // Reset restores the power-on registers: 17.5 mA currents, channels routed to the engines.
    wire_.write(0x0D, {0xFF});
    // 0xAF is 175 in steps of 0.1 mA, the 17.5 mA named above.
    EXPECT_EQ(led_.currents(), (std::array<uint8_t, 4>{0xAF, 0xAF, 0xAF, 0xAF}));
    // 0x39 is 00 11 10 01 in two-bit fields, one for each channel. Red is the field at bits 4 and
    // 5, as the 0x10 used for engine 1 shows, so after a reset it follows engine 3.
    EXPECT_EQ(wire_.read8(0x70), 0x39);
}

TEST_F(Lp5562Test, AProgramThatNeverWaitsIsHeldInsteadOfSpinning) {
    // Neither instruction takes model time, so following the loop to the end would never finish.
    // The test passes by returning at all, with red still at the value that was set.
    run_on_red({kSetPwm | 1, kGoToStart});
    clock_.advance_ms(5);
    EXPECT_EQ(led_.output().r, 1);
}

// --- bq27220 ----------------------------------------------------------------------------------

class Bq27220Test : public testing::Test {
protected:
    Bq27220Test() : gauge_(battery_, "", clock_.source()), wire_(gauge_, sim::Bq27220Model::kAddress) {
    }

    unsigned security() {
        // Bits 1 and 2 of the status word hold the state: 3 is sealed, 2 unsealed and 1 full
        // access.
        return (wire_.read_le16(0x3A) >> 1) & 0x3;
    }

    // One data-memory block write the way the gauge wants it, with the checksum given.
    void write_block(uint16_t address, const Bytes& value, int checksum = -1) {
        // The address goes low byte first and counts towards the checksum, which is 0xFF minus the
        // byte sum. For 0x929D with 05 14 the sum is 0x148, cut to 0x48, so the checksum is 0xB7.
        Bytes block = {uint8_t(address & 0xFF), uint8_t(address >> 8)};
        block.insert(block.end(), value.begin(), value.end());
        uint8_t sum = 0;
        for(uint8_t byte : block) sum = uint8_t(sum + byte);
        wire_.write(0x3E, block);
        // Checksum and length come last because they complete the block. The length covers the
        // data plus four: two address bytes, the checksum and the length itself, so 6 for two data
        // bytes. A checksum below zero asks for the right one, any other value is sent as given.
        wire_.write(0x60, {uint8_t(checksum < 0 ? 0xFF - sum : checksum), uint8_t(value.size() + 4)});
    }

    Bytes read_block(uint16_t address, size_t size) {
        // Writing just an address selects the block, and its data can then be read from 0x40.
        wire_.write(0x3E, {uint8_t(address & 0xFF), uint8_t(address >> 8)});
        return wire_.read(0x40, size);
    }

    void unseal_to_full_access() {
        // The first pair unseals the gauge and the second gives full access. The order matters,
        // since the second pair has no effect on a sealed gauge.
        wire_.control(0x0414);
        wire_.control(0x3672);
        wire_.control(0xFFFF);
        wire_.control(0xFFFF);
    }

    // The gauge uses the clock and the battery, and the wire points to the gauge, so the members
    // must stay in this order.
    ManualClock clock_;
    sim::BatteryModel battery_;
    sim::Bq27220Model gauge_;
    Wire wire_;
};

TEST_F(Bq27220Test, KeysMustArriveInPairsAndInOrder) {
    struct Case {
        const char* what;
        std::vector<uint16_t> words;
        unsigned security;
    };
    // A word between the two halves of a key, even a harmless query such as 0x0001, spoils the
    // pair. 0x0030 seals the gauge again after a successful unseal.
    const Case cases[] = {
        {"unseal", {0x0414, 0x3672}, 2},
        {"unseal and full access", {0x0414, 0x3672, 0xFFFF, 0xFFFF}, 1},
        {"swapped", {0x3672, 0x0414}, 3},
        {"interrupted", {0x0414, 0x0001, 0x3672}, 3},
        {"full access while sealed", {0xFFFF, 0xFFFF}, 3},
        {"sealed again", {0x0414, 0x3672, 0x0030}, 3},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gauge_.set_security(sim::Bq27220Model::Security::Sealed);
        for(uint16_t word : c.words) wire_.control(word);
        EXPECT_EQ(security(), c.security);
    }
}

TEST_F(Bq27220Test, DataMemoryTakesOnlyValidBlocksInConfigurationUpdate) {
    struct Case {
        const char* what;
        bool unseal;
        bool cfg_update;
        int checksum; // -1: the right one
        const char* event;
    };
    // A write needs an unsealed gauge, update mode and the right checksum together. The third row
    // is refused for its checksum alone, as 0x00 is sent where 0xB7 would be right.
    const Case cases[] = {
        {"sealed", false, false, -1, "reject 0x929D"},
        {"not in update mode", true, false, -1, "reject 0x929D"},
        {"bad checksum", true, true, 0x00, "reject 0x929D"},
        {"valid", true, true, -1, "write 0x929D"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the block first, so bytes stored by one row cannot pass for a write in another.
        gauge_.erase_data_memory();
        gauge_.set_security(sim::Bq27220Model::Security::Sealed);
        if(c.unseal) unseal_to_full_access();
        if(c.cfg_update) wire_.control(0x0090);
        // Drops the events recorded while unsealing and entering update mode, so those checked
        // below come from the block write.
        gauge_.take_events();
        write_block(0x929D, {0x05, 0x14}, c.checksum);
        const std::vector<std::string> events = gauge_.take_events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), c.event);
        const bool written = std::string(c.event).rfind("write", 0) == 0;
        EXPECT_EQ(gauge_.data_memory(0x929D, 2), written ? Bytes({0x05, 0x14}) : Bytes({0x00, 0x00}));
        // Ends the update mode that 0x0090 began, so a row that does not ask for it starts outside
        // it.
        wire_.control(0x0092);
    }
}

TEST_F(Bq27220Test, SealedGaugeHidesItsDataMemory) {
    gauge_.set_data_memory(0x929D, {0x05, 0x14});
    // A sealed gauge answers the read with zeros instead of refusing it, so the caller sees no
    // error. The first key pair is enough to read the real bytes; full access is not needed.
    EXPECT_EQ(read_block(0x929D, 2), Bytes({0x00, 0x00}));
    wire_.control(0x0414);
    wire_.control(0x3672);
    EXPECT_EQ(read_block(0x929D, 2), Bytes({0x05, 0x14}));
    // The capacities follow the data memory; the device number comes back through the MAC window.
    EXPECT_EQ(wire_.read_le16(0x12), 1300);
    wire_.control(0x0001);
    EXPECT_EQ(wire_.read_le16(0x40), 0x0220);
}

TEST_F(Bq27220Test, ResetClearsInitCompleteForAWhile) {
    unseal_to_full_access();
    wire_.control(0x0090);
    // Bit 10 reports update mode and bit 5 completed initialisation. The reset below must clear
    // both.
    EXPECT_TRUE(wire_.read_le16(0x3A) & (1 << 10));
    wire_.control(0x0041);
    const uint16_t during = wire_.read_le16(0x3A);
    EXPECT_FALSE(during & (1 << 5));
    EXPECT_FALSE(during & (1 << 10));
    // Initialisation takes model time, so bit 5 would stay clear however often it was read if the
    // clock were not moved.
    clock_.advance_ms(30);
    EXPECT_TRUE(wire_.read_le16(0x3A) & (1 << 5));
}

TEST_F(Bq27220Test, StandardCommandsFollowTheBattery) {
    // The values go by position: charge in percent, voltage in mV, current in mA, temperature in
    // °C, health in percent, USB.
    battery_.set({57, 3850, -120, 25, 93, false});
    EXPECT_EQ(wire_.read_le16(0x2C), 57);
    EXPECT_EQ(wire_.read_le16(0x2E), 93);
    EXPECT_EQ(wire_.read_le16(0x08), 3850);
    EXPECT_EQ(int16_t(wire_.read_le16(0x0C)), -120);
    // The temperature is in tenths of a kelvin: 2731 + 25 x 10 = 2981.
    EXPECT_EQ(wire_.read_le16(0x06), 2981);
    const uint16_t status = wire_.read_le16(0x0A);
    EXPECT_TRUE(status & (1 << 3)); // BATTPRES
    EXPECT_TRUE(status & (1 << 0)); // DSG
    EXPECT_FALSE(status & (1 << 1)); // SYSDWN
    battery_.set({3, 3100, -300, 20, 93, false});
    EXPECT_TRUE(wire_.read_le16(0x0A) & (1 << 1));
}

TEST(Bq27220Store, DataMemoryOutlivesTheChipOnlyOnceWrittenBack) {
    // A writable array, because mkstemp puts the chosen name in place of the X's. It also creates
    // the file, so the first gauge starts from an existing empty one.
    char path[] = "/tmp/korvex-gauge-XXXXXX";
    close(mkstemp(path));
    ManualClock clock;
    sim::BatteryModel battery;
    {
        sim::Bq27220Model gauge(battery, path, clock.source());
        Wire wire(gauge, sim::Bq27220Model::kAddress);
        for(uint16_t word : {0x0414, 0x3672, 0xFFFF, 0xFFFF, 0x0090}) wire.control(word);
        wire.write(0x3E, {0x9D, 0x92, 0x05, 0x14});
        // The same block as write_block makes, done by hand: checksum 0xB7 and length 6.
        wire.write(0x60, {uint8_t(0xFF - uint8_t(0x9D + 0x92 + 0x05 + 0x14)), 6});
        // Ends update mode in the way that writes the data memory back. The gauge is destroyed at
        // the end of this scope, so the file is the only path by which the bytes can reach the
        // next one.
        wire.control(0x0091);
    }
    sim::Bq27220Model again(battery, path, clock.source());
    EXPECT_EQ(again.data_memory(0x929D, 2), Bytes({0x05, 0x14}));
    unlink(path);
}

// --- bq25896 ----------------------------------------------------------------------------------

class Bq25896Test : public testing::Test {
protected:
    Bq25896Test() : charger_(battery_), wire_(charger_, sim::Bq25896Model::kAddress) {
    }

    sim::BatteryModel battery_;
    sim::Bq25896Model charger_;
    Wire wire_;
};

TEST_F(Bq25896Test, ConverterCodesFollowTheBatteryOnceConverting) {
    battery_.set({50, 3850, 1000, 25, 100, true});
    EXPECT_EQ(wire_.read8(0x0E), 0x00); // nothing converted yet
    // With continuous conversion the rows below need no new start after each battery change.
    wire_.write(0x02, {0xD1}); // start, continuous
    struct Case {
        sim::BatteryState battery;
        uint8_t vbat, tspct, vbus, ichg;
    };
    // Codes are rounded to the nearest: (4000 - 2304) / 20 is 84.8 and gives 85. The charge
    // current has 50 mA per code, so 1000 mA is 20, but it reads 0 in the second row because there
    // is no supply. Bit 7 of the supply voltage register is set only with USB.
    const Case cases[] = {
        // 1546 mV over 2304 in 20 mV codes; 56 % of the regulator (25 °C) over 21 % in 0.465 % codes.
        {{50, 3850, 1000, 25, 100, true}, 77, 75, 0x80 | 24, 20},
        {{50, 4000, 1000, 0, 100, false}, 85, 108, 0x00, 0},
        {{100, 4200, 0, 45, 100, true}, 95, 49, 0x80 | 24, 0},
    };
    for(const Case& c : cases) {
        battery_.set(c.battery);
        EXPECT_EQ(wire_.read8(0x0E), c.vbat);
        EXPECT_EQ(wire_.read8(0x10), c.tspct);
        EXPECT_EQ(wire_.read8(0x11), c.vbus);
        EXPECT_EQ(wire_.read8(0x12), c.ichg);
    }
}

TEST_F(Bq25896Test, StatusFollowsSupplyChargeAndChargeEnable) {
    struct Case {
        sim::BatteryState battery;
        uint8_t reg03;
        uint8_t reg0b;
    };
    // The status byte holds the source in bits 5 to 7, the charging phase in bits 3 and 4 and a
    // good supply in bit 2, so fast charging is 0x20 | 0x10 | 0x04 = 0x34. In register 0x03 bit 4
    // enables charging and bit 5 the boost. The first two rows differ only in battery voltage:
    // 2900 mV is still pre-charge.
    const Case cases[] = {
        {{50, 3900, 500, 25, 100, true}, 0x1A, 0x1 << 5 | 2 << 3 | 1 << 2}, // fast charging
        {{50, 2900, 500, 25, 100, true}, 0x1A, 0x1 << 5 | 1 << 3 | 1 << 2}, // pre-charge
        {{100, 4200, 0, 25, 100, true}, 0x1A, 0x1 << 5 | 3 << 3 | 1 << 2}, // done
        {{50, 3900, 500, 25, 100, true}, 0x0A, 0x1 << 5 | 1 << 2}, // charging switched off
        {{50, 3900, -200, 25, 100, false}, 0x1A, 0x00}, // no supply
        {{50, 3900, -200, 25, 100, false}, 0x3A, 0x7 << 5}, // boosting
    };
    for(const Case& c : cases) {
        battery_.set(c.battery);
        wire_.write(0x03, {c.reg03});
        EXPECT_EQ(wire_.read8(0x0B), c.reg0b);
    }
}

TEST_F(Bq25896Test, FaultsLatchUntilReadAndResetRestoresDefaults) {
    charger_.inject_boost_fault();
    // Reading the fault register clears it, so the same read gives 0 the second time. Code that
    // needs the value twice must keep the first result.
    EXPECT_EQ(wire_.read8(0x0C), 0x40);
    EXPECT_EQ(wire_.read8(0x0C), 0x00);
    // Any value other than the default 0x93 will do, so that the reset has something to undo.
    wire_.write(0x0A, {0x83});
    wire_.write(0x14, {0x80});
    EXPECT_EQ(wire_.read8(0x0A), 0x93);
    EXPECT_EQ(wire_.read8(0x14), 0x02); // the reset bit clears itself
}

TEST_F(Bq25896Test, ShipModeLosesPowerOnlyWithoutUsb) {
    int lost = 0;
    battery_.on_power_lost([&lost] { lost++; });
    battery_.set_usb(true);
    // 0x64 includes bit 5, which cuts the battery off. USB still feeds the board at this point, so
    // the battery counts as disconnected but no power loss is reported.
    wire_.write(0x09, {0x64});
    EXPECT_FALSE(battery_.connected());
    EXPECT_EQ(wire_.read8(0x09) & 0x20, 0x20);
    EXPECT_EQ(lost, 0);
    // With the battery already cut off, removing USB takes away the last supply, and the callback
    // runs exactly once.
    battery_.set_usb(false);
    EXPECT_EQ(lost, 1);
    battery_.set_usb(true); // an adapter closes the battery switch again
    EXPECT_TRUE(battery_.connected());
}

} // namespace
