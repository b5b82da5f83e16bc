// I2C: bus ownership through handles, transfers with explicit framing, register and memory helpers.
// Addresses are the 7-bit address shifted left by one (charger 0xD6, fuel gauge 0xAA); a 10-bit
// address is passed as its plain 10-bit value. Transfers longer than 255 bytes go out in 255-byte
// pieces without a new start. Time-outs are in milliseconds and must not be 0.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zarn_hal_i2c_config.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

void zarn_hal_i2c_bus_init(ZarnHalI2cBus* bus);
void zarn_hal_i2c_bus_deinit(ZarnHalI2cBus* bus);

void zarn_hal_i2c_acquire(ZarnHalI2cBusHandle* handle);
void zarn_hal_i2c_release(ZarnHalI2cBusHandle* handle);

ZARN_WARN_UNUSED bool zarn_hal_i2c_tx(
    ZarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_i2c_rx(ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_i2c_tx_ext(ZarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
    size_t size, ZarnHalI2cBegin begin, ZarnHalI2cEnd end, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_i2c_rx_ext(ZarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
    ZarnHalI2cBegin begin, ZarnHalI2cEnd end, uint32_t timeout);
// A write, then (only if it succeeded) a read, each with its own start and stop.
ZARN_WARN_UNUSED bool zarn_hal_i2c_trx(ZarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
    uint8_t* rx_data, size_t rx_size, uint32_t timeout);

// An empty write: true when the device acknowledges its address.
bool zarn_hal_i2c_is_device_ready(ZarnHalI2cBusHandle* handle, uint8_t address, uint32_t timeout);

// 16-bit values travel most significant byte first.
ZARN_WARN_UNUSED bool zarn_hal_i2c_read_reg_8(
    ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_i2c_read_reg_16(
    ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t* data, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_i2c_write_reg_8(
    ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_i2c_write_reg_16(
    ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data, uint32_t timeout);

// The one-byte memory address, then `len` bytes read / written (a write is one transfer on the wire).
ZARN_WARN_UNUSED bool zarn_hal_i2c_read_mem(ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data,
    size_t len, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_i2c_write_mem(ZarnHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, const uint8_t* data,
    size_t len, uint32_t timeout);

#ifdef __cplusplus
}
#endif
