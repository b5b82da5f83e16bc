// rtc.bin: the magic "KRTC", twenty little-endian words, then the calendar offset in seconds.
#include "rtc_backup.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

namespace {

// Keeps the backup words and the clock offset in memory and mirrors them to a small file. The
// constructor loads the file once; after that reads come from memory, and each accepted change
// rewrites the whole file before the mutex is released. The calendar is not stored as a running
// count but as its distance from the host clock, so it goes on advancing while the simulator is
// not running.
constexpr char kMagic[4] = {'K', 'R', 'T', 'C'};
// Unix time of 2000-01-01 00:00:00 UTC.
constexpr int64_t kEpoch2000 = 946684800;

// Packed so that the file has no padding: 4 + 80 + 8 = 92 bytes. Changing the layout makes
// existing files unreadable or misread.
struct FileImage {
    char magic[4];
    uint32_t words[20];
    int64_t calendar_offset;
} __attribute__((packed));

} // namespace

RtcBackup::RtcBackup(std::string path) : path_(std::move(path)) {
    FileImage image;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) return;
    const bool complete = ::read(fd, &image, sizeof(image)) == ssize_t(sizeof(image));
    close(fd);
    // A missing, short or foreign file leaves the defaults: zero words and a calendar equal to the
    // host clock.
    if(!complete || memcmp(image.magic, kMagic, sizeof(kMagic)) != 0) return;
    memcpy(words_.data(), image.words, sizeof(image.words));
    calendar_offset_ = image.calendar_offset;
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

// The calendar offset survives; only the words are cleared.
void RtcBackup::reset() {
    std::lock_guard lock(mutex_);
    words_.fill(0);
    save();
}

uint32_t RtcBackup::calendar() {
    std::lock_guard lock(mutex_);
    return uint32_t(int64_t(time(nullptr)) - kEpoch2000 + calendar_offset_);
}

void RtcBackup::set_calendar(uint32_t seconds) {
    std::lock_guard lock(mutex_);
    // If the host clock stands at 600 s after 2000 and 1000 is set, the offset is 400; five
    // seconds later calendar() gives 605 + 400 = 1005.
    calendar_offset_ = int64_t(seconds) - (int64_t(time(nullptr)) - kEpoch2000);
    save();
}

// The caller holds mutex_. The image goes to a second file that replaces the old one by rename, so
// a failed or short write leaves the previous contents in place.
void RtcBackup::save() {
    FileImage image;
    memcpy(image.magic, kMagic, sizeof(kMagic));
    memcpy(image.words, words_.data(), sizeof(image.words));
    image.calendar_offset = calendar_offset_;
    const std::string temporary = path_ + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) return;
    const bool complete = ::write(fd, &image, sizeof(image)) == ssize_t(sizeof(image));
    close(fd);
    if(complete) rename(temporary.c_str(), path_.c_str());
}

} // namespace sim
