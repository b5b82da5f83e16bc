// I2C transfers: one handle owns a bus between acquire and release; each transfer is framed by its
// begin and end modes and carried byte by byte by the controller.
#include "zarn_hal_i2c.h"

#include <algorithm>

#include "chip_port_i2c.h"
#include "zarn_hal_power.h"
#include "zarn/core/check.h"

namespace chip {

namespace {
I2cPort* installed_i2c;
}

// A port must be installed before the first use, or the check fails.
I2cPort& i2c() {
    zarn_check(installed_i2c);
    return *installed_i2c;
}

void install_i2c(I2cPort* port) {
    installed_i2c = port;
}

} // namespace chip

namespace {

// The controller moves at most 255 bytes per reload of its byte counter.
constexpr size_t kPieceSize = 255;
// Matches the two values of chip::I2cController; it sizes the state table and bounds the bus
// index.
constexpr unsigned kControllers = 2;

// What the controller left on the wire at the end of the last transfer.
enum class Wire : uint8_t { Free, AwaitRestart, PausedWrite, PausedRead };

// Kept per controller, not per handle, because a paused transfer is a condition of the bus. Starts
// out as Free, the zero value.
Wire wire_state[kControllers];

Wire& wire_of(const ZarnHalI2cBus* bus) {
    zarn_check(bus->i2c < kControllers);
    return wire_state[bus->i2c];
}

// Start and address: 7-bit addresses arrive shifted; a 10-bit address sends the 11110xx header
// and the low byte, and a read turns the direction with a repeated start and the header again.
bool address_phase(chip::I2cController controller, uint16_t address, bool ten_bit, bool read) {
    // A 7-bit address already sits in bits 7 to 1, so 0xD0 is sent as 0xD0 for a write and 0xD1
    // for a read.
    chip::I2cPort& port = chip::i2c();
    if(!ten_bit) return port.start(controller, uint8_t((address & 0xFE) | (read ? 1 : 0)));
    // Address bits 9 and 8 land in header bits 2 and 1: 0x2A5 gives header 0xF4 and low byte 0xA5,
    // and a read then repeats the header as 0xF5.
    const uint8_t header = uint8_t(0xF0 | ((address >> 7) & 0x06));
    const uint8_t low = uint8_t(address & 0xFF);
    if(!port.start(controller, header) || !port.write(controller, &low, 1)) return false;
    return !read || port.start(controller, uint8_t(header | 1));
}

// One transfer in one direction: `rx` set for a read, `tx` for a write.
bool transfer(ZarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, bool read, const uint8_t* tx,
    uint8_t* rx, size_t size, ZarnHalI2cBegin begin, ZarnHalI2cEnd end, uint32_t timeout) {
    zarn_check(handle);
    // Only the handle that acquired the bus may transfer on it.
    zarn_check(handle->bus->current_handle == handle);
    zarn_check(timeout > 0);
    // A null buffer is accepted for size 0, which the device-ready probe relies on.
    zarn_check((read ? static_cast<const void*>(rx) : tx) || size == 0);
    // The simulated wire never stretches the clock, so the time-out has nothing to bound here.
    const auto controller = chip::I2cController(handle->bus->i2c);
    chip::I2cPort& port = chip::i2c();
    Wire& wire = wire_of(handle->bus);

    bool ok = true;
    if(begin == ZarnHalI2cBeginResume) {
        // Resuming sends no start or address, so it is valid only after a pause in the same
        // direction; anything else fails the check. The address arguments are ignored in this
        // case.
        zarn_check(wire == (read ? Wire::PausedRead : Wire::PausedWrite));
    } else {
        ok = address_phase(controller, address, ten_bit, read);
    }
    // 600 bytes go out as pieces of 255, 255 and 90. With size 0 the loop is skipped and only the
    // address phase takes place.
    for(size_t done = 0; ok && done < size;) {
        const size_t piece = std::min(kPieceSize, size - done);
        const bool last = done + piece == size;
        if(read) {
            // Only the final byte of the whole read is refused, which tells the device to stop
            // sending. Before a pause it is acknowledged, because the resumed read expects more
            // bytes.
            port.read(controller, rx + done, piece, last && end != ZarnHalI2cEndPause);
        } else {
            ok = port.write(controller, tx + done, piece);
        }
        done += piece;
    }
    if(!ok || end == ZarnHalI2cEndStop) {
        // A byte or address without acknowledge ends the transfer with a stop.
        port.stop(controller);
        // A failed transfer ends here whatever end mode was asked for, so a later resume fails its
        // check instead of carrying on.
        wire = Wire::Free;
    } else if(end == ZarnHalI2cEndAwaitRestart) {
        // No stop is sent, so the start of the next transfer becomes a repeated start and the bus
        // is never released in between.
        wire = Wire::AwaitRestart;
    } else {
        wire = read ? Wire::PausedRead : Wire::PausedWrite;
    }
    return ok;
}

} // namespace

void zarn_hal_i2c_bus_init(ZarnHalI2cBus* bus) {
    zarn_check(bus);
    bus->callback(bus, ZarnHalI2cBusEventInit);
}

void zarn_hal_i2c_bus_deinit(ZarnHalI2cBus* bus) {
    zarn_check(bus);
    bus->callback(bus, ZarnHalI2cBusEventDeinit);
}

// Sleep is held off first, then the bus is locked and activated. The owner is set only under the
// lock, and before the handle's own activation callback runs. Each acquire needs one release.
void zarn_hal_i2c_acquire(ZarnHalI2cBusHandle* handle) {
    zarn_check(handle);
    zarn_hal_power_insomnia_enter();
    handle->bus->callback(handle->bus, ZarnHalI2cBusEventLock);
    handle->bus->callback(handle->bus, ZarnHalI2cBusEventActivate);
    zarn_check(handle->bus->current_handle == nullptr);
    handle->bus->current_handle = handle;
    handle->callback(handle, ZarnHalI2cBusHandleEventActivate);
}

// Undoes acquire in reverse order. The owner is cleared before the unlock, because the next
// acquire checks that it is null.
void zarn_hal_i2c_release(ZarnHalI2cBusHandle* handle) {
    zarn_check(handle);
    zarn_check(handle->bus->current_handle == handle);
    handle->callback(handle, ZarnHalI2cBusHandleEventDeactivate);
    handle->bus->current_handle = nullptr;
    handle->bus->callback(handle->bus, ZarnHalI2cBusEventDeactivate);
    handle->bus->callback(handle->bus, ZarnHalI2cBusEventUnlock);
    zarn_hal_power_insomnia_exit();
}

bool zarn_hal_i2c_tx_ext(ZarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
    size_t size, ZarnHalI2cBegin begin, ZarnHalI2cEnd end, uint32_t timeout) {
    return transfer(handle, address, ten_bit, false, data, nullptr, size, begin, end, timeout);
}

bool zarn_hal_i2c_rx_ext(ZarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
    ZarnHalI2cBegin begin, ZarnHalI2cEnd end, uint32_t timeout) {
    return transfer(handle, address, ten_bit, true, nullptr, data, size, begin, end, timeout);
}

bool zarn_hal_i2c_tx(
    ZarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout) {
    return zarn_hal_i2c_tx_ext(
        handle, address, false, data, size, ZarnHalI2cBeginStart, ZarnHalI2cEndStop, timeout);
}

bool zarn_hal_i2c_rx(ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout) {
    return zarn_hal_i2c_rx_ext(
        handle, address, false, data, size, ZarnHalI2cBeginStart, ZarnHalI2cEndStop, timeout);
}

// Two separate transfers: the write ends with a stop and the read begins with a fresh start. A
// failed write skips the read.
bool zarn_hal_i2c_trx(ZarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
    uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    return zarn_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           zarn_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

// Sends the address with no data, so the result is simply whether a device acknowledged it.
bool zarn_hal_i2c_is_device_ready(ZarnHalI2cBusHandle* handle, uint8_t address, uint32_t timeout) {
    return zarn_hal_i2c_tx(handle, address, nullptr, 0, timeout);
}

// The register address is written without a stop, and the read follows after a repeated start. If
// the write fails, the stop has already been sent and the read is skipped.
bool zarn_hal_i2c_read_mem(ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data,
    size_t len, uint32_t timeout) {
    return zarn_hal_i2c_tx_ext(
               handle, address, false, &mem_addr, 1, ZarnHalI2cBeginStart, ZarnHalI2cEndAwaitRestart, timeout) &&
           zarn_hal_i2c_rx_ext(
               handle, address, false, data, len, ZarnHalI2cBeginRestart, ZarnHalI2cEndStop, timeout);
}

// Pause and resume join both calls into one write on the wire: start, address, register, data,
// stop. The caller's data needs no copy behind the register byte.
bool zarn_hal_i2c_write_mem(ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, const uint8_t* data,
    size_t len, uint32_t timeout) {
    return zarn_hal_i2c_tx_ext(
               handle, address, false, &mem_addr, 1, ZarnHalI2cBeginStart, ZarnHalI2cEndPause, timeout) &&
           zarn_hal_i2c_tx_ext(
               handle, address, false, data, len, ZarnHalI2cBeginResume, ZarnHalI2cEndStop, timeout);
}

bool zarn_hal_i2c_read_reg_8(
    ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data, uint32_t timeout) {
    zarn_check(data);
    return zarn_hal_i2c_read_mem(handle, address, reg, data, 1, timeout);
}

// The high byte comes first: bytes 0x12 and 0x34 give 0x1234. On failure the caller's value is
// left untouched.
bool zarn_hal_i2c_read_reg_16(
    ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t* data, uint32_t timeout) {
    zarn_check(data);
    uint8_t bytes[2];
    if(!zarn_hal_i2c_read_mem(handle, address, reg, bytes, sizeof(bytes), timeout)) return false;
    *data = uint16_t(bytes[0] << 8 | bytes[1]);
    return true;
}

bool zarn_hal_i2c_write_reg_8(
    ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data, uint32_t timeout) {
    // Register and value must travel in the same write, so they are put together in one buffer.
    const uint8_t bytes[] = {reg, data};
    return zarn_hal_i2c_tx(handle, address, bytes, sizeof(bytes), timeout);
}

bool zarn_hal_i2c_write_reg_16(
    ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data, uint32_t timeout) {
    // High byte first, matching the 16-bit read: 0x1234 is sent as 0x12, then 0x34.
    const uint8_t bytes[] = {reg, uint8_t(data >> 8), uint8_t(data & 0xFF)};
    return zarn_hal_i2c_tx(handle, address, bytes, sizeof(bytes), timeout);
}
