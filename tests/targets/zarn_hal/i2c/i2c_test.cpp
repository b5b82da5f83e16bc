// I2C buses of the hardware layer, seen on the board's wire: framing of every operation, 10-bit
// addressing, 255-byte pieces without a new start, missing acknowledges, insomnia while a bus is
// held, and the ownership and time-out contracts.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "targets/sim/board_i.h"
#include "targets/sim/power/i2c_bus.h"
#include "targets/sim/power/power_models.h"
#include "targets/zarn_hal/zarn_hal_i2c.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "tests/support/fw_test.h"

namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Addresses are passed to the hardware layer already shifted, with the read bit clear: 0xA0 on the
// wire for a write and 0xA1 for a read. Attaching a device takes the unshifted 0x50.
constexpr uint8_t kMemory = 0x50 << 1; // a 256-byte memory chip on the header bus
// No device is attached here, so its address byte 0xB0 gets no acknowledge.
constexpr uint8_t kAbsent = 0x58 << 1;
// The top two bits, 10, go into the header: 11110 10 and the write bit make 0xF4, which is 0x7A
// shifted. The low eight bits follow as 0xA5.
constexpr uint16_t kTenBit = 0x2A5; // answered by a second memory at the 11110xx header 0x7A
constexpr uint32_t kTimeout = 10;

// A memory with an address pointer; it can refuse data bytes.
class Memory final : public sim::I2cDevice {
public:
    void reset() {
        std::lock_guard lock(mutex_);
        // Each cell holds its own address, so a byte read back tells which cell it came from.
        for(size_t i = 0; i < bytes_.size(); i++) bytes_[i] = uint8_t(i);
        pointer_ = 0;
        refuse_data_ = false;
    }
    void refuse_data() {
        std::lock_guard lock(mutex_);
        // Stays in force until reset(). The pointer byte is still accepted, because receive()
        // handles it before looking at this flag.
        refuse_data_ = true;
    }
    uint8_t at(uint8_t address) {
        std::lock_guard lock(mutex_);
        return bytes_[address];
    }

    void begin(bool read) override {
        std::lock_guard lock(mutex_);
        // Only a write starts with a pointer byte. A read leaves pointer_ alone, so it goes on
        // from the address that the write before it set.
        expect_pointer_ = !read;
    }
    bool receive(uint8_t byte) override {
        std::lock_guard lock(mutex_);
        if(expect_pointer_) {
            pointer_ = byte;
            expect_pointer_ = false;
            return true;
        }
        if(refuse_data_) return false;
        // The pointer is eight bits wide, so it wraps from 255 to 0 and always stays within the
        // array.
        bytes_[pointer_++] = byte;
        return true;
    }
    uint8_t transmit() override {
        std::lock_guard lock(mutex_);
        return bytes_[pointer_++];
    }
    // The pointer outlives the stop, which is why the read of a two-transfer trx starts at the
    // address its write sent.
    void end() override {
    }

private:
    std::mutex mutex_;
    std::array<uint8_t, 256> bytes_{};
    uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
    bool refuse_data_ = false;
};

Memory& memory() {
    // Never deleted, so the pointer handed to the bus model stays valid until the process ends.
    static Memory* device = new Memory;
    return *device;
}

Memory& ten_bit_memory() {
    static Memory* device = new Memory;
    return *device;
}

sim::I2cBusModel& wire() {
    return *sim::power_models().bus;
}

// Every test may call this, but the set-up happens once per process. The models are initialised
// before wire() is used, since it dereferences their bus, and the devices are attached before the
// I2C layer starts.
void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        fw_test_run([] {});
        sim::power_models_init(sim::board());
        wire().attach(chip::I2cController::I2c3, kMemory >> 1, &memory());
        // The second memory is found by the header alone, so the low address byte 0xA5 arrives as
        // its first data byte and becomes its pointer. A 10-bit read therefore returns 0xA5.
        wire().attach(chip::I2cController::I2c3, 0x7A, &ten_bit_memory());
        fw_test_run([] {
            zarn_hal_i2c_init_early();
            zarn_hal_i2c_init();
        });
    });
}

// Runs `body` with the header bus held and returns what crossed the wire.
Lines on_wire(const std::function<void(ZarnHalI2cBusHandle*)>& body) {
    // Both memories start afresh for each call, so no case depends on what an earlier one wrote.
    // Logging is on only around the run, and the log is taken after the bus is released.
    memory().reset();
    ten_bit_memory().reset();
    wire().set_logging(true);
    fw_test_run([&] {
        zarn_hal_i2c_acquire(&zarn_hal_i2c_handle_external);
        body(&zarn_hal_i2c_handle_external);
        zarn_hal_i2c_release(&zarn_hal_i2c_handle_external);
    });
    Lines lines = wire().take_log();
    wire().set_logging(false);
    return lines;
}

TEST(ZarnHalI2c, EveryOperationFramesItsTransfersOnTheWire) {
    start();
    struct Case {
        const char* what;
        std::function<bool(ZarnHalI2cBusHandle*)> operation;
        bool result;
        Lines wire;
    };
    // Static, like `in`, so that the lambdas can use them without a capture. `in` keeps its bytes
    // from case to case.
    static const uint8_t three[] = {1, 2, 3};
    static uint8_t in[4];
    // In the expected log S is a start, Sr a repeated start and P a stop, `r` marks a byte read
    // and `!` a byte not acknowledged. Each string runs from a start to its stop, so trx gives two
    // strings and a register read gives one.
    const Case cases[] = {
        {"tx", [](auto* h) { return zarn_hal_i2c_tx(h, kMemory, three, 3, kTimeout); }, true, {"S A0 01 02 03 P"}},
        {"rx", [](auto* h) { return zarn_hal_i2c_rx(h, kMemory, in, 2, kTimeout); }, true, {"S A1 r00 r01 P"}},
        {"trx: two transfers",
            [](auto* h) { return zarn_hal_i2c_trx(h, kMemory, three, 1, in, 2, kTimeout); }, true,
            {"S A0 01 P", "S A1 r01 r02 P"}},
        {"trx: no read after a failed write",
            [](auto* h) { return zarn_hal_i2c_trx(h, kAbsent, three, 1, in, 2, kTimeout); }, false, {"S B0! P"}},
        {"read_reg_8: repeated start",
            [](auto* h) { return zarn_hal_i2c_read_reg_8(h, kMemory, 0x20, in, kTimeout) && in[0] == 0x20; }, true,
            {"S A0 20 Sr A1 r20 P"}},
        {"read_reg_16: most significant byte first",
            [](auto* h) {
                uint16_t value = 0;
                // Cells 0x30 and 0x31 hold their own addresses, so the high byte first gives
                // 0x3031.
                return zarn_hal_i2c_read_reg_16(h, kMemory, 0x30, &value, kTimeout) && value == 0x3031;
            },
            true, {"S A0 30 Sr A1 r30 r31 P"}},
        {"write_reg_8", [](auto* h) { return zarn_hal_i2c_write_reg_8(h, kMemory, 0x40, 0x99, kTimeout); }, true,
            {"S A0 40 99 P"}},
        {"write_reg_16: most significant byte first",
            [](auto* h) { return zarn_hal_i2c_write_reg_16(h, kMemory, 0x41, 0xBEEF, kTimeout); }, true,
            {"S A0 41 BE EF P"}},
        {"read_mem", [](auto* h) { return zarn_hal_i2c_read_mem(h, kMemory, 0x05, in, 3, kTimeout); }, true,
            {"S A0 05 Sr A1 r05 r06 r07 P"}},
        {"write_mem: one write on the wire",
            [](auto* h) { return zarn_hal_i2c_write_mem(h, kMemory, 0x60, three, 2, kTimeout); }, true,
            {"S A0 60 01 02 P"}},
        {"device ready", [](auto* h) { return zarn_hal_i2c_is_device_ready(h, kMemory, kTimeout); }, true,
            {"S A0 P"}},
        {"device absent", [](auto* h) { return zarn_hal_i2c_is_device_ready(h, kAbsent, kTimeout); }, false,
            {"S B0! P"}},
        {"paused read resumed",
            [](auto* h) {
                // The pause sends no stop and the resume no start, so both halves make one
                // transfer. The pointer is 0 after the reset, which puts 3 in in[3].
                return zarn_hal_i2c_rx_ext(h, kMemory, false, in, 2, ZarnHalI2cBeginStart, ZarnHalI2cEndPause,
                           kTimeout) &&
                       zarn_hal_i2c_rx_ext(h, kMemory, false, in + 2, 2, ZarnHalI2cBeginResume, ZarnHalI2cEndStop,
                           kTimeout) &&
                       in[3] == 3;
            },
            true, {"S A1 r00 r01 r02 r03 P"}},
        {"10-bit write",
            [](auto* h) {
                return zarn_hal_i2c_tx_ext(
                    h, kTenBit, true, three, 1, ZarnHalI2cBeginStart, ZarnHalI2cEndStop, kTimeout);
            },
            true, {"S F4 A5 01 P"}},
        {"10-bit read turns around with a repeated start",
            [](auto* h) {
                // The full address goes out as a write, F4 A5; after the repeated start only the
                // header is sent again, with the read bit set, as F5.
                return zarn_hal_i2c_rx_ext(h, kTenBit, true, in, 1, ZarnHalI2cBeginStart, ZarnHalI2cEndStop, kTimeout) &&
                       in[0] == 0xA5;
            },
            true, {"S F4 A5 Sr F5 rA5 P"}},
        {"a refused byte ends the transfer",
            [](auto* h) {
                // Has to happen inside the operation, because on_wire() resets the memory before
                // running it. 01 is taken as the pointer, 02 is refused and 03 is never sent.
                memory().refuse_data();
                return zarn_hal_i2c_tx(h, kMemory, three, 3, kTimeout);
            },
            false, {"S A0 01 02! P"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of what is expected, so an operation that never ran fails the
        // check below.
        bool result = !c.result;
        EXPECT_EQ(on_wire([&](ZarnHalI2cBusHandle* h) { result = c.operation(h); }), c.wire);
        EXPECT_EQ(result, c.result);
    }
}

TEST(ZarnHalI2c, LongTransfersGoOutWithoutANewStart) {
    start();
    // More than two pieces of 255 bytes: 255 + 255 + 90.
    Bytes data(600);
    for(size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    bool sent = false;
    const Lines lines = on_wire([&](ZarnHalI2cBusHandle* h) {
        sent = zarn_hal_i2c_tx(h, kMemory, data.data(), data.size(), kTimeout);
    });
    EXPECT_TRUE(sent);
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream tokens(lines[0]);
    std::vector<std::string> words{std::istream_iterator<std::string>(tokens), {}};
    // The start, the address byte, 600 data bytes and the stop make 603 words. A start or stop
    // between the pieces would add to them.
    ASSERT_EQ(words.size(), 2 + data.size() + 1);
    EXPECT_EQ(words.front(), "S");
    EXPECT_EQ(words.back(), "P");
    // The first byte (0) is the memory's address pointer; byte k lands at k - 1, wrapping at 256, so
    // the last 256 bytes of the transfer are what the memory holds.
    EXPECT_EQ(memory().at(uint8_t(598)), data[599]);
    // Byte 344 is the oldest of the last 256, which are 344 to 599. It lands at 343 - 256 = 87,
    // over byte 88 from the first lap.
    EXPECT_EQ(memory().at(uint8_t(343)), data[344]);
}

TEST(ZarnHalI2c, AHeldBusKeepsTheCoreAwake) {
    start();
    fw_test_run([] {
        EXPECT_TRUE(zarn_hal_power_sleep_available());
        // The check just before shows that sleep was possible, so the refusal below comes from
        // holding this bus.
        zarn_hal_i2c_acquire(&zarn_hal_i2c_handle_power);
        EXPECT_FALSE(zarn_hal_power_sleep_available());
        EXPECT_EQ(zarn_hal_i2c_bus_power.current_handle, &zarn_hal_i2c_handle_power);
        zarn_hal_i2c_release(&zarn_hal_i2c_handle_power);
        EXPECT_TRUE(zarn_hal_power_sleep_available());
        EXPECT_EQ(zarn_hal_i2c_bus_power.current_handle, nullptr);
    });
}

TEST(ZarnHalI2cDeathTest, MisuseIsFatal) {
    struct Case {
        const char* what;
        std::function<void()> misuse;
    };
    static uint8_t byte;
    // Each call dies in its contract check, so no result is ever there to look at.
    const Case cases[] = {
        {"a time-out of 0",
            [] {
                // The bus is acquired first so that the zero time-out is the only rule broken. The
                // resume and null buffer cases do the same.
                zarn_hal_i2c_acquire(&zarn_hal_i2c_handle_external);
                (void)zarn_hal_i2c_tx(&zarn_hal_i2c_handle_external, kMemory, &byte, 1, 0);
            }},
        {"a transfer without holding the bus",
            [] { (void)zarn_hal_i2c_tx(&zarn_hal_i2c_handle_external, kMemory, &byte, 1, kTimeout); }},
        {"releasing a bus not held", [] { zarn_hal_i2c_release(&zarn_hal_i2c_handle_power); }},
        {"resuming a transfer that was not paused",
            [] {
                zarn_hal_i2c_acquire(&zarn_hal_i2c_handle_external);
                (void)zarn_hal_i2c_tx_ext(&zarn_hal_i2c_handle_external, kMemory, false, &byte, 1, ZarnHalI2cBeginResume,
                    ZarnHalI2cEndStop, kTimeout);
            }},
        {"a null buffer", [] {
             zarn_hal_i2c_acquire(&zarn_hal_i2c_handle_external);
             (void)zarn_hal_i2c_rx(&zarn_hal_i2c_handle_external, kMemory, nullptr, 1, kTimeout);
         }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The statement runs in a child process, so a bus acquired there is not left held for the
        // next case. The message has to match as well, so dying for some other reason does not
        // pass.
        EXPECT_DEATH(
            {
                start();
                fw_test_run(c.misuse);
            },
            "zarn_check failed");
    }
}

} // namespace
