// Chip port: the register-level seam between the hardware layer and the microcontroller it runs on.
// The hardware layer calls only this interface; a board (the simulator, or a device build over the
// chip's low-layer drivers) implements it and installs itself before the reset entry runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip {

// Interrupt lines the board can raise. Numbers are the chip's own vector positions (IRQn).
enum class Irq : uint8_t {
    Exti0 = 6,
    Exti1 = 7,
    Exti2 = 8,
    Exti3 = 9,
    Exti4 = 10,
    Dma1Ch1 = 11,
    Usart1 = 36,
    Lpuart1 = 37,
    Exti9_5 = 23,
    Exti15_10 = 40,
    RtcAlarm = 41,
    UsbLp = 20,
    Dma2Ch1 = 55,
};
constexpr unsigned kIrqCount = 64;

// The vector table is indexed by exception number: 1-15 the core's own exceptions, 16 + IRQn the lines.
constexpr unsigned kVectorCount = 16 + kIrqCount;
constexpr unsigned vector_of(Irq irq) {
    return 16 + unsigned(irq);
}
enum class Fault : uint8_t { HardFault = 3, MemManage = 4, BusFault = 5, UsageFault = 6 };

using Vector = void (*)();

enum class GpioPort : uint8_t { A, B, C, D, E, H };

enum class GpioLineMode : uint8_t { Input, Output, OpenDrain, Alternate, Analog };
enum class GpioLinePull : uint8_t { None, Up, Down };
enum class GpioEdge : uint8_t { None, Rise, Fall, Both };

enum class SpiController : uint8_t { Spi1, Spi2 };

class Port {
public:
    virtual ~Port() = default;

    // Core: cycle counter of the 64 MHz core clock, free-running, wraps at 2^32.
    virtual uint32_t cycle_counter() = 0;
    // Returns once the cycle counter has advanced `cycles` past `start` (wrap-safe); a core spins.
    virtual void wait_cycles(uint32_t start, uint32_t cycles) {
        while(cycle_counter() - start < cycles) {
        }
    }
    // Waits for an interrupt (the core sleeps until the next event or about a millisecond).
    virtual void wait_for_interrupt() = 0;
    // Interrupts masked, core stopped for good: only a reset leaves this.
    [[noreturn]] virtual void halt(const char* reason) = 0;
    [[noreturn]] virtual void system_reset() = 0;
    // Hands the core to the chip's built-in DFU loader (address 0 mapped to system memory).
    [[noreturn]] virtual void jump_to_system_loader() = 0;
    virtual void debug_port(bool enabled) = 0;
    virtual bool debugger_attached() = 0;

    // Interrupt controller: the vector table (kVectorCount entries) the board's interrupt thread
    // dispatches through.
    virtual void set_vector_table(const Vector* table) = 0;
    virtual void irq_enable(Irq irq, bool enabled) = 0;

    // Memory: main RAM heap region (after static data, before the main stack) and the second bank.
    virtual void main_ram_heap(uint8_t** start, size_t* size) = 0;
    virtual void sram2(uint8_t** start_a, size_t* size_a, uint8_t** start_b, size_t* size_b) = 0;

    // Backup domain of the real-time clock: 20 words that survive a reset.
    virtual bool lse_start() = 0;
    virtual void backup_domain_reset() = 0;
    virtual uint32_t rtc_backup_read(uint8_t index) = 0;
    virtual void rtc_backup_write(uint8_t index, uint32_t value) = 0;
    // Calendar as seconds since 2000-01-01 00:00:00 (the clock's own epoch).
    virtual uint32_t rtc_calendar_read() = 0;
    virtual void rtc_calendar_write(uint32_t seconds) = 0;
    // Alarm A: raises Irq::RtcAlarm each day when the calendar's time of day reaches `second_of_day`.
    virtual void rtc_alarm_write(bool enabled, uint32_t second_of_day) = 0;
    // Whether the alarm is enabled, and its time of day.
    virtual bool rtc_alarm_read(uint32_t* second_of_day) = 0;

    // Identity: the OTP area and the 64-bit unique id.
    virtual void otp_read(size_t offset, void* buffer, size_t size) = 0;
    virtual uint64_t uid() = 0;
    // True random generator, one 32-bit word.
    virtual uint32_t rng_word() = 0;

    // Pins.
    virtual void gpio_configure(GpioPort port, uint8_t pin, GpioLineMode mode, GpioLinePull pull,
        GpioEdge edge) = 0;
    virtual void gpio_write(GpioPort port, uint8_t pin, bool level) = 0;
    virtual bool gpio_read(GpioPort port, uint8_t pin) = 0;
    // The pin's mode as its mode register reads back.
    virtual GpioLineMode gpio_mode(GpioPort port, uint8_t pin) = 0;
    // Pending edge flags of the 16 EXTI lines; reading clears the given lines.
    virtual uint16_t exti_take_pending(uint16_t mask) = 0;

    // SPI: one full-duplex byte exchange on a controller (chip selects are plain pins).
    virtual uint8_t spi_exchange(SpiController spi, uint8_t mosi) = 0;
    // A block of exchanges, byte by byte in order: tx null sends 0xFF, rx null drops what came back.
    virtual void spi_exchange_block(SpiController spi, const uint8_t* tx, uint8_t* rx, size_t size) {
        for(size_t i = 0; i < size; i++) {
            const uint8_t received = spi_exchange(spi, tx ? tx[i] : 0xFF);
            if(rx) rx[i] = received;
        }
    }
};

// The installed port; installing is the board's first act.
Port& port();
void install(Port* port);

// Marks code of the board running on a firmware thread, so its allocations stay on the host.
class HostScope {
public:
    HostScope();
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;
};

} // namespace chip
