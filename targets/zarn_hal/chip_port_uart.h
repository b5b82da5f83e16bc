// Chip port of the two serial peripherals (USART1 and LPUART1) and the DMA channels that receive for
// them: frame format and rate, transmitter and receiver, the status flags that raise each
// peripheral's interrupt line, and circular reception into memory. A board implements it and
// installs it before the hardware layer starts a serial port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip_port.h"

namespace chip {

enum class Uart : uint8_t { Usart1 = 0, Lpuart1 = 1 };
constexpr unsigned kUartCount = 2;

// Data bits of a frame, not counting the parity bit.
enum class UartDataBits : uint8_t { Six = 6, Seven = 7, Eight = 8, Nine = 9 };
enum class UartParity : uint8_t { None, Even, Odd };
enum class UartStopBits : uint8_t { Half, One, OneAndHalf, Two };

struct UartFrame {
    uint32_t baud;
    UartDataBits data_bits;
    UartParity parity;
    UartStopBits stop_bits;
};

// Status flags. RxNotEmpty clears when the receive register is read; the others stay until cleared.
enum UartStatus : uint32_t {
    UartStatusRxNotEmpty = 1u << 0,
    UartStatusIdle = 1u << 1, // the line stayed idle for a frame after a received frame
    UartStatusFrameError = 1u << 2,
    UartStatusNoise = 1u << 3,
    UartStatusOverrun = 1u << 4,
    UartStatusParityError = 1u << 5,
    UartStatusErrors = UartStatusFrameError | UartStatusNoise | UartStatusOverrun | UartStatusParityError,
};

// Flags of a receive DMA channel; reading them clears them.
enum UartDmaEvent : uint32_t {
    UartDmaEventHalf = 1u << 0, // the write position passed the middle of the buffer
    UartDmaEventEnd = 1u << 1, // the write position wrapped to the start
};

// Interrupt lines: each peripheral's own, and the DMA channel receiving for it (DMA2 channels 6, 7).
constexpr Irq kUartIrq[kUartCount] = {Irq::Usart1, Irq::Lpuart1};
constexpr Irq kUartRxDmaIrq[kUartCount] = {Irq(60), Irq(61)};

class UartPort {
public:
    virtual ~UartPort() = default;

    // Bus clock of the peripheral; switching it off resets the peripheral and its DMA channel.
    virtual void set_clock(Uart uart, bool on) = 0;
    // The peripheral's enable: while off nothing is sent or received; the settings are kept.
    virtual void set_enabled(Uart uart, bool enabled) = 0;
    virtual void configure(Uart uart, const UartFrame& frame) = 0;
    virtual void set_transmitter(Uart uart, bool enabled) = 0;
    virtual void set_receiver(Uart uart, bool enabled) = 0;
    // The status flags (UartStatus) that raise the interrupt line while set.
    virtual void set_interrupts(Uart uart, uint32_t status_mask) = 0;

    // Sends the frames one after the other, each loaded once the transmit register is free; returns
    // when the last one is loaded. Nothing happens while the peripheral or its transmitter is off.
    virtual void transmit(Uart uart, const uint8_t* data, size_t size) = 0;
    // Returns once the last frame has left the wire.
    virtual void wait_transmit_complete(Uart uart) = 0;

    virtual uint32_t status(Uart uart) = 0;
    // Reads the receive register (clears RxNotEmpty).
    virtual uint8_t receive(Uart uart) = 0;
    // Clears the Idle and error flags given.
    virtual void clear_status(Uart uart, uint32_t flags) = 0;

    // Circular DMA of every received frame into `buffer` (the receive register is bypassed); the
    // channel raises its line at the half and end marks.
    virtual void dma_rx_start(Uart uart, uint8_t* buffer, uint16_t size) = 0;
    virtual void dma_rx_stop(Uart uart) = 0;
    // The channel's transfer counter: frames left before the write position wraps.
    virtual uint16_t dma_rx_remaining(Uart uart) = 0;
    virtual uint32_t dma_rx_take_events(Uart uart) = 0;
};

// The installed peripherals.
UartPort& uart();
void install_uart(UartPort* port);

} // namespace chip
