// The chip port of the simulated board: every operation lands on one of the board's models.
#include <ctime>
#include <cstring>
#include <sys/prctl.h>
#include <sys/random.h>
#include <unistd.h>

#include "board_i.h"
#include "port_sim.h"
#include "targets/zarn_hal/chip_port.h"

namespace sim {

namespace {

class SimChip final : public chip::Port {
public:
    explicit SimChip(Board& board) : board_(board) {
    }

    uint32_t cycle_counter() override {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Nanoseconds times 64 / 1000 give a 64 MHz count: 1000 ns are 64 cycles. The cut to 32
        // bits makes it wrap about every 67 seconds, so intervals must be taken as unsigned
        // differences and be shorter than that.
        return uint32_t((uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec)) * 64 / 1000);
    }

    void wait_for_interrupt() override {
        chip::HostScope host;
        board_.irq->wait_for_event();
    }

    [[noreturn]] void halt(const char* reason) override {
        chip::HostScope host;
        // A null reason is stored as an empty string, and the text is in place before the halted
        // flag goes up.
        board_.halt_reason = reason ? reason : "";
        board_.halted = true;
        board_.irq->stop();
        board_.console->note("system halted: send reset to restart, quit to end");
        // Must come before _exit, which ends the process without flushing stdio buffers or running
        // destructors.
        board_.console->flush();
        if(board_.options.exit_on_halt) _exit(kExitHaltedByCrash);
        // pause() returns after a signal handler has run, so it needs the loop to keep this
        // function from returning.
        for(;;) pause();
    }

    [[noreturn]] void system_reset() override {
        board_reset();
        for(;;) pause();
    }

    // The chip's own loader takes over: the firmware stops, the board keeps answering (screen, state)
    // until it is reset or quit.
    [[noreturn]] void jump_to_system_loader() override {
        chip::HostScope host;
        board_.in_dfu = true;
        board_.irq->stop();
        board_.console->note("DFU loader active: the device waits for a host to load firmware");
        board_.console->flush();
        for(;;) pause();
    }

    void debug_port(bool enabled) override {
        board_.debug_port = enabled;
    }

    bool debugger_attached() override {
        return false;
    }

    void set_vector_table(const chip::Vector* table) override {
        chip::HostScope host;
        board_.irq->set_vector_table(table);
    }

    void irq_enable(chip::Irq irq, bool enabled) override {
        chip::HostScope host;
        board_.irq->enable(irq, enabled);
    }

    void main_ram_heap(uint8_t** start, size_t* size) override {
        *start = board_.ram;
        *size = board_.profile.heap_size;
    }

    void sram2(uint8_t** start_a, size_t* size_a, uint8_t** start_b, size_t* size_b) override {
        *start_a = board_.ram + board_.profile.heap_size;
        *size_a = board_.profile.sram2a_size;
        *start_b = *start_a + board_.profile.sram2a_size;
        *size_b = board_.profile.sram2b_size;
    }

    bool lse_start() override {
        return true;
    }

    void backup_domain_reset() override {
        chip::HostScope host;
        board_.rtc->reset();
    }

    uint32_t rtc_backup_read(uint8_t index) override {
        return board_.rtc->read(index);
    }

    void rtc_backup_write(uint8_t index, uint32_t value) override {
        chip::HostScope host;
        board_.rtc->write(index, value);
    }

    uint32_t rtc_calendar_read() override {
        return board_.rtc->calendar();
    }

    void rtc_calendar_write(uint32_t seconds) override {
        chip::HostScope host;
        board_.rtc->set_calendar(seconds);
    }

    void rtc_alarm_write(bool enabled, uint32_t second_of_day) override {
        chip::HostScope host;
        board_.rtc->set_alarm(enabled, second_of_day);
    }

    bool rtc_alarm_read(uint32_t* second_of_day) override {
        return board_.rtc->alarm(second_of_day);
    }

    void otp_read(size_t offset, void* buffer, size_t size) override {
        const auto& otp = board_.profile.otp;
        // Bytes beyond the profile's data read as 0xFF, like unprogrammed memory. With 32 bytes of
        // data, a read of 16 at offset 24 gets 8 real bytes and 8 of 0xFF. The offset test also
        // keeps the subtraction from wrapping below zero.
        memset(buffer, 0xFF, size);
        if(offset < otp.size()) memcpy(buffer, otp.data() + offset, std::min(size, otp.size() - offset));
    }

    uint64_t uid() override {
        return board_.profile.uid;
    }

    uint32_t rng_word() override {
        uint32_t word = 0;
        // getrandom can be interrupted by a signal and return -1, so it is repeated until a full
        // word has arrived.
        while(getrandom(&word, sizeof(word), 0) != sizeof(word)) {
        }
        return word;
    }

    void gpio_configure(chip::GpioPort port, uint8_t pin, chip::GpioLineMode mode, chip::GpioLinePull pull,
        chip::GpioEdge edge) override {
        chip::HostScope host;
        board_.gpio->configure(port, pin, mode, pull, edge);
    }

    void gpio_write(chip::GpioPort port, uint8_t pin, bool level) override {
        chip::HostScope host;
        board_.gpio->write(port, pin, level);
    }

    bool gpio_read(chip::GpioPort port, uint8_t pin) override {
        chip::HostScope host;
        return board_.gpio->read(port, pin);
    }

    chip::GpioLineMode gpio_mode(chip::GpioPort port, uint8_t pin) override {
        chip::HostScope host;
        return board_.gpio->mode(port, pin);
    }

    uint16_t exti_take_pending(uint16_t mask) override {
        chip::HostScope host;
        return board_.gpio->take_pending(mask);
    }

    // Every device on the bus sees the clock (a card counts its wake-up clocks with chip select
    // high); only the selected one drives MISO.
    uint8_t spi_exchange(chip::SpiController spi, uint8_t mosi) override {
        chip::HostScope host;
        // With no device selected the firmware reads 0xFF, as from an idle line held high.
        uint8_t miso = 0xFF;
        for(const SpiDevice& device : board_.spi_devices) {
            if(device.controller != spi) continue;
            const uint8_t answer = device.exchange(mosi);
            // Chip select is active low. The level is checked after the exchange, so a deselected
            // device has still been clocked and only its answer is dropped. If two devices are
            // selected, the later one in the list wins.
            if(!board_.gpio->read(device.cs_port, device.cs_pin)) miso = answer;
        }
        return miso;
    }

    // Chip selects do not move during a block (the bus owner alone drives them), so each device's
    // pin is read once; a device without a block exchange is clocked byte by byte.
    void spi_exchange_block(chip::SpiController spi, const uint8_t* tx, uint8_t* rx, size_t size) override {
        chip::HostScope host;
        std::vector<uint8_t> answer(size);
        std::vector<uint8_t> miso(size, 0xFF);
        for(const SpiDevice& device : board_.spi_devices) {
            if(device.controller != spi) continue;
            const bool selected = !board_.gpio->read(device.cs_port, device.cs_pin);
            if(device.exchange_block) {
                device.exchange_block(tx, answer.data(), size);
            } else {
                for(size_t i = 0; i < size; i++) answer[i] = device.exchange(tx ? tx[i] : 0xFF);
            }
            if(selected) miso = answer;
        }
        if(rx) memcpy(rx, miso.data(), size);
    }

    // Waits of more than kSleepCycles sleep on the host instead of spinning (a host sleep costs two
    // thread switches, more than a short spin); the thread's timer slack is set to a microsecond
    // first, so that a sleep ends close to its time.
    void wait_cycles(uint32_t start, uint32_t cycles) override {
        static thread_local bool slack_set = false;
        for(;;) {
            const uint32_t passed = cycle_counter() - start;
            if(passed >= cycles) return;
            const uint32_t left = cycles - passed;
            if(left < kSleepCycles) continue;
            if(!slack_set) {
                prctl(PR_SET_TIMERSLACK, 1000UL);
                slack_set = true;
            }
            const uint64_t ns = uint64_t(left) * 1000 / 64;
            const timespec pause = {time_t(ns / 1000000000), long(ns % 1000000000)};
            nanosleep(&pause, nullptr);
        }
    }

private:
    static constexpr uint32_t kSleepCycles = 64 * 100; // 100 us of the 64 MHz core clock
    Board& board_;
};

} // namespace

// The port keeps a reference to the board, so the board must outlive it.
std::unique_ptr<chip::Port> make_sim_chip(Board& board) {
    return std::make_unique<SimChip>(board);
}

} // namespace sim

// Board code on a firmware thread allocates from the host, not from the firmware heap.
chip::HostScope::HostScope() {
    vPortSimHostEnter();
}

chip::HostScope::~HostScope() {
    vPortSimHostExit();
}
