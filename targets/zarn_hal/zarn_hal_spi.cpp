// SPI transfers: one handle owns a bus between acquire and release; bytes are exchanged one by one,
// a transfer's bytes handed to the chip port as one block.
#include "zarn_hal_spi.h"

#include "chip_port.h"
#include "zarn_hal_power.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/mutex.h"

namespace {

// Moves bytes over a bus that one handle owns at a time. Acquire keeps the device awake, has the
// bus callback lock and activate the bus, records the handle as current and lets the handle
// callback select its device; release undoes this in reverse. The transfer functions all end in
// exchange, which checks that the handle is the current one. DMA transfers also hold dma_lock,
// taken after the bus, once the kernel runs and the lock exists.
ZarnMutex* dma_lock;

bool exchange(ZarnHalSpiBusHandle* handle, const uint8_t* tx, uint8_t* rx, size_t size) {
    zarn_check(handle->bus->current_handle == handle);
    zarn_check(size > 0);
    chip::port().spi_exchange_block(chip::SpiController(handle->bus->spi), tx, rx, size);
    return true;
}

} // namespace

void zarn_hal_spi_bus_init(ZarnHalSpiBus* bus) {
    zarn_check(bus);
    bus->callback(bus, ZarnHalSpiBusEventInit);
}

void zarn_hal_spi_bus_deinit(ZarnHalSpiBus* bus) {
    zarn_check(bus);
    bus->callback(bus, ZarnHalSpiBusEventDeinit);
}

void zarn_hal_spi_bus_handle_init(ZarnHalSpiBusHandle* handle) {
    zarn_check(handle);
    handle->callback(handle, ZarnHalSpiBusHandleEventInit);
}

void zarn_hal_spi_bus_handle_deinit(ZarnHalSpiBusHandle* handle) {
    zarn_check(handle);
    handle->callback(handle, ZarnHalSpiBusHandleEventDeinit);
}

void zarn_hal_spi_acquire(ZarnHalSpiBusHandle* handle) {
    zarn_check(handle);
    // Taken before the lock, so the device also stays awake while it waits for another handle to
    // let go of the bus.
    zarn_hal_power_insomnia_enter();
    handle->bus->callback(handle->bus, ZarnHalSpiBusEventLock);
    handle->bus->callback(handle->bus, ZarnHalSpiBusEventActivate);
    zarn_check(handle->bus->current_handle == nullptr);
    handle->bus->current_handle = handle;
    handle->callback(handle, ZarnHalSpiBusHandleEventActivate);
}

void zarn_hal_spi_release(ZarnHalSpiBusHandle* handle) {
    zarn_check(handle);
    zarn_check(handle->bus->current_handle == handle);
    handle->callback(handle, ZarnHalSpiBusHandleEventDeactivate);
    // Cleared while the bus is still locked: the next acquire checks for null right after it gets
    // the lock.
    handle->bus->current_handle = nullptr;
    handle->bus->callback(handle->bus, ZarnHalSpiBusEventDeactivate);
    handle->bus->callback(handle->bus, ZarnHalSpiBusEventUnlock);
    zarn_hal_power_insomnia_exit();
}

bool zarn_hal_spi_bus_tx(ZarnHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    zarn_check(buffer);
    return exchange(handle, buffer, nullptr, size);
}

bool zarn_hal_spi_bus_rx(ZarnHalSpiBusHandle* handle, uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    zarn_check(buffer);
    return exchange(handle, nullptr, buffer, size);
}

bool zarn_hal_spi_bus_trx(
    ZarnHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    return exchange(handle, tx_buffer, rx_buffer, size);
}

void zarn_hal_spi_dma_init(void) {
    dma_lock = zarn_mutex_alloc(ZarnMutexTypeNormal);
}

// One DMA transfer at a time in the whole system; the simulated controller completes it at once.
bool zarn_hal_spi_bus_trx_dma(
    ZarnHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size, uint32_t timeout_ms) {
    (void)timeout_ms;
    // The lock is skipped before the kernel runs and before zarn_hal_spi_dma_init has created it;
    // exchange still checks bus ownership.
    if(!zarn_kernel_is_running() || !dma_lock) return zarn_hal_spi_bus_trx(handle, tx_buffer, rx_buffer, size, 0);
    zarn_check(zarn_mutex_acquire(dma_lock, ZarnWaitForever) == ZarnStatusOk);
    const bool done = exchange(handle, tx_buffer, rx_buffer, size);
    zarn_check(zarn_mutex_release(dma_lock) == ZarnStatusOk);
    return done;
}
