// The board's I2C wires: the chip port's two controllers, and the devices that answer on them by
// address. Optionally keeps a log of every transaction as it appeared on the wire.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "targets/zarn_hal/chip_port_i2c.h"

namespace sim {

// One device on a bus, seen from its side of the wire.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // Its address arrived after a start or a repeated start, for a read or a write.
    virtual void begin(bool read) = 0;
    // One byte from the controller; false leaves it unacknowledged.
    virtual bool receive(uint8_t byte) = 0;
    // One byte for the controller.
    virtual uint8_t transmit() = 0;
    // A stop, or a start addressed to someone else: the transaction is over.
    virtual void end() = 0;
};

class I2cBusModel final : public chip::I2cPort {
public:
    // `address` is the 7-bit address. The device stays owned by the caller.
    void attach(chip::I2cController controller, uint8_t address, I2cDevice* device);
    // A device that does not answer leaves its address unacknowledged.
    void set_answering(chip::I2cController controller, uint8_t address, bool answering);

    // Wire log: one line per transaction, e.g. "S AA 3A Sr AB r20 r02 P" (address bytes after S and
    // Sr, written bytes, read bytes with r, '!' after a byte nobody acknowledged, P for the stop).
    void set_logging(bool logging);
    std::vector<std::string> take_log();

    bool start(chip::I2cController controller, uint8_t address_byte) override;
    bool write(chip::I2cController controller, const uint8_t* data, size_t size) override;
    void read(chip::I2cController controller, uint8_t* data, size_t size, bool nack_last) override;
    void stop(chip::I2cController controller) override;

private:
    struct Slot {
        I2cDevice* device = nullptr;
        bool answering = true;
    };
    struct Wire {
        std::map<uint8_t, Slot> slots;
        I2cDevice* active = nullptr; // the device addressed since the last start
        bool held = false; // between a start and a stop
        std::string line;
    };

    Wire& wire(chip::I2cController controller);
    void note(Wire& wire, const std::string& token);

    std::mutex mutex_;
    std::array<Wire, 2> wires_;
    bool logging_ = false;
    std::vector<std::string> log_;
};

// A chip with an auto-incrementing register pointer: the first byte of a write sets the pointer,
// later bytes of that write go to consecutive registers, reads come from consecutive registers.
class RegisterDevice : public I2cDevice {
public:
    void begin(bool read) override;
    bool receive(uint8_t byte) override;
    uint8_t transmit() override;
    void end() override;

protected:
    virtual uint8_t read_register(uint8_t reg) = 0;
    virtual void write_register(uint8_t reg, uint8_t value) = 0;
    // After every stop.
    virtual void transaction_ended() {
    }

private:
    uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
};

} // namespace sim
