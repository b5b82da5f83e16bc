// Serial port driver over the chip's two serial peripherals. Reception callbacks run from the
// peripheral's interrupt line (data, idle, errors) and, in DMA mode, from the receive channel's line
// at the ring's half and end marks.
#include "zarn_hal_serial.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "chip_port_uart.h"
#include "zarn_hal_interrupt.h"
#include "zarn_hal_resources.h"
#include "zarn/core/check.h"
#include "zarn/core/critical.h"
#include "zarn/core/kernel.h"

namespace {

// Runs two serial ports through chip::uart(). A port has a fixed entry in kPorts and a run-time
// entry in serial, both indexed by the handle's id. Reception works either byte by byte or through
// a DMA ring, one mode at a time: a start call stores the callback and enables the interrupts, the
// handlers turn status bits into events and call it, and the callback fetches the data with
// zarn_hal_serial_async_rx or zarn_hal_serial_dma_rx. Those two are accepted only while the
// callback runs. zarn_hal_serial_init comes first, and zarn_hal_serial_deinit stops any reception
// still going.
constexpr uint32_t kBaudRateMin = 9600;
constexpr uint32_t kBaudRateMax = 4000000;
// DMA receive ring: 256 bytes of heap while DMA reception runs.
constexpr size_t kRxRingSize = 256;

struct PortInfo {
    chip::Uart uart;
    const GpioPin* tx;
    const GpioPin* rx;
    uint8_t alt_function;
    ZarnHalInterruptId line;
    ZarnHalInterruptId dma_line;
};

// The order must follow ZarnHalSerialId, since the id is used directly as the index.
const PortInfo kPorts[ZarnHalSerialIdMax] = {
    {chip::Uart::Usart1, &gpio_usart_tx, &gpio_usart_rx, 7, ZarnHalInterruptIdUart1, ZarnHalInterruptIdDma2Ch6},
    {chip::Uart::Lpuart1, &gpio_ext_pc0, &gpio_ext_pc1, 8, ZarnHalInterruptIdLpUart1, ZarnHalInterruptIdDma2Ch7},
};

struct ZarnHalSerial {
    // Heap memory owned by DMA reception: allocated at its start, freed and set to null at its
    // stop.
    uint8_t* buffer_rx_ptr;
    size_t buffer_rx_index_write;
    size_t buffer_rx_index_read;
    bool enabled;
    ZarnHalSerialHandle* handle;
    // At most one of the two callbacks is set. Which one it is tells the handlers the mode, and
    // two nulls mean that reception is off.
    ZarnHalSerialAsyncRxCallback rx_byte_callback;
    ZarnHalSerialDmaRxCallback rx_dma_callback;
    void* context;
    // Unread bytes in the ring; kept apart from the indexes so a full ring differs from an empty one.
    size_t buffer_rx_unread;
    // Whether error bits reach the callback as events.
    bool report_errors;
    // Tells a suspended port from one that was never initialised, so that resume enables just the
    // former.
    bool suspended;
    bool isr_installed;
    // Set around each callback; the receive calls check it to refuse use from elsewhere.
    std::atomic<bool> in_rx_callback;
    // The callback took the byte it was told about.
    bool rx_taken;
    // The whole frame is kept, so a new baud rate leaves the framing alone and the other way
    // round.
    chip::UartFrame frame;
};

// Static storage starts at zero: ports disabled, no callbacks, no ring.
std::array<ZarnHalSerial, ZarnHalSerialIdMax> serial;

// The id is checked here before it indexes either table, so the other functions get their port
// through this one.
ZarnHalSerialId id_of(const ZarnHalSerialHandle* handle) {
    zarn_check(handle);
    zarn_check(handle->id < ZarnHalSerialIdMax);
    return handle->id;
}

ZarnHalSerial& port_of(const ZarnHalSerialHandle* handle) {
    return serial[id_of(handle)];
}

chip::Uart uart_of(const ZarnHalSerialHandle* handle) {
    return kPorts[id_of(handle)].uart;
}

// Several status bits can be set at once, and each adds its own event.
uint32_t error_events(uint32_t status) {
    uint32_t events = 0;
    if(status & chip::UartStatusFrameError) events |= ZarnHalSerialRxEventFrameError;
    if(status & chip::UartStatusNoise) events |= ZarnHalSerialRxEventNoiseError;
    if(status & chip::UartStatusOverrun) events |= ZarnHalSerialRxEventOverrunError;
    if(status & chip::UartStatusParityError) events |= ZarnHalSerialRxEventParityError;
    return events;
}

// A byte the callback leaves would hold the receiver for good: it is lost, as an overrun would lose it.
void call_async(ZarnHalSerial& port, chip::Uart uart, uint32_t events) {
    // Cleared before each call, so a byte taken during an earlier one doesn't count.
    port.rx_taken = false;
    port.in_rx_callback = true;
    port.rx_byte_callback(port.handle, ZarnHalSerialRxEvent(events), port.context);
    port.in_rx_callback = false;
    if((events & ZarnHalSerialRxEventData) && !port.rx_taken) chip::uart().receive(uart);
}

// Brings the ring's write index up to the DMA channel's position and hands the unread count to the
// callback. A reader that fell a whole ring behind has lost bytes it can no longer tell apart from
// new ones: the ring is emptied and the loss reported as an overrun instead.
void dma_report(ZarnHalSerial& port, chip::Uart uart, uint32_t events) {
    // The channel counts down from 256: with 200 left it will next write at index 56. The modulo
    // maps 256 left, and 0 left, to index 0.
    const size_t position = (kRxRingSize - chip::uart().dma_rx_remaining(uart)) % kRxRingSize;
    // Adding the ring size first keeps the difference positive across the wrap: from 250 to 10
    // makes 16 new bytes. A full lap between two reports would look like none, which is why the
    // half and end interrupts are needed on top of the idle one.
    port.buffer_rx_unread += (position + kRxRingSize - port.buffer_rx_index_write) % kRxRingSize;
    port.buffer_rx_index_write = position;
    // With 200 bytes unread and 100 new ones the count is 300, so 44 unread bytes have been
    // overwritten.
    if(port.buffer_rx_unread > kRxRingSize) {
        port.buffer_rx_index_read = port.buffer_rx_index_write;
        port.buffer_rx_unread = 0;
        if(port.report_errors) events |= ZarnHalSerialRxEventOverrunError;
    }
    port.in_rx_callback = true;
    port.rx_dma_callback(port.handle, ZarnHalSerialRxEvent(events), port.buffer_rx_unread, port.context);
    port.in_rx_callback = false;
}

// Handles the port's own interrupt line. One status read serves the whole handler, so the events
// match what was latched at that moment even after the flags are cleared.
void uart_isr(void* context) {
    const auto id = ZarnHalSerialId(reinterpret_cast<uintptr_t>(context));
    ZarnHalSerial& port = serial[id];
    const chip::Uart uart = kPorts[id].uart;
    const uint32_t status = chip::uart().status(uart);
    // The receive bit is left out because it isn't a latched flag: taking the byte out of the
    // receiver clears it.
    const uint32_t latched = status & (chip::UartStatusIdle | chip::UartStatusErrors);
    if(latched) chip::uart().clear_status(uart, latched);

    uint32_t events = port.report_errors ? error_events(status) : 0;
    if(status & chip::UartStatusIdle) events |= ZarnHalSerialRxEventIdle;
    if(port.rx_byte_callback) {
        if(status & chip::UartStatusRxNotEmpty) events |= ZarnHalSerialRxEventData;
        if(events) call_async(port, uart, events);
    } else if(port.rx_dma_callback) {
        // Idle matters in DMA mode too: it delivers the end of a message too short to reach the
        // ring's next mark.
        if(events) dma_report(port, uart, events);
    }
}

void dma_isr(void* context) {
    const auto id = ZarnHalSerialId(reinterpret_cast<uintptr_t>(context));
    ZarnHalSerial& port = serial[id];
    const chip::Uart uart = kPorts[id].uart;
    // The events are taken even when no callback is set, so the line doesn't stay raised after
    // reception has stopped.
    const uint32_t dma_events = chip::uart().dma_rx_take_events(uart);
    if(port.rx_dma_callback && dma_events) dma_report(port, uart, ZarnHalSerialRxEventData);
}

// The handlers stay installed for good: they find out from the port state what to do, so a line
// raised just before reception stops finds a handler that does nothing.
void install_isrs(ZarnHalSerialId id) {
    ZarnHalSerial& port = serial[id];
    // Init and both start calls come through here, so handlers are installed once per port.
    if(port.isr_installed) return;
    port.isr_installed = true;
    // The id itself travels as the context pointer; the handlers cast it back and never follow it.
    void* context = reinterpret_cast<void*>(uintptr_t(id));
    zarn_hal_interrupt_set_isr(kPorts[id].line, uart_isr, context);
    zarn_hal_interrupt_set_isr(kPorts[id].dma_line, dma_isr, context);
}

// The pull-up keeps an unconnected line at the idle level, which is high.
void pin_alternate(const GpioPin* pin, uint8_t alt_function) {
    zarn_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedVeryHigh, alt_function);
}

void pin_analog(const GpioPin* pin) {
    zarn_hal_gpio_init(pin, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
}

// Applies the stored frame to an enabled port once the last byte has left.
void reconfigure(ZarnHalSerial& port, chip::Uart uart) {
    if(!port.enabled) return;
    chip::uart().wait_transmit_complete(uart);
    // The frame is written while the peripheral is off, since the settings can't be changed safely
    // in the middle of reception.
    chip::uart().set_enabled(uart, false);
    chip::uart().configure(uart, port.frame);
    chip::uart().set_enabled(uart, true);
}

// Flags latched before reception started belong to nobody.
void clear_latched(chip::Uart uart) {
    chip::uart().clear_status(uart, chip::UartStatusIdle | chip::UartStatusErrors);
}

void set_rx_callbacks(ZarnHalSerial& port, ZarnHalSerialAsyncRxCallback byte_callback,
    ZarnHalSerialDmaRxCallback dma_callback, void* context, bool report_errors) {
    // All four values change in one critical section, so a handler can't see a new callback with
    // an old context.
    ZarnCriticalSection critical;
    port.rx_byte_callback = byte_callback;
    port.rx_dma_callback = dma_callback;
    port.context = context;
    port.report_errors = report_errors;
}

// The flag alone says that some callback of this port is running; the second condition makes sure
// that the caller is in interrupt context or has interrupts masked.
void check_in_rx_callback(const ZarnHalSerial& port) {
    zarn_check(port.in_rx_callback && zarn_kernel_is_irq_or_masked());
}

} // namespace

// Starts the port with 8 data bits, no parity and 1 stop bit. The clock comes on before the
// registers are used, and the peripheral is enabled after its frame and both directions are set.
void zarn_hal_serial_init(ZarnHalSerialHandle* handle, uint32_t baud) {
    const ZarnHalSerialId id = id_of(handle);
    ZarnHalSerial& port = serial[id];
    const PortInfo& info = kPorts[id];
    install_isrs(id);
    chip::uart().set_clock(info.uart, true);
    pin_alternate(info.tx, info.alt_function);
    pin_alternate(info.rx, info.alt_function);
    port.frame = {baud, chip::UartDataBits::Eight, chip::UartParity::None, chip::UartStopBits::One};
    chip::uart().configure(info.uart, port.frame);
    chip::uart().set_transmitter(info.uart, true);
    chip::uart().set_receiver(info.uart, true);
    chip::uart().set_enabled(info.uart, true);
    port.handle = handle;
    port.suspended = false;
    port.enabled = true;
}

void zarn_hal_serial_deinit(ZarnHalSerialHandle* handle) {
    const ZarnHalSerialId id = id_of(handle);
    ZarnHalSerial& port = serial[id];
    // Reception stops first, while the peripheral still has its clock, because the stop calls
    // write to its registers. Stopping DMA reception also frees the ring.
    if(port.rx_byte_callback) zarn_hal_serial_async_rx_stop(handle);
    if(port.rx_dma_callback) zarn_hal_serial_dma_rx_stop(handle);
    pin_analog(kPorts[id].tx);
    pin_analog(kPorts[id].rx);
    chip::uart().set_enabled(kPorts[id].uart, false);
    chip::uart().set_clock(kPorts[id].uart, false);
    port.enabled = false;
    port.suspended = false;
}

// Switches the peripheral off but keeps callbacks, frame and ring for zarn_hal_serial_resume. Does
// nothing on a port that isn't enabled.
void zarn_hal_serial_suspend(ZarnHalSerialHandle* handle) {
    ZarnHalSerial& port = port_of(handle);
    if(!port.enabled) return;
    chip::uart().set_enabled(uart_of(handle), false);
    port.enabled = false;
    port.suspended = true;
}

void zarn_hal_serial_resume(ZarnHalSerialHandle* handle) {
    ZarnHalSerial& port = port_of(handle);
    if(!port.suspended) return;
    chip::uart().set_enabled(uart_of(handle), true);
    port.suspended = false;
    port.enabled = true;
}

bool zarn_hal_serial_is_baud_rate_supported(ZarnHalSerialHandle* handle, uint32_t baud) {
    id_of(handle);
    // Both limits are included. zarn_hal_serial_set_br doesn't apply this range itself, so callers
    // ask here first.
    return baud >= kBaudRateMin && baud <= kBaudRateMax;
}

void zarn_hal_serial_set_br(ZarnHalSerialHandle* handle, uint32_t baud) {
    ZarnHalSerial& port = port_of(handle);
    port.frame.baud = baud;
    reconfigure(port, uart_of(handle));
}

// Validates the combination, stores it in the frame next to the unchanged baud rate, and applies
// it through reconfigure.
void zarn_hal_serial_configure_framing(ZarnHalSerialHandle* handle, ZarnHalSerialDataBits data_bits,
    ZarnHalSerialParity parity, ZarnHalSerialStopBits stop_bits) {
    ZarnHalSerial& port = port_of(handle);
    zarn_check(data_bits <= ZarnHalSerialDataBits9);
    zarn_check(parity <= ZarnHalSerialParityOdd);
    zarn_check(stop_bits <= ZarnHalSerialStopBits2);
    // The word length counts the parity bit and is 7, 8 or 9 bits long.
    if(data_bits == ZarnHalSerialDataBits6) zarn_check(parity != ZarnHalSerialParityNone);
    // Nine data bits and a parity bit would make ten, one more than the longest word.
    if(data_bits == ZarnHalSerialDataBits9) zarn_check(parity == ZarnHalSerialParityNone);
    // The low-power UART offers one or two stop bits, not the half steps.
    if(handle->id == ZarnHalSerialIdLpuart) {
        zarn_check(stop_bits != ZarnHalSerialStopBits0_5 && stop_bits != ZarnHalSerialStopBits1_5);
    }
    // The tables follow the order of the public enums, and the range checks above keep the indexes
    // inside them.
    constexpr chip::UartDataBits kDataBits[] = {
        chip::UartDataBits::Six, chip::UartDataBits::Seven, chip::UartDataBits::Eight, chip::UartDataBits::Nine};
    constexpr chip::UartParity kParity[] = {chip::UartParity::None, chip::UartParity::Even, chip::UartParity::Odd};
    constexpr chip::UartStopBits kStopBits[] = {
        chip::UartStopBits::Half, chip::UartStopBits::One, chip::UartStopBits::OneAndHalf, chip::UartStopBits::Two};
    port.frame.data_bits = kDataBits[data_bits];
    port.frame.parity = kParity[parity];
    port.frame.stop_bits = kStopBits[stop_bits];
    reconfigure(port, uart_of(handle));
}

// A null buffer is allowed when the size is zero. On a disabled port the bytes are dropped without
// an error.
void zarn_hal_serial_tx(ZarnHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size) {
    ZarnHalSerial& port = port_of(handle);
    zarn_check(buffer || !buffer_size);
    if(!port.enabled || !buffer_size) return;
    chip::uart().transmit(uart_of(handle), buffer, buffer_size);
}

void zarn_hal_serial_tx_wait_complete(ZarnHalSerialHandle* handle) {
    if(!port_of(handle).enabled) return;
    chip::uart().wait_transmit_complete(uart_of(handle));
}

void zarn_hal_serial_async_rx_start(
    ZarnHalSerialHandle* handle, ZarnHalSerialAsyncRxCallback callback, void* context, bool report_errors) {
    ZarnHalSerial& port = port_of(handle);
    zarn_check(callback);
    // The running mode has to be stopped before either one can start.
    zarn_check(!port.rx_byte_callback && !port.rx_dma_callback);
    install_isrs(handle->id);
    port.handle = handle;
    // The callback is in place and old flags are cleared before the interrupts go on, so the first
    // interrupt finds a complete setup and reports nothing from earlier.
    set_rx_callbacks(port, callback, nullptr, context, report_errors);
    clear_latched(uart_of(handle));
    chip::uart().set_interrupts(uart_of(handle),
        chip::UartStatusRxNotEmpty | chip::UartStatusIdle | (report_errors ? uint32_t(chip::UartStatusErrors) : 0u));
}

void zarn_hal_serial_async_rx_stop(ZarnHalSerialHandle* handle) {
    ZarnHalSerial& port = port_of(handle);
    // Interrupts go off before the callback is removed. The other way round, a waiting byte would
    // keep raising a line whose handler no longer takes it.
    chip::uart().set_interrupts(uart_of(handle), 0);
    set_rx_callbacks(port, nullptr, nullptr, nullptr, false);
}

bool zarn_hal_serial_async_rx_available(ZarnHalSerialHandle* handle) {
    check_in_rx_callback(port_of(handle));
    // Reads the live status, so a callback can keep taking bytes until this turns false.
    return chip::uart().status(uart_of(handle)) & chip::UartStatusRxNotEmpty;
}

uint8_t zarn_hal_serial_async_rx(ZarnHalSerialHandle* handle) {
    ZarnHalSerial& port = port_of(handle);
    check_in_rx_callback(port);
    // Tells call_async that the byte is gone; otherwise it would read once more and discard the
    // next one.
    port.rx_taken = true;
    return chip::uart().receive(uart_of(handle));
}

void zarn_hal_serial_dma_rx_start(
    ZarnHalSerialHandle* handle, ZarnHalSerialDmaRxCallback callback, void* context, bool report_errors) {
    ZarnHalSerial& port = port_of(handle);
    zarn_check(callback);
    zarn_check(!port.rx_byte_callback && !port.rx_dma_callback);
    install_isrs(handle->id);
    if(!port.buffer_rx_ptr) port.buffer_rx_ptr = static_cast<uint8_t*>(malloc(kRxRingSize));
    // Both indexes start where the DMA channel will write first.
    port.buffer_rx_index_write = 0;
    port.buffer_rx_index_read = 0;
    port.buffer_rx_unread = 0;
    port.handle = handle;
    set_rx_callbacks(port, nullptr, callback, context, report_errors);
    clear_latched(uart_of(handle));
    // The channel runs before the interrupts are enabled, so a handler asking for its position
    // finds a valid one.
    chip::uart().dma_rx_start(uart_of(handle), port.buffer_rx_ptr, kRxRingSize);
    chip::uart().set_interrupts(uart_of(handle), chip::UartStatusIdle | (report_errors ? uint32_t(chip::UartStatusErrors) : 0u));
}

void zarn_hal_serial_dma_rx_stop(ZarnHalSerialHandle* handle) {
    ZarnHalSerial& port = port_of(handle);
    chip::uart().set_interrupts(uart_of(handle), 0);
    // The channel must stop before the ring is freed, or it would go on writing into released
    // memory. The callbacks are removed in between, so that no handler reads the ring either.
    chip::uart().dma_rx_stop(uart_of(handle));
    set_rx_callbacks(port, nullptr, nullptr, nullptr, false);
    free(port.buffer_rx_ptr);
    port.buffer_rx_ptr = nullptr;
}

// Copies out the oldest bytes, at most as many as are unread: a request for 64 with 40 waiting
// returns 40. What is left stays in the ring for the next callback.
size_t zarn_hal_serial_dma_rx(ZarnHalSerialHandle* handle, uint8_t* data, size_t len) {
    ZarnHalSerial& port = port_of(handle);
    check_in_rx_callback(port);
    zarn_check(data || !len);
    const size_t count = len < port.buffer_rx_unread ? len : port.buffer_rx_unread;
    for(size_t i = 0; i < count; i++) {
        data[i] = port.buffer_rx_ptr[port.buffer_rx_index_read];
        // Wraps at the end of the ring: ten bytes from index 250 come from 250 to 255 and then 0
        // to 3.
        port.buffer_rx_index_read = (port.buffer_rx_index_read + 1) % kRxRingSize;
    }
    port.buffer_rx_unread -= count;
    return count;
}

// The peripheral's side is switched on before the pin is connected to it, so the line isn't handed
// to an idle transmitter.
void zarn_hal_serial_enable_direction(ZarnHalSerialHandle* handle, ZarnHalSerialDirection direction) {
    const ZarnHalSerialId id = id_of(handle);
    zarn_check(direction <= ZarnHalSerialDirectionRx);
    if(direction == ZarnHalSerialDirectionTx) {
        chip::uart().set_transmitter(kPorts[id].uart, true);
        pin_alternate(kPorts[id].tx, kPorts[id].alt_function);
    } else {
        chip::uart().set_receiver(kPorts[id].uart, true);
        pin_alternate(kPorts[id].rx, kPorts[id].alt_function);
    }
}

// Switches off one direction and leaves its pin as an analog input without a pull, while the other
// direction keeps working.
void zarn_hal_serial_disable_direction(ZarnHalSerialHandle* handle, ZarnHalSerialDirection direction) {
    const ZarnHalSerialId id = id_of(handle);
    zarn_check(direction <= ZarnHalSerialDirectionRx);
    if(direction == ZarnHalSerialDirectionTx) {
        chip::uart().set_transmitter(kPorts[id].uart, false);
        pin_analog(kPorts[id].tx);
    } else {
        chip::uart().set_receiver(kPorts[id].uart, false);
        pin_analog(kPorts[id].rx);
    }
}

const GpioPin* zarn_hal_serial_get_gpio_pin(ZarnHalSerialHandle* handle, ZarnHalSerialDirection direction) {
    const ZarnHalSerialId id = id_of(handle);
    zarn_check(direction <= ZarnHalSerialDirectionRx);
    return direction == ZarnHalSerialDirectionTx ? kPorts[id].tx : kPorts[id].rx;
}
