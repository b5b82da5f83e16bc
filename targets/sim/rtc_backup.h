// Backup domain of the real-time clock: twenty words, the calendar and its daily alarm, kept in
// DIR/rtc.bin.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

class RtcBackup {
public:
    explicit RtcBackup(std::string path);

    uint32_t read(uint8_t index);
    void write(uint8_t index, uint32_t value);
    // Clears the words and the alarm, as when the backup supply is lost or the domain is reset.
    void reset();
    // Seconds since 2000-01-01 on the board's calendar (host clock plus a stored offset).
    uint32_t calendar();
    // Setting the calendar is a jump: no alarm matches on the way.
    void set_calendar(uint32_t seconds);
    // Moves the calendar on by `ms`, as the board's time warp moves the kernel tick.
    void advance(uint32_t ms);

    // The alarm compares the time of day only: it matches once a day at `second_of_day`.
    void set_alarm(bool enabled, uint32_t second_of_day);
    // Whether the alarm is enabled; its time of day, which it keeps while disabled.
    bool alarm(uint32_t* second_of_day);
    // True when the calendar passed the alarm's time since the last call (or since it was set).
    bool take_alarm_match();

private:
    void save();
    uint32_t calendar_locked();

    std::string path_;
    std::mutex mutex_;
    std::array<uint32_t, 20> words_{};
    int64_t calendar_offset_ = 0;
    uint32_t warp_remainder_ms_ = 0;
    bool alarm_enabled_ = false;
    uint32_t alarm_second_ = 0;
    std::optional<uint32_t> last_seen_;
};

} // namespace sim
