// Serial tests on the booted core: bring-up of the board's serial lines, a terminal on each line's
// pseudo-terminal, and a recorder for what reception callbacks see in interrupt context.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "targets/sim/uart/uart_peripheral.h"
#include "targets/zarn_hal/zarn_hal_serial_types.h"

namespace serial_test {

using Bytes = std::vector<uint8_t>;
constexpr auto kTimeout = std::chrono::seconds(10);

// Once per process: the board's serial lines, the interrupt table and the serial owner thread.
void start();

sim::UartPeripheral& peripheral(ZarnHalSerialId id);
// The board's "uart state" text for one line, e.g. "230400,8N1,tx,rx,client" or "off,client".
std::string line_state(ZarnHalSerialId id);
std::string console_log();

// A raw terminal on a line's pseudo-terminal, open for the whole process.
class Terminal {
public:
    static Terminal& of(ZarnHalSerialId id);

    void write(const Bytes& bytes);
    void write(const std::string& text);
    // Discards what has arrived so far.
    void drain();
    // Reads until `done(received)` holds or the time-out passes; returns what was read.
    std::string read_until(const std::function<bool(const std::string&)>& done);
    std::string read_until(const std::string& text);

private:
    explicit Terminal(ZarnHalSerialId id);
    int fd_ = -1;
};

// Filled from interrupt context and the owner thread; waited on by the test.
class Recorder {
public:
    struct Event {
        uint32_t bits;
        size_t data_len;
        size_t bytes_after; // bytes recorded with the event, its own included
    };
    struct State {
        Bytes bytes;
        std::vector<Event> events;
        std::vector<std::string> calls; // the thread of each call
    };

    void add_bytes(const uint8_t* data, size_t size);
    // Bytes taken at a notice, recorded together with it.
    void add_event(uint32_t bits, size_t data_len, const uint8_t* data = nullptr, size_t size = 0);
    void add_call();
    void clear();
    // Waits (bounded) until `done` holds; false on time-out.
    bool wait(const std::function<bool(const State&)>& done);
    State snapshot();

private:
    template <typename Change>
    void update(Change change);

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_;
};

Bytes random_bytes(size_t size, uint32_t seed);

} // namespace serial_test
