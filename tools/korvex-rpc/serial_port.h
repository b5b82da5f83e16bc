// A serial device opened raw: whole writes and bounded reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class SerialPort {
public:
    // Throws Failure when the device cannot be opened or set raw.
    explicit SerialPort(const std::string& path);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Writes every byte, waiting for room at most `timeout_ms` at a time; throws Failure otherwise.
    void write_all(const void* data, size_t size, int timeout_ms);
    // Bytes read, 0 when nothing came within `timeout_ms`; throws Failure when the device is gone.
    size_t read_some(void* buffer, size_t size, int timeout_ms);
    // Sets a standard rate (9600 ... 4000000) both ways; throws Failure for another one.
    void set_rate(uint32_t baud);
    int fd() const {
        return fd_;
    }

private:
    int fd_;
};
