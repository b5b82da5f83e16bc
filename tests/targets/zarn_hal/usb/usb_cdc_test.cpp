// USB driver thread and serial personalities on the booted core, seen from the board's virtual host:
// descriptors with the device's name, mode lock and switching, DTR and line coding in the port
// callbacks, cable events, byte-exact echo through the terminal, empty packets, the enumeration
// watchdog.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "targets/sim/board_i.h"
#include "targets/sim/usb/usb_host.h"
#include "targets/sim/usb/usb_model.h"
#include "targets/sim/usb/usb_peripheral.h"
#include "targets/zarn_hal/chip_port.h"
#include "targets/zarn_hal/zarn_hal_interrupt.h"
#include "targets/zarn_hal/zarn_hal_usb_cdc.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/thread.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr int kTimeoutMs = 10000;

const Bytes kDeviceDescriptor = {
    0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x08, 0x83, 0x04, 0x40, 0x57, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};

// Association, communication interface with header, call management, ACM and union descriptors and
// its notification endpoint, data interface with its two bulk endpoints.
const Bytes kPort0 = {0x08, 0x0B, 0x00, 0x02, 0x02, 0x02, 0x00, 0x00, 0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02,
    0x00, 0x00, 0x05, 0x24, 0x00, 0x10, 0x01, 0x05, 0x24, 0x01, 0x00, 0x01, 0x04, 0x24, 0x02, 0x02, 0x05, 0x24,
    0x06, 0x00, 0x01, 0x07, 0x05, 0x83, 0x03, 0x08, 0x00, 0xFF, 0x09, 0x04, 0x01, 0x00, 0x02, 0x0A, 0x00, 0x00,
    0x00, 0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00};
const Bytes kPort1 = {0x08, 0x0B, 0x02, 0x02, 0x02, 0x02, 0x00, 0x00, 0x09, 0x04, 0x02, 0x00, 0x01, 0x02, 0x02,
    0x00, 0x00, 0x05, 0x24, 0x00, 0x10, 0x01, 0x05, 0x24, 0x01, 0x00, 0x03, 0x04, 0x24, 0x02, 0x02, 0x05, 0x24,
    0x06, 0x02, 0x03, 0x07, 0x05, 0x86, 0x03, 0x08, 0x00, 0xFF, 0x09, 0x04, 0x03, 0x00, 0x02, 0x0A, 0x00, 0x00,
    0x00, 0x07, 0x05, 0x04, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x85, 0x02, 0x40, 0x00, 0x00};

// The third byte is the total length: 9 bytes of header plus 66 for each port, so 75 for one port
// and 141 for two. The fifth is the interface count, two for each port. Both are written by hand
// and must follow any change to the port tables.
Bytes config_descriptor(bool dual) {
    Bytes bytes = {0x09, 0x02, uint8_t(dual ? 141 : 75), 0x00, uint8_t(dual ? 4 : 2), 0x01, 0x00, 0xC0, 0xFA};
    bytes.insert(bytes.end(), kPort0.begin(), kPort0.end());
    if(dual) bytes.insert(bytes.end(), kPort1.begin(), kPort1.end());
    return bytes;
}

// Dereferences the model's host, so the port model must have been initialised first, as
// SetUpTestSuite() does.
sim::UsbHost& host() {
    return *sim::usb_model_host();
}

std::string port_path(int channel) {
    return sim::board().options.data_dir + "/usb" + std::to_string(channel);
}

// The port callbacks, recorded in order from interrupt context.
struct CdcLog {
    // Guards the events, which the port callbacks append to while the test thread waits on them or
    // takes them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;

    // Called from the port callbacks, so the host scope is entered before the lock is taken and
    // the vector can grow.
    void add(std::string event) {
        chip::HostScope host;
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    bool wait(const std::string& event) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
            [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    // Swaps the list out under the lock, so an event is either in the returned list or kept for
    // the next call.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// Global because the callbacks below are lambdas without captures and the tests register them with
// a null context.
CdcLog cdc_log;
CdcCallbacks log_callbacks = {
    .tx_ep_callback = nullptr,
    .rx_ep_callback = nullptr,
    .state_callback = [](void* context, uint8_t state) { cdc_log.add("state " + std::to_string(state)); },
    .ctrl_line_callback = [](void* context, uint8_t state) { cdc_log.add("line " + std::to_string(state)); },
    .config_callback =
        [](void* context, usb_cdc_line_coding* coding) {
            // The values are turned into text during the callback, so the log keeps no pointer to
            // the coding. Tests compare the exact form, such as "coding 9600 8".
            cdc_log.add("coding " + std::to_string(coding->dwDTERate) + " " + std::to_string(coding->bDataBits));
        },
};

// A terminal on the channel's pseudo-terminal, raw, at `rate`.
int open_terminal(int channel, speed_t rate = B115200) {
    // The descriptor is blocking, unlike the serial terminal's: a write can stall until there is
    // room, and readers poll first to keep their waits bounded.
    const int fd = open(port_path(channel).c_str(), O_RDWR | O_NOCTTY);
    // A failed open is handed on as a negative value for the caller to assert on.
    if(fd < 0) return fd;
    termios settings;
    tcgetattr(fd, &settings);
    // Raw mode turns off echo and newline translation, without which binary data would not come
    // back byte for byte.
    cfmakeraw(&settings);
    cfsetspeed(&settings, rate);
    tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

// Brings up the board's USB port and the driver thread once, in the serial personality.
class UsbCdcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool started = false;
        // The flag outlives the suite, so running the suite again in the same process does not
        // initialise the model and driver twice.
        if(std::exchange(started, true)) return;
        fw_test_run([] {
            {
                // The port model is created in its own host scope, before the interrupt table and
                // the USB driver that work with it are started.
                chip::HostScope host;
                sim::usb_model_init(sim::board());
            }
            zarn_hal_interrupt_init();
            zarn_hal_usb_init();
            ASSERT_TRUE(zarn_hal_usb_set_config(&usb_cdc_single, nullptr));
        });
    }

    // Undoes what an earlier test may have left on the host side, such as a pulled cable. The log
    // is emptied only after the host is serving, so events of that enumeration do not leak into
    // the test.
    void SetUp() override {
        host().set_plugged(true);
        host().set_silent_after_reset(false);
        ASSERT_TRUE(host().wait_serving(kTimeoutMs));
        cdc_log.take();
    }

    // The callbacks go first, so the log does not hear the mode switch. The unlock must come
    // before the switch back to the single port, because a locked mode refuses even the active
    // configuration.
    void TearDown() override {
        fw_test_run([] {
            zarn_hal_cdc_set_callbacks(0, nullptr, nullptr);
            zarn_hal_usb_unlock();
            zarn_hal_usb_set_config(&usb_cdc_single, nullptr);
        });
    }

    // Runs `body` on the core and waits for the enumeration it causes.
    static void reenumerate(const std::function<void()>& body) {
        // The number is read before the body runs, so the wait accepts only a later enumeration.
        // Read afterwards, it could already count the new one and the wait would time out.
        const uint64_t before = host().enumeration().number;
        fw_test_run(body);
        ASSERT_TRUE(host().wait_serving(kTimeoutMs, before)) << testing::PrintToString(host().take_trace());
    }
};

TEST_F(UsbCdcTest, DescriptorsCarryTheDeviceNameAndSerial) {
    struct Case {
        const char* name;
        ZarnHalUsbInterface* interface;
        const char* product;
        const char* serial;
        size_t channels;
    };
    // Without a name the product string ends with no trailing space, while the serial keeps its
    // underscore. The last case repeats the first one's strings with two channels, so they must
    // not depend on the personality.
    const Case cases[] = {
        {"Abcd", &usb_cdc_single, "Korvex Abcd", "korv_Abcd", 1},
        {nullptr, &usb_cdc_single, "Korvex", "korv_", 1},
        {"Abcd", &usb_cdc_dual, "Korvex Abcd", "korv_Abcd", 2},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.product);
        reenumerate([&] {
            zarn_hal_version_set_name(c.name);
            ASSERT_TRUE(zarn_hal_usb_set_config(c.interface, nullptr));
            zarn_hal_usb_reinit(); // the strings are built when the personality starts
        });
        const sim::UsbHost::Enumeration found = host().enumeration();
        EXPECT_EQ(found.device_descriptor, kDeviceDescriptor);
        // The single port expects 75 bytes and the dual one 141, chosen by the interface under
        // test.
        EXPECT_EQ(found.config_descriptor, config_descriptor(c.interface == &usb_cdc_dual));
        // at() throws when the host has not read a string, so a missing one fails the test instead
        // of being compared as empty text.
        EXPECT_EQ(found.strings.at(1), "Korvex Devices");
        EXPECT_EQ(found.strings.at(2), c.product);
        EXPECT_EQ(found.strings.at(3), c.serial);
        EXPECT_EQ(found.channels, c.channels);
    }
}

TEST_F(UsbCdcTest, ModeLockRefusesSwitchesUntilReleased) {
    fw_test_run([] {
        zarn_hal_usb_lock();
        EXPECT_TRUE(zarn_hal_usb_is_locked());
        EXPECT_FALSE(zarn_hal_usb_set_config(&usb_cdc_dual, nullptr));
        EXPECT_EQ(zarn_hal_usb_get_config(), &usb_cdc_single);
        EXPECT_FALSE(zarn_hal_usb_set_config(&usb_cdc_single, nullptr)) << "even the active mode is refused";
        zarn_hal_usb_unlock();
        EXPECT_FALSE(zarn_hal_usb_is_locked());
    });
    // The switch runs outside the block above because reenumerate() starts its own run on the core
    // and then waits on the host side. It also shows that the refused attempts left nothing
    // locked.
    reenumerate([] { EXPECT_TRUE(zarn_hal_usb_set_config(&usb_cdc_dual, nullptr)); });
    EXPECT_EQ(host().enumeration().channels, 2u);
}

TEST_F(UsbCdcTest, DisableDetachesAndEnableAttachesAgain) {
    fw_test_run([] { zarn_hal_usb_disable(); });
    // The host must have noticed the detach before the port is enabled again, so that the next
    // enumeration is a real reconnection.
    EXPECT_TRUE(host().wait_idle(kTimeoutMs));
    reenumerate([] { zarn_hal_usb_enable(); });
}

TEST_F(UsbCdcTest, DtrAndLineCodingReachThePortCallbacks) {
    fw_test_run([] { zarn_hal_cdc_set_callbacks(0, &log_callbacks, nullptr); });
    // Waits for the second of the two expected events, so both are in the log when take() compares
    // their order.
    ASSERT_TRUE(cdc_log.wait("line 0"));
    EXPECT_EQ(cdc_log.take(), (std::vector<std::string>{"state 1", "line 0"}))
        << "new callbacks hear that the host is connected, then the current line state";

    const int fd = open_terminal(0, B9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(cdc_log.wait("coding 9600 8"));
    // Opening the terminal raises DTR and RTS, bits 1 and 2, which together read as 3.
    ASSERT_TRUE(cdc_log.wait("line 3"));
    fw_test_run([] {
        EXPECT_EQ(zarn_hal_cdc_get_ctrl_line_state(0), CdcCtrlLineDTR | CdcCtrlLineRTS);
        EXPECT_EQ(zarn_hal_cdc_get_port_settings(0)->dwDTERate, 9600u);
    });
    cdc_log.take();
    close(fd);
    ASSERT_TRUE(cdc_log.wait("line 0"));

    fw_test_run([] { zarn_hal_cdc_set_callbacks(0, nullptr, nullptr); });
    EXPECT_TRUE(cdc_log.wait("state 0")) << "replaced callbacks hear the disconnect";
}

TEST_F(UsbCdcTest, UnplugAndPlugDisconnectAndConnectThePort) {
    fw_test_run([] { zarn_hal_cdc_set_callbacks(0, &log_callbacks, nullptr); });
    const int fd = open_terminal(0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(cdc_log.wait("line 3"));
    cdc_log.take();
    // Taken while still plugged in, so the last wait of the test needs an enumeration newer than
    // this one.
    const uint64_t before = host().enumeration().number;

    host().set_plugged(false);
    // The disconnect has to be heard before the line state is read, otherwise the check could
    // still see the old DTR and RTS.
    ASSERT_TRUE(cdc_log.wait("state 0"));
    fw_test_run([] { EXPECT_EQ(zarn_hal_cdc_get_ctrl_line_state(0), 0) << "suspend clears the line state"; });
    close(fd);
    cdc_log.take();

    host().set_plugged(true);
    ASSERT_TRUE(cdc_log.wait("state 1"));
    EXPECT_TRUE(host().wait_serving(kTimeoutMs, before));
}

// Echoes the port's bytes back until `total` bytes have gone out, keeping at most 4 KiB in hand and
// one packet in flight.
void echo(size_t total) {
    constexpr uint32_t kRx = 1 << 0;
    constexpr uint32_t kTx = 1 << 1;
    constexpr size_t kHold = 4096;
    // The callbacks cannot capture, so the thread they signal is kept in a static. This permits
    // one echo at a time.
    static ZarnThreadId echo_thread;
    static CdcCallbacks callbacks = {
        .tx_ep_callback = [](void*) { zarn_thread_flags_set(echo_thread, kTx); },
        .rx_ep_callback = [](void*) { zarn_thread_flags_set(echo_thread, kRx); },
    };
    echo_thread = zarn_thread_get_current_id();
    // Flags left from earlier work are cleared before the callbacks are registered. A stale
    // transmit flag would mark a packet as gone while it is still in flight.
    zarn_thread_flags_clear(kRx | kTx);
    zarn_hal_cdc_set_callbacks(0, &callbacks, nullptr);

    std::deque<uint8_t> held;
    bool in_flight = false;
    size_t sent = 0;
    const uint32_t start = zarn_get_tick();
    // Sent counts bytes when they are handed over, so the loop also waits for the last packet to
    // leave. The unsigned tick difference stays right when the counter wraps, and 60000 ticks
    // bound a stalled echo.
    while((sent < total || in_flight) && zarn_get_tick() - start < 60000) {
        const uint32_t flags = zarn_thread_flags_wait(kRx | kTx, ZarnFlagWaitAny, 100);
        // An error result such as a time-out is itself a pattern of bits and may contain kTx, so
        // the error bit is tested first.
        if(!(flags & ZarnFlagError) && (flags & kTx)) in_flight = false;
        uint8_t packet[CDC_DATA_SZ];
        // Reads only while a whole 64-byte packet still fits: 4032 held bytes allow another read,
        // 4033 do not. Stopping here leaves data in the port and slows the host's writer. Each
        // pass tries again whatever flag woke it, so a receive notice used up while the store was
        // full loses no data.
        while(held.size() + CDC_DATA_SZ <= kHold) {
            const int32_t size = zarn_hal_cdc_receive(0, packet, sizeof(packet));
            if(size <= 0) break;
            held.insert(held.end(), packet, packet + size);
        }
        if(!in_flight && !held.empty()) {
            // Sends what is there, up to one packet, without waiting for a full one.
            const size_t size = std::min(held.size(), sizeof(packet));
            std::copy_n(held.begin(), size, packet);
            held.erase(held.begin(), held.begin() + long(size));
            zarn_hal_cdc_send(0, packet, uint16_t(size));
            in_flight = true;
            sent += size;
        }
    }
    // Detached before returning, so a late notice does not set flags on a thread that has left the
    // loop.
    zarn_hal_cdc_set_callbacks(0, nullptr, nullptr);
    EXPECT_EQ(sent, total);
}

TEST_F(UsbCdcTest, HundredsOfKibibytesEchoByteExactThroughTheTerminalWithASlowReader) {
    const int fd = open_terminal(0);
    ASSERT_GE(fd, 0);
    Bytes sent(320 * 1024);
    // The fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 random(11);
    for(uint8_t& byte : sent) byte = uint8_t(random());

    // Writing and reading need separate threads. One thread that wrote all 320 KiB first would
    // block once the buffers filled, with nobody emptying the way back.
    std::thread writer([&] {
        for(size_t offset = 0; offset < sent.size();) {
            const ssize_t size = write(fd, sent.data() + offset, std::min<size_t>(4096, sent.size() - offset));
            if(size <= 0) return;
            offset += size_t(size);
        }
    });
    Bytes received;
    std::thread reader([&] {
        while(received.size() < sent.size()) {
            pollfd entry{fd, POLLIN, 0};
            // If bytes go missing, the reader gives up after 10 s without data, and the size check
            // below fails instead of the test hanging.
            if(poll(&entry, 1, kTimeoutMs) != 1) return;
            // 113 is not a multiple of the 64-byte packet, so reads cut across packet borders.
            uint8_t buffer[113];
            const ssize_t size = read(fd, buffer, sizeof(buffer));
            if(size <= 0) return;
            received.insert(received.end(), buffer, buffer + size);
            // Lagging behind for a while fills every buffer on the way back.
            if(received.size() < 96 * 1024) std::this_thread::sleep_for(100us);
        }
    });
    fw_test_run([&] { echo(sent.size()); });
    writer.join();
    // The reader fills the vector without a lock, so it must be joined before the contents are
    // compared.
    reader.join();
    close(fd);
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "echoed bytes differ";
}

TEST_F(UsbCdcTest, FullPacketIsFollowedByTheEmptyPacketThePortSends) {
    const int fd = open_terminal(0);
    ASSERT_GE(fd, 0);
    static ZarnThreadId sender;
    static CdcCallbacks callbacks = {.tx_ep_callback = [](void*) { zarn_thread_flags_set(sender, 1); }};
    // Clears older packets from the trace before the two under test are sent.
    host().take_trace();
    fw_test_run([] {
        // The host takes packets for the terminal only once it has seen the terminal open (DTR).
        for(int waited = 0; !(zarn_hal_cdc_get_ctrl_line_state(0) & CdcCtrlLineDTR) && waited < kTimeoutMs; waited++) {
            zarn_delay_ms(1);
        }
        ASSERT_TRUE(zarn_hal_cdc_get_ctrl_line_state(0) & CdcCtrlLineDTR);
        sender = zarn_thread_get_current_id();
        zarn_hal_cdc_set_callbacks(0, &callbacks, nullptr);
        uint8_t packet[CDC_DATA_SZ];
        std::fill(std::begin(packet), std::end(packet), 'z');
        zarn_hal_cdc_send(0, packet, sizeof(packet));
        // Waits until the full packet has gone before the empty one is sent. Comparing with
        // exactly 1 also rejects a time-out or error code.
        EXPECT_EQ(zarn_thread_flags_wait(1, ZarnFlagWaitAny, kTimeoutMs), 1u);
        // On a bulk endpoint a full packet does not end a transfer, so the empty one tells the
        // host that no more data follows.
        zarn_hal_cdc_send(0, nullptr, 0);
        EXPECT_EQ(zarn_thread_flags_wait(1, ZarnFlagWaitAny, kTimeoutMs), 1u);
    });
    // The host notes a packet once the device has handed it over, which can be after the sender
    // has already heard that it went: the trace is read until both packets are in it.
    std::vector<std::string> packets;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    auto full = packets.end();
    for(;;) {
        for(const std::string& line : host().take_trace()) {
            // Keeps only packets from the port's data endpoint; other traffic in the trace is
            // dropped.
            if(line.starts_with("in 0x82 ")) packets.push_back(line);
        }
        // Searched again on each pass, because push_back may have moved the vector and made the
        // old iterator invalid.
        full = std::find(packets.begin(), packets.end(), "in 0x82 64");
        // Done once something follows the full packet. With an early empty packet the list is 0,
        // 64, 0: the full one is at index 1 and the distance to the end is 2.
        if((full != packets.end() && packets.end() - full >= 2) || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(1ms);
    }
    // An empty packet the port had armed before this test may still come out ahead of ours under
    // load; after the full packet comes exactly the empty one.
    ASSERT_NE(full, packets.end());
    EXPECT_TRUE(std::all_of(packets.begin(), full, [](const std::string& line) { return line == "in 0x82 0"; }));
    EXPECT_EQ(std::vector<std::string>(full, packets.end()), (std::vector<std::string>{"in 0x82 64", "in 0x82 0"}));
    std::string text;
    // The terminal may deliver the packet in pieces, so reads are joined until 64 bytes are in.
    // The empty packet adds no characters.
    while(text.size() < CDC_DATA_SZ) {
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, kTimeoutMs), 1);
        char buffer[CDC_DATA_SZ];
        const ssize_t size = read(fd, buffer, sizeof(buffer));
        ASSERT_GT(size, 0);
        text.append(buffer, size_t(size));
    }
    EXPECT_EQ(text, std::string(CDC_DATA_SZ, 'z'));
    close(fd);
}

TEST_F(UsbCdcTest, DeviceReattachesWhenTheHostResetsAndNeverAsksForTheDescriptor) {
    sim::UsbPeripheral& peripheral = *sim::usb_model_peripheral();
    // Silence is set before the cable is cycled, so the reset after the next plug already goes
    // unanswered.
    host().set_silent_after_reset(true);
    host().set_plugged(false);
    ASSERT_TRUE(host().wait_idle(kTimeoutMs));
    // The baseline is taken only once the host is idle, and the count includes the attach caused
    // by plugging in or the later one by the device itself.
    const uint64_t attached = peripheral.attach_count();
    host().set_plugged(true);
    // About 2.5 s after that reset the device drops off the bus and attaches again.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The change number is read before the attach count. A change that falls between the two makes
    // the number differ from the one handed to wait_change(), and the 100 ms limit lets the
    // deadline be checked regularly.
    for(uint64_t seen = peripheral.changes(); peripheral.attach_count() == attached; seen = peripheral.changes()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << testing::PrintToString(host().take_trace());
        peripheral.wait_change(seen, 100);
    }
    // Restores an answering host and leaves the cable out; SetUp() plugs it in again for the next
    // test.
    host().set_silent_after_reset(false);
    host().set_plugged(false);
    ASSERT_TRUE(host().wait_idle(kTimeoutMs));
}

// Uses no fixture, so this suite does not bring the driver up itself. Each call runs in a child
// process, and its abort leaves the test program running.
TEST(UsbCdcDeathTest, PortNumberAndPacketSizeAreContracts) {
    struct Case {
        const char* what;
        uint8_t port;
        uint16_t size;
    };
    // Each case breaks one rule: port 2 is past ports 0 and 1 with a valid size, and 65 is one
    // byte over the 64-byte packet on a valid port.
    const Case cases[] = {{"port 2", 2, 8}, {"65 bytes", 0, 65}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(fw_test_run([&] {
            // Larger than 65 bytes, so the oversized case still names memory that exists and only
            // the length is wrong.
            uint8_t packet[80] = {};
            zarn_hal_cdc_send(c.port, packet, c.size);
        }),
            "zarn_check failed");
    }
}

} // namespace
