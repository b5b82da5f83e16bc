// The backup domain's alarm: when the calendar passing by host time, warps and jumps makes it match,
// and what rtc.bin keeps across a reset (also a file written before the alarm existed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "targets/sim/rtc_backup.h"

namespace {

constexpr uint32_t kDay = 86400;

// Each test gets a directory of its own in which rtc.bin does not exist yet. Every RtcBackup a
// test builds on path_ shares that one file, so building a second object after the first is
// destroyed plays the part of a restart.
class RtcBackupTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/korvex-rtc-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/rtc.bin";
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the file has to go first.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    std::string path_;
};

TEST_F(RtcBackupTest, AlarmMatchesOnceWhenTheCalendarPassesItsTimeOfDay) {
    struct Case {
        const char* name;
        uint32_t calendar;      // seconds of the day the calendar is set to
        uint32_t alarm;         // seconds of the day
        bool enabled;
        uint64_t advance_ms;
        bool matches;
    };
    // A whole number of days, so base is a midnight and base + c.calendar falls exactly c.calendar
    // seconds into the day.
    const uint32_t base = 9000 * kDay; // some day in 2024
    const Case cases[] = {
        {"a minute ahead, warped a minute", 30, 60, true, 60000, true},
        {"a minute ahead, warped 20 s", 30, 60, true, 20000, false},
        {"disabled", 30, 60, false, 60000, false},
        {"across midnight", kDay - 20, kDay - 5, true, 30000, true},
        {"just after midnight", kDay - 20, 5, true, 30000, true},
        {"already passed today", 120, 60, true, 60000, false},
        {"two days on", 120, 60, true, uint64_t(2) * kDay * 1000, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file, so the object may start with what the case before left.
        // Setting both the calendar and the alarm replaces that state.
        sim::RtcBackup rtc(path_);
        rtc.set_calendar(base + c.calendar);
        rtc.set_alarm(c.enabled, c.alarm);
        EXPECT_FALSE(rtc.take_alarm_match()) << "matched before the calendar moved";
        for(uint64_t left = c.advance_ms; left > 0;) {
            // The cap keeps the cast to 32 bits lossless. Two days are 172,800,000 ms and still go
            // in one step.
            const uint32_t step = uint32_t(std::min<uint64_t>(left, 1000000000));
            rtc.advance(step);
            left -= step;
        }
        // Taking a match also clears it. In the two-day case the calendar passes second 60 twice,
        // yet one match is reported.
        EXPECT_EQ(rtc.take_alarm_match(), c.matches);
        EXPECT_FALSE(rtc.take_alarm_match()) << "matched twice";
    }
}

TEST_F(RtcBackupTest, SettingTheCalendarPastTheAlarmIsAJumpWithoutAMatch) {
    sim::RtcBackup rtc(path_);
    rtc.set_calendar(100);
    rtc.set_alarm(true, 3600);
    EXPECT_FALSE(rtc.take_alarm_match());
    // The jump from 100 to 7200 skips 3600 without the calendar running through it.
    rtc.set_calendar(7200);
    EXPECT_FALSE(rtc.take_alarm_match());
}

TEST_F(RtcBackupTest, FileKeepsWordsCalendarAndAlarm) {
    {
        // The inner scope destroys this object before the next one opens the file, so what is read
        // back can come only from the file.
        sim::RtcBackup rtc(path_);
        rtc.write(3, 0xCAFE);
        rtc.set_calendar(5 * kDay);
        rtc.set_alarm(true, 7 * 3600 + 30 * 60);
    }
    sim::RtcBackup again(path_);
    uint32_t second = 0;
    EXPECT_TRUE(again.alarm(&second));
    EXPECT_EQ(second, 7u * 3600 + 30 * 60);
    EXPECT_EQ(again.read(3), 0xCAFEu);
    // The calendar goes on with host time, hence a tolerance of 5 s and not equality.
    EXPECT_NEAR(double(again.calendar()), double(5 * kDay), 5.0);

    again.reset();
    EXPECT_FALSE(again.alarm(&second));
    EXPECT_EQ(again.read(3), 0u);
}

TEST_F(RtcBackupTest, FileWithoutAlarmWordReadsAsAlarmOff) {
    {
        sim::RtcBackup rtc(path_);
        rtc.write(1, 0x1234);
        rtc.set_alarm(true, 60);
    }
    // Cut the file back to its size before the alarm word existed.
    ASSERT_EQ(truncate(path_.c_str(), 4 + 20 * 4 + 8), 0);
    // The cut leaves 4 + 80 + 8 = 92 bytes. Word 1 must still read back, which shows that the
    // shorter file is loaded and not discarded as a whole.
    sim::RtcBackup old(path_);
    uint32_t second = 0;
    EXPECT_FALSE(old.alarm(&second));
    EXPECT_EQ(old.read(1), 0x1234u);
}

} // namespace
