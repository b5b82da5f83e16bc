// Storage service for tests: one service thread per process, the card formatted on first use.
#include "storage_test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "targets/sim/board_i.h"
#include "targets/zarn_hal/chip_port.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_spi.h"
#include "targets/zarn_hal/zarn_hal_spi_config.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

// Brings up the storage service inside a test process and gives tests the means to drive and watch
// it. The first storage_test_start installs a port wrapper, sets up the hardware layer and starts
// the service thread, in that order; storage_test_open builds on it and formats the card if it
// cannot be read. LogCapture and StorageEvents gather what callbacks deliver, each under its own
// mutex, so a test can look at it from another thread. The file helpers open, use and close a file
// in one call.
constexpr uint32_t kStorageStackSize = 3072;
// Upper bound for both storage_test_wait_status and StorageEvents::wait_for; it is compared with
// tick differences, so a tick is taken as one millisecond.
constexpr uint32_t kStatusWaitMs = 20000;

// The board hands SPI clocks only to the device whose chip select is low, but a card needs the
// wake-up clocks sent while it is deselected. This port passes everything through to the board's
// and also clocks the card on display/SD bus exchanges while its chip select is high.
class CardClockingPort : public chip::Port {
public:
    explicit CardClockingPort(chip::Port& board) : board_(board) {}

    uint32_t cycle_counter() override { return board_.cycle_counter(); }
    void wait_for_interrupt() override { board_.wait_for_interrupt(); }
    // The board's calls never return, but a call through the base class does not carry that to the
    // compiler; the abort states it.
    [[noreturn]] void halt(const char* reason) override {
        board_.halt(reason);
        std::abort();
    }
    [[noreturn]] void system_reset() override {
        board_.system_reset();
        std::abort();
    }
    [[noreturn]] void jump_to_system_loader() override {
        board_.jump_to_system_loader();
        std::abort();
    }
    void debug_port(bool enabled) override { board_.debug_port(enabled); }
    bool debugger_attached() override { return board_.debugger_attached(); }
    void set_vector_table(const chip::Vector* table) override { board_.set_vector_table(table); }
    void irq_enable(chip::Irq irq, bool enabled) override { board_.irq_enable(irq, enabled); }
    void main_ram_heap(uint8_t** start, size_t* size) override { board_.main_ram_heap(start, size); }
    void sram2(uint8_t** start_a, size_t* size_a, uint8_t** start_b, size_t* size_b) override {
        board_.sram2(start_a, size_a, start_b, size_b);
    }
    bool lse_start() override { return board_.lse_start(); }
    void backup_domain_reset() override { board_.backup_domain_reset(); }
    uint32_t rtc_backup_read(uint8_t index) override { return board_.rtc_backup_read(index); }
    void rtc_backup_write(uint8_t index, uint32_t value) override { board_.rtc_backup_write(index, value); }
    uint32_t rtc_calendar_read() override { return board_.rtc_calendar_read(); }
    void rtc_calendar_write(uint32_t seconds) override { board_.rtc_calendar_write(seconds); }
    void rtc_alarm_write(bool enabled, uint32_t second_of_day) override {
        board_.rtc_alarm_write(enabled, second_of_day);
    }
    bool rtc_alarm_read(uint32_t* second_of_day) override { return board_.rtc_alarm_read(second_of_day); }
    void otp_read(size_t offset, void* buffer, size_t size) override { board_.otp_read(offset, buffer, size); }
    uint64_t uid() override { return board_.uid(); }
    uint32_t rng_word() override { return board_.rng_word(); }
    void gpio_configure(chip::GpioPort port, uint8_t pin, chip::GpioLineMode mode, chip::GpioLinePull pull,
        chip::GpioEdge edge) override {
        board_.gpio_configure(port, pin, mode, pull, edge);
    }
    void gpio_write(chip::GpioPort port, uint8_t pin, bool level) override { board_.gpio_write(port, pin, level); }
    bool gpio_read(chip::GpioPort port, uint8_t pin) override { return board_.gpio_read(port, pin); }
    chip::GpioLineMode gpio_mode(chip::GpioPort port, uint8_t pin) override { return board_.gpio_mode(port, pin); }
    uint16_t exti_take_pending(uint16_t mask) override { return board_.exti_take_pending(mask); }
    uint8_t spi_exchange(chip::SpiController spi, uint8_t mosi) override {
        if(spi == chip::SpiController::Spi2 && board_.gpio_read(chip::GpioPort::C, 12)) {
            chip::HostScope host;
            sim::board().sd_card->exchange(mosi);
        }
        return board_.spi_exchange(spi, mosi);
    }

private:
    // The port that was installed before this one; it has to outlive the wrapper.
    chip::Port& board_;
};

} // namespace

// Setup runs on the first call only, and later calls just open the record again. chip::port() is
// evaluated before install replaces it, so the wrapper holds the board's port and not itself.
Storage* storage_test_start() {
    static bool started = false;
    if(!started) {
        started = true;
        // Never destroyed: the firmware's threads outlive the test's static objects.
        chip::install(new CardClockingPort(chip::port()));
        // The harness boots the core without the hardware layer: set up what the card needs.
        zarn_hal_resources_init_early();
        // The early stages come before the full ones below, and all of them before the service
        // thread starts using the card.
        zarn_hal_spi_config_init_early();
        zarn_hal_rtc_init_early();
        zarn_hal_resources_init();
        zarn_hal_spi_config_init();
        zarn_hal_spi_dma_init();
        zarn_thread_start(zarn_thread_alloc_service("StorageSrv", kStorageStackSize, storage_srv, nullptr));
    }
    // Each call opens the record once more and so needs its own storage_test_close.
    return static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
}

// A card that already answers is left as it is, files included, so a test must remove or overwrite
// what it depends on.
Storage* storage_test_open() {
    Storage* storage = storage_test_start();
    SDInfo info;
    if(storage_sd_info(storage, &info) != FSE_OK) {
        // The first idle tick then shows the card as mounted, so later changes give events.
        StorageEvents events(storage);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(storage_sd_format(storage), FSE_OK);
        EXPECT_TRUE(events.wait_for(StorageEventTypeCardMount));
    }
    return storage;
}

// Gives back one open of the record; the service thread is not stopped.
void storage_test_close() {
    zarn_record_close(RECORD_STORAGE);
}

std::string storage_test_board(const std::string& command) {
    return sim::board().control->execute(command);
}

bool storage_test_wait_status(Storage* storage, FS_Error expected) {
    const uint32_t start = zarn_get_tick();
    while(storage_sd_status(storage) != expected) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32.
        if(zarn_get_tick() - start > kStatusWaitMs) return false;
        zarn_delay_ms(50);
    }
    return true;
}

LogCapture::LogCapture() {
    zarn_log_add_handler({on_log, this});
}

LogCapture::~LogCapture() {
    // The handler is identified by the same pair of function and object that was added. The mutex
    // and the text are destroyed only after this body.
    zarn_log_remove_handler({on_log, this});
}

// Returns a copy made under the lock, so callers can search it while more log text arrives.
std::string LogCapture::text() {
    std::lock_guard lock(mutex_);
    return text_;
}

// Counts matches that do not overlap, so "aa" occurs twice in "aaaa". `needle` must not be empty,
// because the search moves on by its length.
size_t LogCapture::count(const std::string& needle) {
    const std::string all = text();
    size_t found = 0;
    for(size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) found++;
    return found;
}

void LogCapture::on_log(const uint8_t* data, size_t size, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard lock(self->mutex_);
    // Pieces are joined without separators, so a text logged in several calls can still be found
    // whole.
    self->text_.append(reinterpret_cast<const char*>(data), size);
}

bool storage_test_write_file(Storage* storage, const char* path, const std::string& content) {
    File* file = storage_file_alloc(storage);
    bool result = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                  storage_file_write(file, content.data(), content.size()) == content.size();
    // The close stands first in the condition so that it runs even after a failed open or write.
    result = storage_file_close(file) && result;
    storage_file_free(file);
    return result;
}

std::string storage_test_read_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string content;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        content.resize(size_t(storage_file_size(file)));
        content.resize(storage_file_read(file, content.data(), content.size()));
    }
    // Read only, and the content read is what the caller checks.
    (void)storage_file_close(file);
    storage_file_free(file);
    return content;
}

StorageEvents::StorageEvents(Storage* storage)
    : storage_(storage), arrived_(zarn_event_flag_alloc()) {
    // Comes last because on_event may run at once and needs the flag, the mutex and the list.
    subscription_ = zarn_pubsub_subscribe(storage_get_pubsub(storage), on_event, this);
}

StorageEvents::~StorageEvents() {
    // Unsubscribing comes before freeing the flag, which on_event sets.
    zarn_pubsub_unsubscribe(storage_get_pubsub(storage_), subscription_);
    zarn_event_flag_free(arrived_);
}

bool StorageEvents::wait_for(StorageEventType type) {
    const uint32_t start = zarn_get_tick();
    for(;;) {
        {
            std::lock_guard lock(mutex_);
            const auto found = std::find(events_.begin(), events_.end(), type);
            if(found != events_.end()) {
                // Drops the match and everything before it. After Unmount, Mount, waiting for
                // Mount uses up both, so waits must follow the order in which events arrive.
                events_.erase(events_.begin(), found + 1);
                return true;
            }
        }
        const uint32_t waited = zarn_get_tick() - start;
        if(waited >= kStatusWaitMs) return false;
        // The flag only says that something arrived, so the loop searches again, and each wait
        // gets just the time that is left. The lock is already released here, so on_event can add
        // to the list.
        zarn_event_flag_wait(arrived_, 1, ZarnFlagWaitAny, kStatusWaitMs - waited);
    }
}

void StorageEvents::on_event(const void* message, void* context) {
    auto* self = static_cast<StorageEvents*>(context);
    {
        std::lock_guard lock(self->mutex_);
        self->events_.push_back(static_cast<const StorageEvent*>(message)->type);
    }
    // Set after the event is stored, so a woken waiter finds it in the list.
    zarn_event_flag_set(self->arrived_, 1);
}
