// Virtual USB host against a serial echo device built on the device core: enumeration, the
// pseudo-terminals and their DTR, byte-exact data with flow control, cable and pull-up changes.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "lib/platform/usb/usb_core.h"
#include "targets/sim/usb/usb_host.h"
#include "targets/sim/usb/usb_peripheral.h"
#include "targets/zarn_hal/zarn_hal_usb_cdc_descriptor.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Limit for each single wait, not for a whole test. Waits end as soon as their condition holds.
constexpr int kTimeoutMs = 10000;

// The 1, 2 and 3 near the end are the string indexes, which the descriptor handler answers under
// 0x0301 to 0x0303.
const UsbDeviceDescriptor kDevice = {sizeof(UsbDeviceDescriptor), USB_DTYPE_DEVICE, 0x0200, 0xEF, 0x02, 0x01, 8,
    0x1209, 0x0001, 0x0100, 1, 2, 3, 1};

// The endpoint addresses must agree with kPorts, which lists them in another order (out, in,
// notify). Each port takes two interfaces, starting at 0 and 2, and control() depends on that to
// find the port.
const cdc_descriptor::DualConfig kDualConfig = {
    .config = cdc_descriptor::config(sizeof(cdc_descriptor::DualConfig), 4),
    .port0 = cdc_descriptor::port(0, 0x83, 0x01, 0x82),
    .port1 = cdc_descriptor::port(2, 0x86, 0x04, 0x85),
};
const cdc_descriptor::SingleConfig kSingleConfig = {
    .config = cdc_descriptor::config(sizeof(cdc_descriptor::SingleConfig), 2),
    .port0 = cdc_descriptor::port(0, 0x83, 0x01, 0x82),
};

// "Test" as a UTF-16 string descriptor, and the language list.
const uint8_t kLanguages[] = {4, USB_DTYPE_STRING, 0x09, 0x04};
// The first byte is the whole length: 2 bytes of header and 4 characters of 2 bytes each make 10.
const uint8_t kText[] = {10, USB_DTYPE_STRING, 'T', 0, 'e', 0, 's', 0, 't', 0};

// The core calls the peripheral through plain function pointers, so these lambdas capture nothing
// and get the peripheral back from the context given to usb_core_alloc.
const UsbCoreDriver kDriver = {
    .enable = [](void* c, bool on) { static_cast<sim::UsbPeripheral*>(c)->enable(on); },
    .connect = [](void* c, bool on) { static_cast<sim::UsbPeripheral*>(c)->connect(on); },
    .set_address = [](void* c, uint8_t a) { static_cast<sim::UsbPeripheral*>(c)->set_address(a); },
    .ep_configure = [](void* c, uint8_t ep, uint8_t type,
                        uint16_t size) { return static_cast<sim::UsbPeripheral*>(c)->ep_configure(ep, chip::UsbEpType(type), size); },
    .ep_deconfigure = [](void* c, uint8_t ep) { static_cast<sim::UsbPeripheral*>(c)->ep_deconfigure(ep); },
    .ep_write = [](void* c, uint8_t ep, const void* d,
                    uint16_t n) { return static_cast<sim::UsbPeripheral*>(c)->ep_write(ep, d, n); },
    .ep_read = [](void* c, uint8_t ep, void* b, uint16_t n) { return static_cast<sim::UsbPeripheral*>(c)->ep_read(ep, b, n); },
    .ep_set_stall = [](void* c, uint8_t ep, bool s) { static_cast<sim::UsbPeripheral*>(c)->ep_set_stall(ep, s); },
    .ep_is_stalled = [](void* c, uint8_t ep) { return static_cast<sim::UsbPeripheral*>(c)->ep_is_stalled(ep); },
    .take_event =
        [](void* c, UsbCoreDriverEvent* e) {
            chip::UsbEvent event;
            // With no event waiting, `e` is left untouched. Otherwise the type is carried over by
            // its number, so the two event enums must keep the same values.
            if(!static_cast<sim::UsbPeripheral*>(c)->take_event(&event)) return false;
            *e = {UsbCoreDriverEventType(event.type), event.endpoint};
            return true;
        },
};

// Endpoint addresses of one port. Bit 7 marks the direction towards the host, as in 0x82, and is
// part of the address in comparisons.
struct Port {
    uint8_t ep_out;
    uint8_t ep_in;
    uint8_t notify;
};
constexpr Port kPorts[2] = {{0x01, 0x82, 0x83}, {0x04, 0x85, 0x86}};

// A serial device with one or two ports that echo what they receive, holding back OUT packets
// while its buffer is full. Its handlers run on its own "interrupt" thread.
class EchoDevice {
public:
    // Members are built in the order they are declared, so the mutex and condition variable that
    // raise() needs exist before the peripheral, and the thread starts after the core it polls.
    explicit EchoDevice(bool dual)
        : dual_(dual), peripheral_([this] { raise(); }), core_(usb_core_alloc(&kDriver, &peripheral_, 8, 64)),
          irq_([this] { interrupt_loop(); }) {
        usb_core_set_descriptor_handler(core_, descriptor, this);
        usb_core_set_config_handler(core_, config, this);
        usb_core_set_control_handler(core_, control, this);
        usb_core_set_event_handler(core_, UsbCoreEventSuspend, event, this);
        usb_core_set_event_handler(core_, UsbCoreEventWakeup, event, this);
        usb_core_set_event_handler(core_, UsbCoreEventReset, event, this);
        // Enabled last, when all handlers are in place, so that no event finds one missing.
        usb_core_enable(core_, true);
    }

    // The thread has to be joined before the core is freed, because it may be inside
    // usb_core_poll. Setting stop_ under the mutex keeps the loop from missing the wake-up between
    // its check and its wait.
    ~EchoDevice() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        irq_.join();
        usb_core_free(core_);
    }

    sim::UsbPeripheral& peripheral() {
        return peripheral_;
    }

    // Switches the pull-up, which is what the host sees as a device appearing or going away. The
    // cable is a separate matter, set on the host side.
    void attach(bool on) {
        usb_core_connect(core_, on);
    }

    // Line state and line coding rate last set by the host on `port`, and the bus events seen.
    uint8_t line_state(size_t port) {
        std::lock_guard lock(mutex_);
        return ports_[port].line_state;
    }
    // Waits (bounded) for at least `count` bus events since the last call and takes them all.
    std::vector<UsbCoreEvent> take_events(size_t count) {
        std::unique_lock lock(mutex_);
        // A count of 0 is met at once, which makes the call a way to throw away old events. After
        // a timeout the caller gets what there is, possibly nothing.
        cv_.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return events_.size() >= count; });
        return std::exchange(events_, {});
    }
    bool wait_line_state(size_t port, uint8_t state) {
        std::unique_lock lock(mutex_);
        // The condition is the present value and not a change, so this returns at once if the
        // state is already right.
        return cv_.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return ports_[port].line_state == state; });
    }
    bool wait_rate(size_t port, uint32_t rate) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return ports_[port].rate == rate; });
    }

private:
    // The test thread reads line_state and rate, so these need mutex_. receive() and transmit()
    // use the buffer and its two flags without it, so they must stay on the interrupt thread.
    struct PortState {
        std::deque<uint8_t> buffer;
        // A packet has arrived but was left in the endpoint for lack of room.
        bool rx_held = false;
        // A packet was handed to the IN endpoint and its completion has not been reported yet.
        bool tx_busy = false;
        uint8_t line_state = 0;
        uint32_t rate = 0;
    };
    static constexpr size_t kBufferSize = 1024;

    // Called by the peripheral, this only leaves a note for the interrupt thread, so the core's
    // handlers do not run inside the peripheral's call. Several raises before the thread wakes
    // become one poll.
    void raise() {
        std::lock_guard lock(mutex_);
        irq_pending_ = true;
        cv_.notify_all();
    }

    void interrupt_loop() {
        std::unique_lock lock(mutex_);
        for(;;) {
            cv_.wait(lock, [this] { return stop_ || irq_pending_; });
            if(stop_) return;
            // Cleared before the poll and not after it: an interrupt raised while the poll runs
            // sets it again and gets its own pass.
            irq_pending_ = false;
            // The handlers called from the poll, and raise() itself, take this mutex. Holding it
            // here would deadlock, since it is not recursive.
            lock.unlock();
            usb_core_poll(core_);
            lock.lock();
        }
    }

    static bool descriptor(UsbCore*, uint16_t value, uint16_t, const void** data, uint16_t* length, void* context) {
        auto* self = static_cast<EchoDevice*>(context);
        // The high byte is the descriptor type and the low byte its index. The data pointers refer
        // to constants, so they stay valid after the return.
        switch(value) {
        case 0x0100:
            *data = &kDevice;
            *length = sizeof(kDevice);
            return true;
        case 0x0200:
            *data = self->dual_ ? static_cast<const void*>(&kDualConfig) : &kSingleConfig;
            *length = self->dual_ ? sizeof(kDualConfig) : sizeof(kSingleConfig);
            return true;
        case 0x0300:
            *data = kLanguages;
            *length = sizeof(kLanguages);
            return true;
        // All three strings share one text, so the test may check any of the indexes.
        case 0x0301:
        case 0x0302:
        case 0x0303:
            *data = kText;
            *length = sizeof(kText);
            return true;
        default:
            return false;
        }
    }

    // Configuration 0 takes the data endpoints down, and 1 sets up every port the device has. A
    // false return refuses the request.
    static bool config(UsbCore* core, uint8_t configuration, void* context) {
        auto* self = static_cast<EchoDevice*>(context);
        for(size_t i = 0; i < (self->dual_ ? 2 : 1); i++) {
            const Port& port = kPorts[i];
            if(configuration == 0) {
                usb_core_ep_deconfigure(core, port.ep_out);
                usb_core_ep_deconfigure(core, port.ep_in);
                continue;
            }
            if(!usb_core_ep_configure(core, port.ep_out, USB_EPTYPE_BULK, 64) ||
                !usb_core_ep_configure(core, port.ep_in, USB_EPTYPE_BULK, 64) ||
                !usb_core_ep_configure(core, port.notify, USB_EPTYPE_INTERRUPT, 8)) {
                return false;
            }
            usb_core_set_endpoint_handler(core, port.ep_out, endpoint, context);
            usb_core_set_endpoint_handler(core, port.ep_in, endpoint, context);
            // Bytes left from an earlier session must not be echoed into the new one. tx_busy
            // needs the reset too: a packet cut off by a bus reset may never complete, and
            // transmit() would then wait for it forever.
            std::lock_guard lock(self->mutex_);
            self->ports_[i].buffer.clear();
            self->ports_[i].rx_held = false;
            self->ports_[i].tx_busy = false;
        }
        return configuration <= 1;
    }

    static UsbCoreResult control(UsbCore*, const UsbCoreControlRequest* request, UsbCoreControlReply*, void* context) {
        auto* self = static_cast<EchoDevice*>(context);
        const UsbSetupPacket& setup = request->setup;
        // Requests that are not of the class type are passed back to the core.
        if((setup.bmRequestType & USB_REQ_TYPE_MASK) != USB_REQ_TYPE_CLASS) return UsbCoreResultPass;
        // Two interfaces per port: index 0 or 1 belongs to port 0, and 2 or 3 to port 1.
        const size_t port = setup.wIndex / 2;
        std::lock_guard lock(self->mutex_);
        if(setup.bRequest == 0x22) {
            self->ports_[port].line_state = uint8_t(setup.wValue);
        } else if(setup.bRequest == 0x20) {
            // The rate is the first four bytes of the request data, lowest byte first. memcpy
            // avoids reading a possibly unaligned integer.
            memcpy(&self->ports_[port].rate, request->data, 4);
        } else {
            return UsbCoreResultStall;
        }
        self->cv_.notify_all();
        return UsbCoreResultAck;
    }

    static void event(UsbCore*, UsbCoreEvent event, void* context) {
        auto* self = static_cast<EchoDevice*>(context);
        std::lock_guard lock(self->mutex_);
        // Events are kept in order of arrival, which the replug test checks.
        self->events_.push_back(event);
        self->cv_.notify_all();
    }

    static void endpoint(UsbCore* core, uint8_t ep, void* context) {
        auto* self = static_cast<EchoDevice*>(context);
        // Both ports are looked at even on a single device. The addresses all differ, so at most
        // one branch runs.
        for(size_t i = 0; i < 2; i++) {
            if(ep == kPorts[i].ep_out) self->receive(core, i);
            if(ep == kPorts[i].ep_in) {
                self->ports_[i].tx_busy = false;
                self->transmit(core, i);
                // The arrival of a held packet was already reported, so nothing else would prompt
                // the device to read it. Transmitting first matters, because it takes up to 64
                // bytes out of the buffer and may make the room needed.
                if(self->ports_[i].rx_held) self->receive(core, i);
            }
        }
    }

    void receive(UsbCore* core, size_t i) {
        PortState& port = ports_[i];
        // Room for a full packet is required, since its size is not known before reading: with 960
        // bytes stored 960 + 64 = 1024 still fits, with 961 the packet is held. Left unread, it
        // keeps the host from sending more, and that is the flow control.
        port.rx_held = port.buffer.size() + 64 > kBufferSize;
        if(port.rx_held) return;
        uint8_t packet[64];
        const int32_t size = usb_core_ep_read(core, kPorts[i].ep_out, packet, sizeof(packet));
        // An empty packet or a failed read adds nothing.
        if(size > 0) port.buffer.insert(port.buffer.end(), packet, packet + size);
        transmit(core, i);
    }

    void transmit(UsbCore* core, size_t i) {
        PortState& port = ports_[i];
        // One packet at a time. The endpoint handler calls again when it has gone out, so waiting
        // bytes need no other trigger.
        if(port.tx_busy || port.buffer.empty()) return;
        uint8_t packet[64];
        const size_t size = std::min(port.buffer.size(), sizeof(packet));
        std::copy_n(port.buffer.begin(), size, packet);
        // The bytes leave the buffer only after the write was accepted, so a refused packet loses
        // nothing.
        if(usb_core_ep_write(core, kPorts[i].ep_in, packet, uint16_t(size)) < 0) return;
        port.buffer.erase(port.buffer.begin(), port.buffer.begin() + long(size));
        port.tx_busy = true;
    }

    const bool dual_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool irq_pending_ = false;
    bool stop_ = false;
    PortState ports_[2];
    std::vector<UsbCoreEvent> events_;
    sim::UsbPeripheral peripheral_;
    UsbCore* core_;
    // Declared last so that everything the thread uses is built before it starts.
    std::thread irq_;
};

// A terminal on the slave side, raw, at `rate`.
int open_terminal(const std::string& path, speed_t rate = B115200) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if(fd < 0) return fd;
    termios settings;
    tcgetattr(fd, &settings);
    // Raw mode passes all byte values unchanged and stops the terminal from echoing by itself,
    // which could be mistaken for the device's echo.
    cfmakeraw(&settings);
    cfsetspeed(&settings, rate);
    tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

class UsbHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests in one process
        // reuse the name, so TearDown has to remove the directory.
        dir_ = std::filesystem::temp_directory_path() / ("korvex-usb-host-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
    }

    std::string link(int channel) const {
        return (dir_ / ("usb" + std::to_string(channel))).string();
    }

    std::filesystem::path dir_;
};

TEST_F(UsbHostTest, EnumeratesAndServesEachSerialChannelThroughItsOwnTerminal) {
    for(const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "single");
        // Declared before the host, so the host, which refers to the device's peripheral, is
        // destroyed first.
        EchoDevice device(dual);
        sim::UsbHost host(device.peripheral(), dir_.string());
        device.attach(true);
        ASSERT_TRUE(host.wait_serving(kTimeoutMs)) << testing::PrintToString(host.take_trace());

        const sim::UsbHost::Enumeration found = host.enumeration();
        const auto* device_bytes = reinterpret_cast<const uint8_t*>(&kDevice);
        EXPECT_EQ(found.device_descriptor, Bytes(device_bytes, device_bytes + sizeof(kDevice)));
        // 9 bytes of configuration header and 66 for each port: 9 + 66 = 75, and 9 + 2 * 66 = 141.
        EXPECT_EQ(found.config_descriptor.size(), dual ? 141u : 75u);
        EXPECT_EQ(found.strings.at(2), "Test");
        EXPECT_EQ(found.channels, dual ? 2u : 1u);
        EXPECT_NE(device.peripheral().address(), 0);
        EXPECT_TRUE(std::filesystem::is_symlink(link(0)));
        // The second link must exist for the dual device and must be absent for the single one.
        EXPECT_EQ(std::filesystem::is_symlink(link(1)), dual);

        for(int channel = 0; channel < (dual ? 2 : 1); channel++) {
            const int fd = open_terminal(link(channel));
            ASSERT_GE(fd, 0);
            const std::string text = "channel " + std::to_string(channel);
            ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
            std::string echoed;
            // The echo may come in several pieces, so reading goes on until the full length is
            // there.
            while(echoed.size() < text.size()) {
                pollfd entry{fd, POLLIN, 0};
                ASSERT_EQ(poll(&entry, 1, kTimeoutMs), 1);
                char buffer[64];
                const ssize_t size = read(fd, buffer, sizeof(buffer));
                ASSERT_GT(size, 0);
                echoed.append(buffer, size_t(size));
            }
            EXPECT_EQ(echoed, text);
            close(fd);
        }
    }
}

TEST_F(UsbHostTest, OpeningAndClosingTheTerminalIsDtrWithTheTerminalsLineCoding) {
    EchoDevice device(false);
    sim::UsbHost host(device.peripheral(), dir_.string());
    device.attach(true);
    ASSERT_TRUE(host.wait_serving(kTimeoutMs));
    EXPECT_EQ(device.line_state(0), 0);
    // The second round shows that a closed terminal can be opened again and is announced afresh.
    for(int round = 0; round < 2; round++) {
        const int fd = open_terminal(link(0), B9600);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(device.wait_line_state(0, 0x03));
        // In the second round the device still holds 57600 from the first, so this passes only if
        // opening sends the rate again.
        EXPECT_TRUE(device.wait_rate(0, 9600));
        termios settings;
        tcgetattr(fd, &settings);
        cfsetspeed(&settings, B57600);
        tcsetattr(fd, TCSANOW, &settings);
        EXPECT_TRUE(device.wait_rate(0, 57600)) << "a change of speed while open reaches the device";
        close(fd);
        EXPECT_TRUE(device.wait_line_state(0, 0x00));
    }
}

TEST_F(UsbHostTest, HundredsOfKibibytesEchoByteExactWithASlowReader) {
    EchoDevice device(false);
    sim::UsbHost host(device.peripheral(), dir_.string());
    device.attach(true);
    ASSERT_TRUE(host.wait_serving(kTimeoutMs));
    const int fd = open_terminal(link(0));
    ASSERT_GE(fd, 0);
    // Data starts once the device knows that the terminal is open.
    ASSERT_TRUE(device.wait_line_state(0, 0x03));

    // Far more than the device's 1024-byte buffer, so the transfer depends on held packets being
    // picked up again.
    Bytes sent(300 * 1024);
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for(uint8_t& byte : sent) byte = uint8_t(random());
    // Writing needs its own thread: the echo comes back while data is still going out, and with
    // nobody reading it the full buffers would block the write.
    std::thread writer([&] {
        size_t offset = 0;
        while(offset < sent.size()) {
            const ssize_t size = write(fd, sent.data() + offset, std::min<size_t>(4096, sent.size() - offset));
            if(size <= 0) return;
            offset += size_t(size);
        }
    });
    Bytes received;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while(received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // Silence for the whole timeout ends the loop, and the size check below then reports how
        // much arrived.
        if(poll(&entry, 1, kTimeoutMs) != 1) break;
        uint8_t buffer[97]; // small, odd-sized reads
        const ssize_t size = read(fd, buffer, sizeof(buffer));
        if(size <= 0) break;
        received.insert(received.end(), buffer, buffer + size);
        // The reader lags behind for the first part, so every buffer on the way fills up.
        if(received.size() < 64 * 1024) std::this_thread::sleep_for(100us);
    }
    // The writer uses fd, so it must have ended before the close.
    writer.join();
    close(fd);
    ASSERT_EQ(received.size(), sent.size());
    // Compared as a plain condition, so a mismatch does not print both 300 KiB vectors.
    EXPECT_TRUE(received == sent) << "echoed bytes differ";
}

TEST_F(UsbHostTest, CableAndPullUpChangesReEnumerateTheDevice) {
    EchoDevice device(false);
    sim::UsbHost host(device.peripheral(), dir_.string());
    device.attach(true);
    ASSERT_TRUE(host.wait_serving(kTimeoutMs));
    const uint8_t first_address = device.peripheral().address();
    // Drops the events of the first enumeration, so that the lists below hold only what the cable
    // changes cause.
    device.take_events(0);

    host.set_plugged(false);
    // The link is looked for only after the host has settled, because unplugging is handled in the
    // background.
    ASSERT_TRUE(host.wait_idle(kTimeoutMs));
    EXPECT_FALSE(std::filesystem::exists(link(0)));
    EXPECT_EQ(device.take_events(1), std::vector<UsbCoreEvent>{UsbCoreEventSuspend});

    host.set_plugged(true);
    ASSERT_TRUE(host.wait_serving(kTimeoutMs, 1));
    EXPECT_TRUE(std::filesystem::is_symlink(link(0)));
    const std::vector<UsbCoreEvent> replug = device.take_events(2);
    // More events may follow, so only the first two are fixed: the bus wakes up, then it is reset.
    ASSERT_GE(replug.size(), 2u);
    EXPECT_EQ(replug[0], UsbCoreEventWakeup);
    EXPECT_EQ(replug[1], UsbCoreEventReset);
    EXPECT_NE(device.peripheral().address(), first_address) << "a new enumeration assigns a new address";

    // The device drops its pull-up and comes back: the host notices both even when they are quick.
    device.attach(false);
    device.attach(true);
    ASSERT_TRUE(host.wait_serving(kTimeoutMs, 2));
    const std::vector<std::string> trace = host.take_trace();
    // One attach at the start, one after the replug and one after the pull-up returned. Only
    // pulling the cable is traced as an unplug, so dropping the pull-up does not add to that
    // count.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "attach"), 3);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "unplug"), 1);
}

} // namespace
