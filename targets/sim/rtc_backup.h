// Backup domain of the real-time clock: twenty words and the calendar, kept in DIR/rtc.bin.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace sim {

class RtcBackup {
public:
    explicit RtcBackup(std::string path);

    uint32_t read(uint8_t index);
    void write(uint8_t index, uint32_t value);
    // Clears the words, as when the backup supply is lost or the domain is reset.
    void reset();
    // Seconds since 2000-01-01 on the board's calendar (host clock plus a stored offset).
    uint32_t calendar();
    void set_calendar(uint32_t seconds);

private:
    void save();

    std::string path_;
    std::mutex mutex_;
    std::array<uint32_t, 20> words_{};
    int64_t calendar_offset_ = 0;
};

} // namespace sim
