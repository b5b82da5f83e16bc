// Chip port of the I2C controllers: start and repeated start with the address byte, bytes out and
// in with their acknowledge bits, stop. The devices of the board answer on the other side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip {

// I2C1 drives the power bus (PA9 clock, PA10 data), I2C3 the header (PC0 clock, PC1 data).
enum class I2cController : uint8_t { I2c1, I2c3 };

class I2cPort {
public:
    virtual ~I2cPort() = default;

    // A start condition (a repeated start while the controller holds the bus) followed by one
    // address byte: the 7-bit address in bits 7..1, bit 0 set for a read. True when acknowledged.
    virtual bool start(I2cController controller, uint8_t address_byte) = 0;
    // Sends bytes in order; stops at the first one that is not acknowledged and returns false.
    virtual bool write(I2cController controller, const uint8_t* data, size_t size) = 0;
    // Receives bytes, acknowledging each one except the last when `nack_last` is set.
    virtual void read(I2cController controller, uint8_t* data, size_t size, bool nack_last) = 0;
    // A stop condition: the bus is free again.
    virtual void stop(I2cController controller) = 0;
};

// The installed controllers.
I2cPort& i2c();
void install_i2c(I2cPort* port);

} // namespace chip
