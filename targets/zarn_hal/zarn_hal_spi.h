// SPI: bus ownership through handles, and polled and DMA transfers.
#pragma once

#include <stddef.h>

#include "zarn_hal_spi_config.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

void zarn_hal_spi_bus_init(ZarnHalSpiBus* bus);
void zarn_hal_spi_bus_deinit(ZarnHalSpiBus* bus);
void zarn_hal_spi_bus_handle_init(ZarnHalSpiBusHandle* handle);
void zarn_hal_spi_bus_handle_deinit(ZarnHalSpiBusHandle* handle);
void zarn_hal_spi_acquire(ZarnHalSpiBusHandle* handle);
void zarn_hal_spi_release(ZarnHalSpiBusHandle* handle);
ZARN_WARN_UNUSED bool zarn_hal_spi_bus_tx(ZarnHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_spi_bus_rx(ZarnHalSpiBusHandle* handle, uint8_t* buffer, size_t size, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_spi_bus_trx(
    ZarnHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size, uint32_t timeout);
ZARN_WARN_UNUSED bool zarn_hal_spi_bus_trx_dma(
    ZarnHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
