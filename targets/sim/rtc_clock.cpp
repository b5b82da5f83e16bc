// The calendar's side of the real-time clock: a watcher that raises the alarm interrupt when the
// calendar passes the alarm's time of day (by the host clock or by a time warp), and the control
// commands `rtc time [YYYY-MM-DD HH:MM:SS]` and `rtc alarm`.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "board_i.h"

namespace sim {

namespace {

constexpr int64_t kEpoch2000 = 946684800;
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);

void check_alarm(Board& b) {
    if(b.rtc->take_alarm_match()) b.irq->raise(chip::Irq::RtcAlarm);
}

std::string format_calendar(uint32_t seconds) {
    const time_t t = time_t(kEpoch2000 + seconds);
    struct tm parts;
    gmtime_r(&t, &parts);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// "YYYY-MM-DD" and "HH:MM:SS" as seconds since 2000-01-01; false for anything else or before 2000.
bool parse_calendar(const std::string& date, const std::string& clock, uint32_t& seconds) {
    struct tm parts = {};
    int year, month, day, hour, minute, second;
    char end;
    if(sscanf(date.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3 ||
       sscanf(clock.c_str(), "%2d:%2d:%2d%c", &hour, &minute, &second, &end) != 3) {
        return false;
    }
    if(year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
       minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) {
        return false;
    }
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const time_t t = timegm(&parts);
    // timegm normalises 31 April to 1 May: a date that does not exist is refused.
    if(parts.tm_mday != day) return false;
    seconds = uint32_t(int64_t(t) - kEpoch2000);
    return true;
}

} // namespace

void rtc_clock_init(Board& b) {
    std::thread([&b] {
        for(;;) {
            std::this_thread::sleep_for(kWatchPeriod);
            check_alarm(b);
        }
    }).detach();
}

void board_rtc_advance(uint32_t ms) {
    Board& b = board();
    b.rtc->advance(ms);
    check_alarm(b);
}

std::string rtc_clock_command(const std::vector<std::string>& args) {
    Board& b = board();
    if(args[0] == "alarm" && args.size() == 1) {
        uint32_t second;
        const bool enabled = b.rtc->alarm(&second);
        char reply[40];
        snprintf(reply, sizeof(reply), "ok %02u:%02u:%02u %s", second / 3600, second / 60 % 60, second % 60,
            enabled ? "on" : "off");
        return reply;
    }
    if(args[0] == "time" && args.size() == 3) {
        uint32_t seconds;
        if(!parse_calendar(args[1], args[2], seconds)) return "err bad time: " + args[1] + " " + args[2];
        b.rtc->set_calendar(seconds);
    } else if(args[0] != "time" || args.size() != 1) {
        return "err usage: rtc time [YYYY-MM-DD HH:MM:SS] | rtc alarm";
    }
    return "ok " + format_calendar(b.rtc->calendar());
}

} // namespace sim
