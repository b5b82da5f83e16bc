// Serial test support: the lines come up once, terminals stay open, recorders take host memory.
#include "serial_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "targets/sim/board_i.h"
#include "targets/sim/uart/uart_model.h"
#include "targets/zarn_hal/chip_port.h"
#include "targets/zarn_hal/zarn_hal_interrupt.h"
#include "targets/zarn_hal/zarn_hal_serial_control.h"
#include "tests/support/fw_test.h"
#include "zarn/core/thread.h"

namespace serial_test {

namespace {

// Every id other than ZarnHalSerialIdUsart gives "lpuart". line_state() uses the word as a key in
// the board's reply and Terminal uses it as a file name, so both depend on the spelling.
const char* line_name(ZarnHalSerialId id) {
    return id == ZarnHalSerialIdUsart ? "usart" : "lpuart";
}

chip::Uart uart_of(ZarnHalSerialId id) {
    return id == ZarnHalSerialIdUsart ? chip::Uart::Usart1 : chip::Uart::Lpuart1;
}

} // namespace

// The flag is set before the bring-up runs, so each later call returns at once.
void start() {
    static bool started = false;
    if(std::exchange(started, true)) return;
    fw_test_run([] {
        {
            // The inner braces end the host scope before the hardware layer's own initialisation
            // runs.
            chip::HostScope host;
            sim::uart_model_init(sim::board());
        }
        zarn_hal_interrupt_init();
        zarn_hal_serial_control_init();
    });
}

sim::UartPeripheral& peripheral(ZarnHalSerialId id) {
    return *sim::uart_model_peripheral(uart_of(id));
}

// Cuts one value out of the reply. In "usart=off,client lpuart=off" the key "usart=" is 6 long and
// the space is at 16, which leaves 10 characters, "off,client". Without the key the whole reply
// comes back, so a failed comparison shows it.
std::string line_state(ZarnHalSerialId id) {
    const std::string reply = sim::board().control->execute("uart state");
    const std::string key = std::string(line_name(id)) + "=";
    const size_t start = reply.find(key);
    if(start == std::string::npos) return reply;
    const size_t end = reply.find(' ', start);
    return reply.substr(start + key.size(), end == std::string::npos ? std::string::npos : end - start - key.size());
}

std::string console_log() {
    std::ifstream file(sim::board().options.data_dir + "/console.log", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Terminals are created on first use and not deleted, which keeps the descriptor open between
// tests. The id indexes the array, so it must be below ZarnHalSerialIdMax.
Terminal& Terminal::of(ZarnHalSerialId id) {
    static Terminal* terminals[ZarnHalSerialIdMax] = {};
    if(!terminals[id]) terminals[id] = new Terminal(id);
    return *terminals[id];
}

Terminal::Terminal(ZarnHalSerialId id) {
    const std::string path = sim::board().options.data_dir + "/" + line_name(id);
    // Non-blocking mode lets drain() and read_until() come back when no bytes are waiting.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd_, 0) << path;
    termios settings;
    tcgetattr(fd_, &settings);
    cfmakeraw(&settings);
    // Another rate than the firmware's: the simulated line does not care, as a PTY client.
    cfsetspeed(&settings, B9600);
    tcsetattr(fd_, TCSANOW, &settings);
}

// The kernel may take only part of the data, so the offset advances by what was accepted. When
// nothing is accepted, it waits up to 10 s for room; a time-out fails the test and leaves the rest
// unsent.
void Terminal::write(const Bytes& bytes) {
    size_t written = 0;
    while(written < bytes.size()) {
        const ssize_t size = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if(size > 0) {
            written += size_t(size);
        } else {
            pollfd entry = {fd_, POLLOUT, 0};
            ASSERT_GT(poll(&entry, 1, int(std::chrono::milliseconds(kTimeout).count())), 0);
        }
    }
}

void Terminal::write(const std::string& text) {
    write(Bytes(text.begin(), text.end()));
}

void Terminal::drain() {
    uint8_t buffer[512];
    while(read(fd_, buffer, sizeof(buffer)) > 0) {
    }
}

// A time-out is not reported: the caller gets the partial text and must check it. The last read
// may also bring bytes past the match, and these are returned too.
std::string Terminal::read_until(const std::function<bool(const std::string&)>& done) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while(!done(received) && std::chrono::steady_clock::now() < deadline) {
        char buffer[512];
        const ssize_t size = read(fd_, buffer, sizeof(buffer));
        if(size > 0) {
            received.append(buffer, size_t(size));
        } else {
            pollfd entry = {fd_, POLLIN, 0};
            poll(&entry, 1, 100);
        }
    }
    return received;
}

std::string Terminal::read_until(const std::string& text) {
    return read_until([&](const std::string& received) { return received.find(text) != std::string::npos; });
}

// The host scope outlives the lock and covers the growth of the vectors. Waiters are woken after
// the mutex is free.
template <typename Change>
void Recorder::update(Change change) {
    chip::HostScope host;
    {
        std::lock_guard lock(mutex_);
        change(state_);
    }
    changed_.notify_all();
}

void Recorder::add_bytes(const uint8_t* data, size_t size) {
    update([&](State& state) { state.bytes.insert(state.bytes.end(), data, data + size); });
}

// Bytes and event go in under one lock, so a waiter sees both or neither. With 10 bytes stored, an
// event with 4 gets bytes_after 14 and owns bytes 10 to 13.
void Recorder::add_event(uint32_t bits, size_t data_len, const uint8_t* data, size_t size) {
    update([&](State& state) {
        state.bytes.insert(state.bytes.end(), data, data + size);
        state.events.push_back({bits, data_len, state.bytes.size()});
    });
}

void Recorder::add_call() {
    const char* name = zarn_thread_get_name(zarn_thread_get_current_id());
    update([&](State& state) { state.calls.emplace_back(name ? name : ""); });
}

void Recorder::clear() {
    update([](State& state) { state = State{}; });
}

// The predicate runs with the mutex held, so it must not call back into the recorder.
bool Recorder::wait(const std::function<bool(const State&)>& done) {
    chip::HostScope host;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTimeout, [&] { return done(state_); });
}

Recorder::State Recorder::snapshot() {
    chip::HostScope host;
    std::lock_guard lock(mutex_);
    return state_;
}

Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for(uint8_t& byte : bytes) byte = uint8_t(generator());
    return bytes;
}

} // namespace serial_test
