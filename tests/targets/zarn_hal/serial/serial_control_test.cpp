// Serial ownership on the booted core: handles given once until released, the log output following
// the configured port and rate and stepping aside for an owner, the module watch calling back on the
// owner thread only while nobody owns the port (also when that port carries the log), requests
// carried out by the caller while no owner thread runs, and the misuse that is fatal.
#include <string>

#include <gtest/gtest.h>

#include "serial_terminal.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_serial.h"
#include "targets/zarn_hal/zarn_hal_serial_control.h"
#include "tests/support/fw_test.h"
#include "zarn/core/log.h"

namespace {

using namespace serial_test;

// Shared by the callbacks, which add to it, and the tests, which wait on it or take snapshots.
// SetUp() empties it before each test.
Recorder recorder;

// The entry left by add_call() is compared with a thread name in the watch test, so the recording
// has to happen here, on the calling thread.
void expansion_callback(void* context) {
    recorder.add_call();
}

void async_reader(ZarnHalSerialHandle* handle, ZarnHalSerialRxEvent event, void* context) {
    // Reads until nothing is waiting, so one notice may cover several bytes.
    while(zarn_hal_serial_async_rx_available(handle)) {
        const uint8_t byte = zarn_hal_serial_async_rx(handle);
        recorder.add_bytes(&byte, 1);
    }
}

void log_marker(const std::string& marker) {
    // The marker goes in as an argument, not as the format string, so its characters are printed
    // as they are.
    fw_test_run([&] { ZARN_LOG_I("SerialTest", "%s", marker.c_str()); });
}

void set_logging(ZarnHalSerialId id, uint32_t baud) {
    fw_test_run([&] { zarn_hal_serial_control_set_logging_config(id, baud); });
}

// Returns null when the port is already owned, so callers assert the result before using it.
ZarnHalSerialHandle* acquire(ZarnHalSerialId id) {
    ZarnHalSerialHandle* handle = nullptr;
    fw_test_run([&] { handle = zarn_hal_serial_control_acquire(id); });
    return handle;
}

void release(ZarnHalSerialHandle* handle) {
    fw_test_run([&] { zarn_hal_serial_control_release(handle); });
}

// A null callback removes the watch. Setting one while another is set, or removing one that is not
// there, is fatal, so each test that turns a watch on must also turn it off.
void watch(ZarnHalSerialId id, bool on) {
    fw_test_run([&] { zarn_hal_serial_control_set_expansion_callback(id, on ? expansion_callback : nullptr, nullptr); });
}

// Owns the port, shows that a byte from the terminal reached it, and gives the port back: every
// notice the byte could have caused has been handled once the release is done.
void receive_while_owned(ZarnHalSerialId id, ZarnHalSerialHandle* handle) {
    fw_test_run([&] {
        zarn_hal_serial_init(handle, 115200);
        // Reception has to run before the terminal writes, because a byte that arrives before the
        // set-up is lost.
        zarn_hal_serial_async_rx_start(handle, async_reader, nullptr, false);
    });
    Terminal::of(id).write("B");
    // Waits for the byte before the release, so that it arrives while the port is still owned. The
    // match is exact: a byte recorded earlier, or a stray one, makes this fail.
    EXPECT_TRUE(recorder.wait([](const Recorder::State& state) { return state.bytes == Bytes{'B'}; }));
    release(handle);
}

size_t calls() {
    return recorder.snapshot().calls.size();
}

class SerialControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        // Max selects no port. The log leaves both ports before they are drained, so that no
        // further log text can land in a terminal afterwards.
        set_logging(ZarnHalSerialIdMax, 230400);
        for(ZarnHalSerialId id : {ZarnHalSerialIdUsart, ZarnHalSerialIdLpuart}) Terminal::of(id).drain();
        recorder.clear();
    }
};

TEST_F(SerialControlTest, PortIsHandedOutOnceUntilReleased) {
    for(ZarnHalSerialId id : {ZarnHalSerialIdUsart, ZarnHalSerialIdLpuart}) {
        SCOPED_TRACE(id);
        ZarnHalSerialHandle* handle = acquire(id);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->id, id);
        EXPECT_TRUE(handle->in_use);
        bool busy = false;
        // Starts as the valid handle, so the null checked below must come from the refused second
        // acquire.
        ZarnHalSerialHandle* second = handle;
        fw_test_run([&] {
            busy = zarn_hal_serial_control_is_busy(id);
            second = zarn_hal_serial_control_acquire(id);
        });
        EXPECT_TRUE(busy);
        EXPECT_EQ(second, nullptr);
        release(handle);
        fw_test_run([&] { busy = zarn_hal_serial_control_is_busy(id); });
        EXPECT_FALSE(busy);
        // The handle can still be read after the release: the driver keeps the object, and the
        // next acquire returns the same pointer.
        EXPECT_FALSE(handle->in_use);
        ZarnHalSerialHandle* again = acquire(id);
        EXPECT_EQ(again, handle);
        release(again);
    }
}

// Each step moves the log and checks both lines, since the port left behind must be switched off
// as well. The step without a port sits in the middle, so that later steps can show its text was
// not kept and sent late.
TEST_F(SerialControlTest, LogFollowsTheConfiguredPortAndRate) {
    struct Step {
        ZarnHalSerialId id;
        ZarnHalRtcLogBaudRate rate;
        const char* usart;
        const char* lpuart;
    };
    const Step steps[] = {
        {ZarnHalSerialIdUsart, ZarnHalRtcLogBaudRate230400, "230400,8N1,tx,rx,client", "off,client"},
        {ZarnHalSerialIdLpuart, ZarnHalRtcLogBaudRate9600, "off,client", "9600,8N1,tx,rx,client"},
        {ZarnHalSerialIdMax, ZarnHalRtcLogBaudRate115200, "off,client", "off,client"},
        {ZarnHalSerialIdUsart, ZarnHalRtcLogBaudRate57600, "57600,8N1,tx,rx,client", "off,client"},
        {ZarnHalSerialIdLpuart, ZarnHalRtcLogBaudRate1843200, "off,client", "1843200,8N1,tx,rx,client"},
    };
    std::string unseen;
    for(size_t i = 0; i < std::size(steps); i++) {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        // The clock chip's setting is an enumerator, so it is turned into the rate in baud before
        // it is passed on.
        set_logging(step.id, zarn_hal_rtc_log_baud_rate_value(step.rate));
        EXPECT_EQ(line_state(ZarnHalSerialIdUsart), step.usart);
        EXPECT_EQ(line_state(ZarnHalSerialIdLpuart), step.lpuart);
        const std::string marker = "<log step " + std::to_string(i) + ">";
        log_marker(marker);
        if(step.id == ZarnHalSerialIdMax) {
            // Stays set for the remaining steps, so the marker of step 2 is looked for on the
            // USART in step 3 and on the LPUART in step 4.
            unseen = marker;
            continue;
        }
        const std::string received = Terminal::of(step.id).read_until(marker);
        EXPECT_NE(received.find("[I][SerialTest] "), std::string::npos) << received;
        EXPECT_NE(received.find(marker), std::string::npos) << received;
        if(!unseen.empty()) {
            EXPECT_EQ(received.find(unseen), std::string::npos);
        }
    }
    const std::string console = console_log();
    for(size_t i = 0; i < std::size(steps); i++) {
        const std::string marker = "<log step " + std::to_string(i) + ">";
        // The console must show the marker exactly when a port was chosen: present for steps 0, 1,
        // 3 and 4, absent for step 2.
        EXPECT_EQ(console.find(marker) != std::string::npos, steps[i].id != ZarnHalSerialIdMax) << marker;
    }
}

TEST_F(SerialControlTest, OwnerOfTheLogPortSilencesTheLogUntilReleaseThenItResumesAtItsRate) {
    set_logging(ZarnHalSerialIdUsart, 57600);
    ZarnHalSerialHandle* handle = acquire(ZarnHalSerialIdUsart);
    ASSERT_TRUE(handle);
    // Acquiring alone turns the line off, before the owner has set anything up.
    EXPECT_EQ(line_state(ZarnHalSerialIdUsart), "off,client");
    log_marker("<while owned>");
    fw_test_run([&] {
        // A rate other than the log's 57600, so that the check after the release proves the log's
        // own rate is restored and not the owner's kept.
        zarn_hal_serial_init(handle, 115200);
        // 7 is the length of "<owner>" without its terminator.
        zarn_hal_serial_tx(handle, reinterpret_cast<const uint8_t*>("<owner>"), 7);
    });
    // Released without waiting for the transmission to finish; the owner's text must still arrive,
    // ahead of the next log line.
    release(handle);
    EXPECT_EQ(line_state(ZarnHalSerialIdUsart), "57600,8N1,tx,rx,client");
    log_marker("<after release>");

    const std::string received = Terminal::of(ZarnHalSerialIdUsart).read_until("<after release>");
    EXPECT_NE(received.find("<owner>"), std::string::npos) << received;
    EXPECT_LT(received.find("<owner>"), received.find("<after release>"));
    EXPECT_EQ(received.find("<while owned>"), std::string::npos) << received;
    EXPECT_EQ(console_log().find("<while owned>"), std::string::npos);
}

TEST_F(SerialControlTest, WatchCallsBackOnTheOwnerThreadOnlyWhileNobodyOwnsThePort) {
    watch(ZarnHalSerialIdLpuart, true);
    Terminal::of(ZarnHalSerialIdLpuart).write("A");
    // Asserted, because front() below needs at least one call.
    ASSERT_TRUE(recorder.wait([](const Recorder::State& state) { return !state.calls.empty(); }));
    EXPECT_EQ(recorder.snapshot().calls.front(), "SerialControlDriver");
    // Later checks compare against this count, not against a fixed number of calls.
    const size_t before = calls();

    ZarnHalSerialHandle* handle = acquire(ZarnHalSerialIdLpuart);
    ASSERT_TRUE(handle);
    receive_while_owned(ZarnHalSerialIdLpuart, handle);
    EXPECT_EQ(calls(), before) << "a byte received by the owner is no module announcing itself";

    Terminal::of(ZarnHalSerialIdLpuart).write("C");
    // The watch was not set again after the release, so this call shows that it outlives the
    // port's ownership.
    EXPECT_TRUE(recorder.wait([&](const Recorder::State& state) { return state.calls.size() > before; }));
    watch(ZarnHalSerialIdLpuart, false);
}

TEST_F(SerialControlTest, TakingThePortThatCarriesTheLogAndIsWatchedStopsBoth) {
    set_logging(ZarnHalSerialIdUsart, 230400);
    watch(ZarnHalSerialIdUsart, true);
    EXPECT_EQ(line_state(ZarnHalSerialIdUsart), "230400,8N1,tx,client") << "the watch keeps the receiver off";

    ZarnHalSerialHandle* handle = acquire(ZarnHalSerialIdUsart);
    ASSERT_TRUE(handle);
    // A byte on the line before the owner has set the port up: lost, and no module for the watch.
    const uint64_t lost = peripheral(ZarnHalSerialIdUsart).frames_lost();
    Terminal::of(ZarnHalSerialIdUsart).write("A");
    // The byte must be gone before the owner starts receiving. Otherwise it could end up in front
    // of "B" and break the exact match in receive_while_owned().
    ASSERT_TRUE(peripheral(ZarnHalSerialIdUsart).wait_frames_lost(lost, kTimeout));
    receive_while_owned(ZarnHalSerialIdUsart, handle);
    // Zero, since nothing was sent while the watch was active and the port free.
    EXPECT_EQ(calls(), 0u);

    Terminal::of(ZarnHalSerialIdUsart).write("C");
    EXPECT_TRUE(recorder.wait([](const Recorder::State& state) { return !state.calls.empty(); }));
    log_marker("<log is back>");
    EXPECT_NE(Terminal::of(ZarnHalSerialIdUsart).read_until("<log is back>").find("<log is back>"), std::string::npos);
    watch(ZarnHalSerialIdUsart, false);
    // With the watch gone, the log gets its receiver back: "rx" returns to the line state.
    EXPECT_EQ(line_state(ZarnHalSerialIdUsart), "230400,8N1,tx,rx,client");
}

TEST_F(SerialControlTest, WithoutTheOwnerThreadTheCallerCarriesRequestsOut) {
    // From here on, changing the log port, acquiring and releasing must take effect with no thread
    // to hand them to.
    fw_test_run([] { zarn_hal_serial_control_deinit(); });
    set_logging(ZarnHalSerialIdLpuart, 115200);
    EXPECT_EQ(line_state(ZarnHalSerialIdLpuart), "115200,8N1,tx,rx,client");
    log_marker("<no owner thread>");
    EXPECT_NE(Terminal::of(ZarnHalSerialIdLpuart).read_until("<no owner thread>").find("<no owner thread>"), std::string::npos);
    ZarnHalSerialHandle* handle = acquire(ZarnHalSerialIdLpuart);
    ASSERT_TRUE(handle);
    EXPECT_EQ(line_state(ZarnHalSerialIdLpuart), "off,client");
    release(handle);
    EXPECT_EQ(line_state(ZarnHalSerialIdLpuart), "115200,8N1,tx,rx,client");
    // Brings the thread back for the tests that follow; the watch test, for one, expects its
    // callback on that thread.
    fw_test_run([] { zarn_hal_serial_control_init(); });
}

TEST(SerialControlDeathTest, MisuseIsFatal) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because none of the lambdas captures anything.
        void (*misuse)();
    };
    const Case cases[] = {
        {"a second owner thread", [] { zarn_hal_serial_control_init(); }},
        {"a log port above Max", [] { zarn_hal_serial_control_set_logging_config(ZarnHalSerialId(3), 230400); }},
        {"an unsupported log rate", [] { zarn_hal_serial_control_set_logging_config(ZarnHalSerialIdUsart, 9599); }},
        {"acquiring port Max", [] { zarn_hal_serial_control_acquire(ZarnHalSerialIdMax); }},
        {"releasing no handle", [] { zarn_hal_serial_control_release(nullptr); }},
        {"a second watch on another port",
            [] {
                // The first call is valid; the second is the misuse, as only one port can be
                // watched at a time.
                zarn_hal_serial_control_set_expansion_callback(ZarnHalSerialIdUsart, expansion_callback, nullptr);
                zarn_hal_serial_control_set_expansion_callback(ZarnHalSerialIdLpuart, expansion_callback, nullptr);
            }},
        {"a second watch on the same port",
            [] {
                zarn_hal_serial_control_set_expansion_callback(ZarnHalSerialIdUsart, expansion_callback, nullptr);
                zarn_hal_serial_control_set_expansion_callback(ZarnHalSerialIdUsart, expansion_callback, nullptr);
            }},
        {"removing a watch from a port not watched",
            [] {
                // The watch is on the USART while the removal names the LPUART, so the port has to
                // match and not just the existence of a watch.
                zarn_hal_serial_control_set_expansion_callback(ZarnHalSerialIdUsart, expansion_callback, nullptr);
                zarn_hal_serial_control_set_expansion_callback(ZarnHalSerialIdLpuart, nullptr, nullptr);
            }},
        {"removing a watch when none is set",
            [] { zarn_hal_serial_control_set_expansion_callback(ZarnHalSerialIdUsart, nullptr, nullptr); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case dies in its own child process, so a watch set by one case is not there for the
        // next.
        EXPECT_DEATH(
            {
                start();
                fw_test_run(c.misuse);
            },
            "zarn_check failed");
    }
}

} // namespace
