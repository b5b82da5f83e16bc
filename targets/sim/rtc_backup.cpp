// rtc.bin: the magic "KRTC", twenty little-endian words, the calendar offset in seconds, then the
// alarm word (bit 31 enabled, bits 0-16 the second of the day). A file written before the alarm
// existed has no alarm word and reads as alarm off.
#include "rtc_backup.h"

#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

namespace {

// Keeps the clock's backup state in memory and mirrors it to disk: the constructor loads it once,
// and each change to the words, the offset or the alarm rewrites the whole file through save().
// The calendar is derived from the host clock plus the offset, so it keeps moving between runs.
// One mutex guards the state; save() and calendar_locked() rely on the caller holding it.
constexpr char kMagic[4] = {'K', 'R', 'T', 'C'};
constexpr int64_t kEpoch2000 = 946684800;
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kAlarmEnabled = 1u << 31;

struct FileImage {
    char magic[4];
    uint32_t words[20];
    int64_t calendar_offset;
    uint32_t alarm;
} __attribute__((packed));

// 4 + 80 + 8 = 92 bytes, against 96 for the full image.
constexpr size_t kImageWithoutAlarm = offsetof(FileImage, alarm);

} // namespace

RtcBackup::RtcBackup(std::string path) : path_(std::move(path)) {
    FileImage image{};
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) return;
    const ssize_t got = ::read(fd, &image, sizeof(image));
    close(fd);
    // A short read, a failed one (-1) or a wrong magic leaves the defaults: zero words, no offset,
    // alarm off.
    if(got < ssize_t(kImageWithoutAlarm) || memcmp(image.magic, kMagic, sizeof(kMagic)) != 0) return;
    memcpy(words_.data(), image.words, sizeof(image.words));
    calendar_offset_ = image.calendar_offset;
    if(got == ssize_t(sizeof(image))) {
        alarm_enabled_ = (image.alarm & kAlarmEnabled) != 0;
        alarm_second_ = (image.alarm & ~kAlarmEnabled) % kSecondsPerDay;
    }
}

uint32_t RtcBackup::read(uint8_t index) {
    std::lock_guard lock(mutex_);
    return index < words_.size() ? words_[index] : 0;
}

void RtcBackup::write(uint8_t index, uint32_t value) {
    std::lock_guard lock(mutex_);
    if(index >= words_.size()) return;
    words_[index] = value;
    save();
}

void RtcBackup::reset() {
    std::lock_guard lock(mutex_);
    words_.fill(0);
    alarm_enabled_ = false;
    alarm_second_ = 0;
    save();
}

uint32_t RtcBackup::calendar() {
    std::lock_guard lock(mutex_);
    return calendar_locked();
}

uint32_t RtcBackup::calendar_locked() {
    return uint32_t(int64_t(time(nullptr)) - kEpoch2000 + calendar_offset_);
}

void RtcBackup::set_calendar(uint32_t seconds) {
    std::lock_guard lock(mutex_);
    // Only the distance to the host clock is kept: with the host at 1000 s and 4000 s asked for,
    // the offset is 3000.
    calendar_offset_ = int64_t(seconds) - (int64_t(time(nullptr)) - kEpoch2000);
    last_seen_ = seconds;
    save();
}

void RtcBackup::advance(uint32_t ms) {
    std::lock_guard lock(mutex_);
    // Milliseconds below a whole second carry over, so small steps add up: two calls of 600 ms
    // move the calendar by 0 s, then 1 s, and leave 200.
    const uint64_t total = uint64_t(warp_remainder_ms_) + ms;
    calendar_offset_ += int64_t(total / 1000);
    warp_remainder_ms_ = uint32_t(total % 1000);
    save();
}

void RtcBackup::set_alarm(bool enabled, uint32_t second_of_day) {
    std::lock_guard lock(mutex_);
    alarm_enabled_ = enabled;
    alarm_second_ = second_of_day % kSecondsPerDay;
    save();
}

bool RtcBackup::alarm(uint32_t* second_of_day) {
    std::lock_guard lock(mutex_);
    *second_of_day = alarm_second_;
    return alarm_enabled_;
}

bool RtcBackup::take_alarm_match() {
    std::lock_guard lock(mutex_);
    const uint32_t now = calendar_locked();
    const std::optional<uint32_t> last = last_seen_;
    last_seen_ = now;
    // The first look only records the time, and a calendar that stood still or went back matches
    // nothing.
    if(!alarm_enabled_ || !last || now <= *last) return false;
    const uint32_t passed = now - *last;
    if(passed >= kSecondsPerDay) return true;
    // Seconds from the last look to the next alarm second; the last look's own second was seen then.
    const uint32_t until = (alarm_second_ + kSecondsPerDay - *last % kSecondsPerDay) % kSecondsPerDay;
    // Works across midnight: alarm at 10, last look at 86395, gives 15 s to go, so 20 s passed
    // match and 12 s do not.
    return until != 0 && until <= passed;
}

void RtcBackup::save() {
    FileImage image;
    memcpy(image.magic, kMagic, sizeof(kMagic));
    memcpy(image.words, words_.data(), sizeof(image.words));
    image.calendar_offset = calendar_offset_;
    image.alarm = (alarm_enabled_ ? kAlarmEnabled : 0) | alarm_second_;
    // Written beside the real file and renamed only when complete, so a failed write leaves the
    // previous state on disk.
    const std::string temporary = path_ + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) return;
    const bool complete = ::write(fd, &image, sizeof(image)) == ssize_t(sizeof(image));
    close(fd);
    if(complete) rename(temporary.c_str(), path_.c_str());
}

} // namespace sim
