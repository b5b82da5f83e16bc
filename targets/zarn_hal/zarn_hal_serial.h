// Serial port driver for the USART and the LPUART: set-up, rate and framing, blocking transmit, and
// reception by interrupt (byte by byte) or by DMA into a 256-byte ring.
#pragma once

#include "zarn_hal_gpio.h"
#include "zarn_hal_serial_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Powers the port, routes its pins, sets 8 data bits, no parity, 1 stop bit at `baud`, both directions.
void zarn_hal_serial_init(ZarnHalSerialHandle* handle, uint32_t baud);
// Stops reception, puts the pins in analog mode and powers the port down.
void zarn_hal_serial_deinit(ZarnHalSerialHandle* handle);

// Around deep sleep: disable / re-enable a port that is initialised.
void zarn_hal_serial_suspend(ZarnHalSerialHandle* handle);
void zarn_hal_serial_resume(ZarnHalSerialHandle* handle);

// True for 9600 to 4000000 baud inclusive.
bool zarn_hal_serial_is_baud_rate_supported(ZarnHalSerialHandle* handle, uint32_t baud);
// Changes the rate of an enabled port once the last byte has left.
void zarn_hal_serial_set_br(ZarnHalSerialHandle* handle, uint32_t baud);
// 6 data bits need parity and 9 forbid it; the LPUART has no 0.5 or 1.5 stop bits.
void zarn_hal_serial_configure_framing(ZarnHalSerialHandle* handle, ZarnHalSerialDataBits data_bits,
    ZarnHalSerialParity parity, ZarnHalSerialStopBits stop_bits);

// Blocking send; nothing happens on a port that is not enabled.
void zarn_hal_serial_tx(ZarnHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size);
void zarn_hal_serial_tx_wait_complete(ZarnHalSerialHandle* handle);

// Interrupt reception. Only one reception mode at a time.
void zarn_hal_serial_async_rx_start(
    ZarnHalSerialHandle* handle, ZarnHalSerialAsyncRxCallback callback, void* context, bool report_errors);
void zarn_hal_serial_async_rx_stop(ZarnHalSerialHandle* handle);
// Only inside the reception callback.
bool zarn_hal_serial_async_rx_available(ZarnHalSerialHandle* handle);
uint8_t zarn_hal_serial_async_rx(ZarnHalSerialHandle* handle);

// DMA reception into the port's ring, reported on an idle line and at the ring's half and end marks.
void zarn_hal_serial_dma_rx_start(
    ZarnHalSerialHandle* handle, ZarnHalSerialDmaRxCallback callback, void* context, bool report_errors);
// Stops DMA reception and frees the ring.
void zarn_hal_serial_dma_rx_stop(ZarnHalSerialHandle* handle);
// Only inside the reception callback: copies up to `len` unread bytes out of the ring, returns how many.
size_t zarn_hal_serial_dma_rx(ZarnHalSerialHandle* handle, uint8_t* data, size_t len);

void zarn_hal_serial_enable_direction(ZarnHalSerialHandle* handle, ZarnHalSerialDirection direction);
void zarn_hal_serial_disable_direction(ZarnHalSerialHandle* handle, ZarnHalSerialDirection direction);
const GpioPin* zarn_hal_serial_get_gpio_pin(ZarnHalSerialHandle* handle, ZarnHalSerialDirection direction);

#ifdef __cplusplus
}
#endif
