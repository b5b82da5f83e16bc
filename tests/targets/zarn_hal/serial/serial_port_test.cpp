// Serial port driver on the booted core against the board's serial lines: rate range, set-up and
// framing as the peripheral sees them, transmit to the terminal only while enabled, interrupt
// reception byte for byte with the idle line and the errors asked for, DMA reception through the
// ring (and a reader that falls a ring behind), and the misuse that is fatal.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "serial_terminal.h"
#include "targets/zarn_hal/zarn_hal_serial.h"
#include "targets/zarn_hal/zarn_hal_serial_control.h"
#include "tests/support/fw_test.h"

namespace {

using namespace serial_test;

// Filled from the receive callbacks and read by the tests through wait() and snapshot(). Each
// event keeps its bits, its data length and how many bytes had been recorded by then.
Recorder recorder;

// Reads every waiting byte, as a driver's receive interrupt would.
void async_reader(ZarnHalSerialHandle* handle, ZarnHalSerialRxEvent event, void* context) {
    // One call takes at most four bytes. The loop tests the space before it asks for a byte, so
    // none is fetched without room for it.
    uint8_t bytes[4];
    size_t count = 0;
    while(count < sizeof(bytes) && zarn_hal_serial_async_rx_available(handle)) bytes[count++] = zarn_hal_serial_async_rx(handle);
    // The length is recorded as 0, because this kind of callback is given none.
    recorder.add_event(event, 0, bytes, count);
}

// Atomic, because the test switches it while the receive callback reads it.
std::atomic<bool> dma_reading{true};

// Takes everything unread at each notice; while `dma_reading` is off it lets the ring fill and only
// empties it on the idle line.
void dma_reader(ZarnHalSerialHandle* handle, ZarnHalSerialRxEvent event, size_t data_len, void* context) {
    // As large as the longest unread length the burst test accepts, 256, so one read can take
    // everything that is waiting.
    uint8_t bytes[256];
    size_t count = 0;
    if(dma_reading) {
        count = zarn_hal_serial_dma_rx(handle, bytes, sizeof(bytes));
    } else if(event & ZarnHalSerialRxEventIdle) {
        // These bytes are thrown away: `count` stays 0, so the event is recorded without data.
        // Emptying the ring here gives the next burst a clean start.
        while(zarn_hal_serial_dma_rx(handle, bytes, sizeof(bytes))) {
        }
    }
    recorder.add_event(event, data_len, bytes, count);
}

ZarnHalSerialHandle* acquire(ZarnHalSerialId id) {
    ZarnHalSerialHandle* handle = nullptr;
    fw_test_run([&] { handle = zarn_hal_serial_control_acquire(id); });
    return handle;
}

void release(ZarnHalSerialHandle* handle) {
    fw_test_run([&] { zarn_hal_serial_control_release(handle); });
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        // Takes the log off both ports before they are drained, so that only the test's own bytes
        // appear on the lines.
        fw_test_run([] { zarn_hal_serial_control_set_logging_config(ZarnHalSerialIdMax, 230400); });
        for(ZarnHalSerialId id : {ZarnHalSerialIdUsart, ZarnHalSerialIdLpuart}) Terminal::of(id).drain();
        recorder.clear();
        // The overrun test turns this off, so it is set again for every test.
        dma_reading = true;
    }
};

TEST_F(SerialPortTest, BaudRatesFrom9600To4000000AreSupported) {
    struct Case {
        uint32_t baud;
        bool supported;
    };
    // Both ends of the range are tested from either side: 9599 and 9600, 4000000 and 4000001.
    const Case cases[] = {{0, false}, {9599, false}, {9600, true}, {230400, true}, {4000000, true}, {4000001, false}};
    for(ZarnHalSerialId id : {ZarnHalSerialIdUsart, ZarnHalSerialIdLpuart}) {
        // Built by hand, not acquired: the question depends only on the port id and needs no port
        // that is set up.
        ZarnHalSerialHandle handle = {id, false};
        for(const Case& c : cases) {
            SCOPED_TRACE(std::to_string(id) + " at " + std::to_string(c.baud));
            // Starts as the wrong answer, so a call that never ran fails the check.
            bool supported = !c.supported;
            fw_test_run([&] { supported = zarn_hal_serial_is_baud_rate_supported(&handle, c.baud); });
            EXPECT_EQ(supported, c.supported);
        }
    }
}

// Each case goes through the whole life of a port: initial framing, new rate and framing, one
// direction off, then off altogether. The line state is what the peripheral shows, not what the
// driver was told.
TEST_F(SerialPortTest, PeripheralRunsTheRateAndFramingSetUntilDeinit) {
    struct Case {
        ZarnHalSerialId id;
        ZarnHalSerialDataBits data_bits;
        ZarnHalSerialParity parity;
        ZarnHalSerialStopBits stop_bits;
        const char* frame;
    };
    const Case cases[] = {
        {ZarnHalSerialIdUsart, ZarnHalSerialDataBits7, ZarnHalSerialParityEven, ZarnHalSerialStopBits2, "7E2"},
        {ZarnHalSerialIdUsart, ZarnHalSerialDataBits8, ZarnHalSerialParityNone, ZarnHalSerialStopBits1_5, "8N1.5"},
        {ZarnHalSerialIdUsart, ZarnHalSerialDataBits6, ZarnHalSerialParityOdd, ZarnHalSerialStopBits0_5, "6O0.5"},
        {ZarnHalSerialIdLpuart, ZarnHalSerialDataBits9, ZarnHalSerialParityNone, ZarnHalSerialStopBits2, "9N2"},
        {ZarnHalSerialIdLpuart, ZarnHalSerialDataBits8, ZarnHalSerialParityOdd, ZarnHalSerialStopBits1, "8O1"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        ZarnHalSerialHandle* handle = acquire(c.id);
        ASSERT_TRUE(handle);
        fw_test_run([&] { zarn_hal_serial_init(handle, 57600); });
        // 8N1 is the framing after every set-up, so the previous case's framing, 7E2 for example,
        // must not carry over.
        EXPECT_EQ(line_state(c.id), "57600,8N1,tx,rx,client");
        fw_test_run([&] {
            // Differs from the rate given at set-up, so the state below proves that the change
            // took effect.
            zarn_hal_serial_set_br(handle, 19200);
            zarn_hal_serial_configure_framing(handle, c.data_bits, c.parity, c.stop_bits);
        });
        EXPECT_EQ(line_state(c.id), std::string("19200,") + c.frame + ",tx,rx,client");
        // Only the receiver goes off; the rate, the framing and the transmitter must stay as they
        // were.
        fw_test_run([&] { zarn_hal_serial_disable_direction(handle, ZarnHalSerialDirectionRx); });
        EXPECT_EQ(line_state(c.id), std::string("19200,") + c.frame + ",tx,client");
        // The line goes off here although the port is still owned until the release below.
        fw_test_run([&] { zarn_hal_serial_deinit(handle); });
        EXPECT_EQ(line_state(c.id), "off,client");
        release(handle);
    }
}

TEST_F(SerialPortTest, TransmitReachesTheTerminalAndTheConsoleOnlyWhileThePortIsEnabled) {
    ZarnHalSerialHandle* handle = acquire(ZarnHalSerialIdLpuart);
    ASSERT_TRUE(handle);
    // Waits until the text has left before returning, so a suspend or deinit that follows cannot
    // cut it short.
    auto send = [&](const char* text) {
        fw_test_run([&] {
            zarn_hal_serial_tx(handle, reinterpret_cast<const uint8_t*>(text), strlen(text));
            zarn_hal_serial_tx_wait_complete(handle);
        });
    };
    fw_test_run([&] { zarn_hal_serial_init(handle, 115200); });
    send("<first line>");
    fw_test_run([&] { zarn_hal_serial_suspend(handle); });
    // Sending on a suspended port must return and drop the text, not block or keep it for the
    // resume.
    send("<while suspended>");
    fw_test_run([&] { zarn_hal_serial_resume(handle); });
    send("<resumed>");
    fw_test_run([&] { zarn_hal_serial_deinit(handle); });
    send("<after deinit>");
    fw_test_run([&] { zarn_hal_serial_init(handle, 115200); });
    send("<again>");
    release(handle);

    // An exact match: text sent while the port was off must not turn up later, between the other
    // pieces.
    EXPECT_EQ(Terminal::of(ZarnHalSerialIdLpuart).read_until("<again>"), "<first line><resumed><again>");
    const std::string console = console_log();
    EXPECT_NE(console.find("<first line><resumed><again>"), std::string::npos);
    EXPECT_EQ(console.find("<while suspended>"), std::string::npos);
    EXPECT_EQ(console.find("<after deinit>"), std::string::npos);
}

// One burst is received through async_reader() and compared as a whole, so a lost, doubled or
// reordered byte fails the test.
TEST_F(SerialPortTest, InterruptReceptionTakesEveryByteThenReportsTheIdleLine) {
    ZarnHalSerialHandle* handle = acquire(ZarnHalSerialIdUsart);
    ASSERT_TRUE(handle);
    fw_test_run([&] {
        zarn_hal_serial_init(handle, 230400);
        zarn_hal_serial_async_rx_start(handle, async_reader, nullptr, false);
    });
    const Bytes sent = random_bytes(1024, 1);
    Terminal::of(ZarnHalSerialIdUsart).write(sent);
    // Having all the bytes is not enough, because the idle notice may come after the last of them;
    // the wait also needs the latest event to carry the idle bit.
    EXPECT_TRUE(recorder.wait([&](const Recorder::State& state) {
        return state.bytes.size() >= sent.size() && !state.events.empty() &&
               (state.events.back().bits & ZarnHalSerialRxEventIdle);
    }));
    // Stopped before the snapshot, so no further event can change what is checked.
    fw_test_run([&] { zarn_hal_serial_async_rx_stop(handle); });
    release(handle);

    const Recorder::State state = recorder.snapshot();
    EXPECT_EQ(state.bytes, sent);
    for(const Recorder::Event& event : state.events) {
        if(event.bits & ZarnHalSerialRxEventIdle) {
            // `bytes_after` counts what had been recorded when the event came. An idle notice in
            // the middle of the burst would show fewer than 1024.
            EXPECT_EQ(event.bytes_after, sent.size()) << "idle only after the burst";
        }
    }
}

// Each case marks one byte with an error and looks at the first event. The last case raises two
// errors without asking for reports and expects neither.
TEST_F(SerialPortTest, ReceiveErrorsReachTheCallbackOnlyWhenAskedFor) {
    struct Case {
        uint32_t flag;
        bool report;
        uint32_t expected;
    };
    const Case cases[] = {
        {chip::UartStatusFrameError, true, ZarnHalSerialRxEventFrameError},
        {chip::UartStatusNoise, true, ZarnHalSerialRxEventNoiseError},
        {chip::UartStatusParityError, true, ZarnHalSerialRxEventParityError},
        {chip::UartStatusOverrun, true, ZarnHalSerialRxEventOverrunError},
        {chip::UartStatusFrameError | chip::UartStatusOverrun, false, 0},
    };
    // Covers the error bits only, so that data and idle bits in the same event do not affect the
    // comparison.
    constexpr uint32_t kErrors = ZarnHalSerialRxEventFrameError | ZarnHalSerialRxEventNoiseError |
                                 ZarnHalSerialRxEventOverrunError | ZarnHalSerialRxEventParityError;
    ZarnHalSerialHandle* handle = acquire(ZarnHalSerialIdLpuart);
    ASSERT_TRUE(handle);
    fw_test_run([&] { zarn_hal_serial_init(handle, 115200); });
    for(const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        // Cleared before reception starts, so that the first event belongs to this case.
        recorder.clear();
        fw_test_run([&] { zarn_hal_serial_async_rx_start(handle, async_reader, nullptr, c.report); });
        // Injected before the byte is written, so that the error is in place when the byte
        // arrives.
        peripheral(ZarnHalSerialIdLpuart).inject_errors(c.flag);
        Terminal::of(ZarnHalSerialIdLpuart).write("e");
        ASSERT_TRUE(recorder.wait([](const Recorder::State& state) { return !state.bytes.empty(); }));
        const Recorder::State state = recorder.snapshot();
        EXPECT_EQ(state.bytes, Bytes{'e'});
        EXPECT_EQ(state.events.front().bits & kErrors, c.expected);
        // An error does not replace the byte: the same event must also announce data.
        EXPECT_TRUE(state.events.front().bits & ZarnHalSerialRxEventData);
        // Needed on every round, since starting interrupt reception while it is already running is
        // fatal.
        fw_test_run([&] { zarn_hal_serial_async_rx_stop(handle); });
    }
    release(handle);
}

TEST_F(SerialPortTest, DmaReceptionPassesABurstThroughTheRingAtItsMarks) {
    ZarnHalSerialHandle* handle = acquire(ZarnHalSerialIdUsart);
    ASSERT_TRUE(handle);
    fw_test_run([&] {
        zarn_hal_serial_init(handle, 115200);
        // The last argument asks for error reports. Without it, the check below for no overrun
        // would prove nothing.
        zarn_hal_serial_dma_rx_start(handle, dma_reader, nullptr, true);
    });
    // 1024 bytes are four times the 256-byte limit checked below, so the ring has to wrap several
    // times.
    const Bytes sent = random_bytes(1024, 2);
    Terminal::of(ZarnHalSerialIdUsart).write(sent);
    // The idle line and the last mark come together; either may be handled first.
    EXPECT_TRUE(recorder.wait([&](const Recorder::State& state) {
        return std::any_of(state.events.begin(), state.events.end(), [&](const Recorder::Event& event) {
            return (event.bits & ZarnHalSerialRxEventIdle) && event.bytes_after == sent.size();
        });
    }));
    fw_test_run([&] { zarn_hal_serial_dma_rx_stop(handle); });
    release(handle);

    const Recorder::State state = recorder.snapshot();
    EXPECT_EQ(state.bytes, sent);
    bool marks = false;
    for(const Recorder::Event& event : state.events) {
        EXPECT_FALSE(event.bits & ZarnHalSerialRxEventOverrunError);
        // No notice may announce more unread bytes than the ring holds.
        EXPECT_LE(event.data_len, 256u);
        // Collected over all events, because a single event may carry only the idle bit.
        marks |= (event.bits & ZarnHalSerialRxEventData) != 0;
    }
    EXPECT_TRUE(marks) << "half and end marks notify with Data";
}

// In the first part the reader ignores what arrives and must be told of the overrun. In the second
// it reads again and must get exactly the new bytes.
TEST_F(SerialPortTest, DmaReaderThatFallsARingBehindGetsAnOverrunNotStaleBytes) {
    ZarnHalSerialHandle* handle = acquire(ZarnHalSerialIdLpuart);
    ASSERT_TRUE(handle);
    fw_test_run([&] {
        zarn_hal_serial_init(handle, 115200);
        zarn_hal_serial_dma_rx_start(handle, dma_reader, nullptr, true);
    });
    auto idle_seen = [](const Recorder::State& state) {
        return !state.events.empty() && (state.events.back().bits & ZarnHalSerialRxEventIdle);
    };
    // The terminal's bytes may reach the line in several host writes, each ending in an idle line
    // of its own, so the waits look for the outcome rather than the first idle line.
    auto overrun_seen = [](const Recorder::State& state) {
        for(const Recorder::Event& event : state.events) {
            if(event.bits & ZarnHalSerialRxEventOverrunError) return true;
        }
        return false;
    };
    // Turned off before the burst is written, so that the first marks already find a reader that
    // takes nothing.
    dma_reading = false;
    // 300 bytes are 44 more than a ring of 256, enough to overwrite bytes that were never read.
    Terminal::of(ZarnHalSerialIdLpuart).write(random_bytes(300, 3));
    // The overrun may be seen anywhere, but the idle event must be the latest: at that point
    // dma_reader() has emptied the ring.
    EXPECT_TRUE(recorder.wait([&](const Recorder::State& state) { return overrun_seen(state) && idle_seen(state); }));

    // Old events go before reading is turned on again, so only the second burst is recorded.
    recorder.clear();
    dma_reading = true;
    // 100 bytes fit into the ring, so this part cannot cause an overrun of its own.
    const Bytes sent = random_bytes(100, 4);
    Terminal::of(ZarnHalSerialIdLpuart).write(sent);
    ASSERT_TRUE(recorder.wait([&](const Recorder::State& state) { return state.bytes.size() >= sent.size(); }));
    // A leftover from the first burst would come ahead of these bytes and break the match.
    EXPECT_EQ(recorder.snapshot().bytes, sent);
    fw_test_run([&] { zarn_hal_serial_dma_rx_stop(handle); });
    release(handle);
}

TEST(SerialPortDeathTest, MisuseIsFatal) {
    struct Case {
        const char* what;
        // Receives the USART handle that the loop below has acquired and set up at 115200, so each
        // case adds only its own mistake.
        void (*misuse)(ZarnHalSerialHandle* handle);
    };
    const Case cases[] = {
        {"6 data bits without parity",
            [](ZarnHalSerialHandle* h) {
                zarn_hal_serial_configure_framing(h, ZarnHalSerialDataBits6, ZarnHalSerialParityNone, ZarnHalSerialStopBits1);
            }},
        {"9 data bits with parity",
            [](ZarnHalSerialHandle* h) {
                zarn_hal_serial_configure_framing(h, ZarnHalSerialDataBits9, ZarnHalSerialParityEven, ZarnHalSerialStopBits1);
            }},
        {"half a stop bit on the LPUART",
            [](ZarnHalSerialHandle*) {
                // The handle passed in belongs to the USART, where half a stop bit is allowed, so
                // the case builds one for the LPUART.
                ZarnHalSerialHandle lpuart = {ZarnHalSerialIdLpuart, false};
                zarn_hal_serial_configure_framing(&lpuart, ZarnHalSerialDataBits8, ZarnHalSerialParityNone, ZarnHalSerialStopBits0_5);
            }},
        {"1.5 stop bits on the LPUART",
            [](ZarnHalSerialHandle*) {
                // The USART accepts 1.5 stop bits with 8N framing, as the framing test shows, so
                // this limit belongs to the LPUART alone.
                ZarnHalSerialHandle lpuart = {ZarnHalSerialIdLpuart, false};
                zarn_hal_serial_configure_framing(&lpuart, ZarnHalSerialDataBits8, ZarnHalSerialParityNone, ZarnHalSerialStopBits1_5);
            }},
        {"a read outside the callback", [](ZarnHalSerialHandle* h) { zarn_hal_serial_async_rx(h); }},
        {"a byte check outside the callback", [](ZarnHalSerialHandle* h) { zarn_hal_serial_async_rx_available(h); }},
        {"a ring read outside the callback",
            [](ZarnHalSerialHandle* h) {
                // The buffer and length are valid; the fault is that the call does not come from a
                // receive callback.
                uint8_t byte;
                zarn_hal_serial_dma_rx(h, &byte, 1);
            }},
        {"DMA reception while interrupt reception runs",
            [](ZarnHalSerialHandle* h) {
                // The first start is valid. The second asks for the other kind of reception on the
                // same port while the first still runs.
                zarn_hal_serial_async_rx_start(h, async_reader, nullptr, false);
                zarn_hal_serial_dma_rx_start(h, dma_reader, nullptr, false);
            }},
        {"interrupt reception started twice",
            [](ZarnHalSerialHandle* h) {
                zarn_hal_serial_async_rx_start(h, async_reader, nullptr, false);
                zarn_hal_serial_async_rx_start(h, async_reader, nullptr, false);
            }},
        {"a port id out of range",
            [](ZarnHalSerialHandle*) {
                // Max is the bound of the valid ids and names no port; 9600 is a supported rate,
                // so only the id is wrong.
                ZarnHalSerialHandle handle = {ZarnHalSerialIdMax, false};
                zarn_hal_serial_init(&handle, 9600);
            }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The set-up runs inside the child process, so each case starts from a port that nobody
        // has touched.
        EXPECT_DEATH(
            {
                start();
                fw_test_run([&] {
                    ZarnHalSerialHandle* handle = zarn_hal_serial_control_acquire(ZarnHalSerialIdUsart);
                    zarn_hal_serial_init(handle, 115200);
                    c.misuse(handle);
                });
            },
            "zarn_check failed");
    }
}

} // namespace
