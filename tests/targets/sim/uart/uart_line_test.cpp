// Serial line of the board without the firmware: the peripheral model driven from the test as the
// chip's registers, its pseudo-terminal as the peer. Frame times, the terminal seeing only what is
// sent while it is open, frames held (never overwritten) until the receive register is read while
// its interrupt is on and overrunning while it is off, the idle line after the last frame only, the DMA ring and its marks, lost frames still pulling the
// receive pin, injected errors.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "targets/sim/pty.h"
#include "targets/sim/uart/uart_bridge.h"
#include "targets/sim/uart/uart_peer.h"
#include "targets/sim/uart/uart_peripheral.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using chip::UartDataBits;
using chip::UartParity;
using chip::UartStopBits;

// Waits end as soon as their condition holds, so this long bound costs time only when something
// expected does not come.
constexpr auto kTimeout = 10s;
constexpr chip::UartFrame k8N1At230400 = {230400, UartDataBits::Eight, UartParity::None, UartStopBits::One};

// What the model signals, counted under one lock so a test can wait for it.
struct Signals {
    // Guards the counters and wire alike, since the model's callbacks change them while a test is
    // waiting or reading.
    std::mutex mutex;
    std::condition_variable changed;
    unsigned irqs = 0;
    unsigned dma_irqs = 0;
    unsigned pulls = 0;
    Bytes wire;

    // The counter must be a member of this object, because it is this object's mutex that protects
    // it. The lock is released before notifying, so a woken waiter can take it straight away.
    void bump(unsigned& counter) {
        {
            std::lock_guard lock(mutex);
            counter++;
        }
        changed.notify_all();
    }

    // Waits until `counter` has moved past `seen`.
    bool wait_past(const unsigned& counter, unsigned seen) {
        // The predicate is checked before sleeping, so a bump that came between reading `seen` and
        // this call is not lost. Callers therefore read `seen` before they cause the event. The
        // result is false on time-out.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kTimeout, [&] { return counter > seen; });
    }

    unsigned get(const unsigned& counter) {
        std::lock_guard lock(mutex);
        return counter;
    }
};

// The test plays two parts: firmware, by calling peripheral_, and remote peer, by writing and
// reading terminal_. Frames sent by the peripheral reach wire_out, which records them in
// signals_.wire and passes them to the pseudo-terminal. For the other direction the bridge is
// given the peripheral, the pseudo-terminal and the peer, whose settings decide the rate at which
// the terminal's bytes arrive.
class UartLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/korvex-uart-line-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        dir_ = dir;
        pty_ = std::make_unique<sim::Pty>(dir_ + "/line");
        ASSERT_TRUE(pty_->ok());
        // The callbacks use signals_ and pty_ through `this`, so both must exist before the
        // peripheral does and remain until it is gone.
        peripheral_ = std::make_unique<sim::UartPeripheral>(sim::UartPeripheral::Wiring{
            .raise_irq = [this] { signals_.bump(signals_.irqs); },
            .raise_dma_irq = [this] { signals_.bump(signals_.dma_irqs); },
            .pull_rx_low =
                [this](bool low) {
                    // Only the pull to low is counted; the release is ignored. One low period
                    // therefore adds one to pulls.
                    if(low) signals_.bump(signals_.pulls);
                },
            .wire_out =
                [this](const uint8_t* data, size_t size, const chip::UartFrame&) {
                    {
                        // The bytes are recorded before they are sent, so whatever a test has read
                        // from the terminal is already in signals_.wire. The lock covers the
                        // recording only and is not held during the send.
                        std::lock_guard lock(signals_.mutex);
                        signals_.wire.insert(signals_.wire.end(), data, data + size);
                    }
                    pty_->send(data, size);
                },
        });
        peer_ = std::make_unique<sim::UartPeer>(pty_.get());
        bridge_ = std::make_unique<sim::UartBridge>(
            std::vector<sim::UartBridge::Line>{{peripheral_.get(), pty_.get(), peer_.get()}});
    }

    void TearDown() override {
        if(terminal_ >= 0) close(terminal_);
        // The bridge goes first because it holds raw pointers to the other objects. The peripheral
        // goes before pty_ because its wire_out callback sends through pty_.
        bridge_.reset();
        peripheral_.reset();
        pty_.reset();
        std::filesystem::remove_all(dir_);
    }

    void open_terminal(speed_t speed = B115200) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        terminal_ = open((dir_ + "/line").c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal_, 0);
        termios settings;
        tcgetattr(terminal_, &settings);
        // Raw mode switches off echo, line editing and character translation, which would
        // otherwise change or return some of the pattern's bytes. The speed set next matters to a
        // peer whose source is Terminal.
        cfmakeraw(&settings);
        cfsetspeed(&settings, speed);
        tcsetattr(terminal_, TCSANOW, &settings);
    }

    // The clock comes first and the enable last, so format and directions are set by the time the
    // port runs. It may be called again on a running port to change the frame format, as the table
    // tests do.
    void power_up(const chip::UartFrame& frame, bool receiver = true) {
        peripheral_->set_clock(true);
        peripheral_->configure(frame);
        peripheral_->set_transmitter(true);
        peripheral_->set_receiver(receiver);
        peripheral_->set_enabled(true);
    }

    void terminal_write(const Bytes& bytes) {
        // A partial write counts as a failure. The ASSERT leaves only this helper, so the calling
        // test carries on after it.
        ASSERT_EQ(write(terminal_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Returns at most `count` bytes, leaving later ones for the next call. On time-out it returns
    // what it has, and the caller's comparison then fails.
    Bytes terminal_read(size_t count) {
        Bytes bytes;
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        // Without O_NONBLOCK a read with no data would block past the deadline. The flag stays set
        // on the descriptor after the call.
        fcntl(terminal_, F_SETFL, O_NONBLOCK);
        while(bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            uint8_t buffer[256];
            const ssize_t size = read(terminal_, buffer, std::min(sizeof(buffer), count - bytes.size()));
            if(size > 0) {
                bytes.insert(bytes.end(), buffer, buffer + size);
            } else {
                pollfd entry = {terminal_, POLLIN, 0};
                // The wait is cut into pieces of 100 ms so that the loop gets back to checking the
                // deadline.
                poll(&entry, 1, 100);
            }
        }
        return bytes;
    }

    // Stands in for the interrupt handler: takes every received frame as the line is raised and
    // notes where the idle flags came, until `count` frames and an idle line have been seen.
    void receive(size_t count, Bytes& frames, std::vector<size_t>& idle_after) {
        unsigned seen = 0;
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while(std::chrono::steady_clock::now() < deadline) {
            signals_.wait_past(signals_.irqs, seen);
            // The count is taken before the status is read. An interrupt raised after this point
            // makes the next wait return at once, and several raised before it are handled in one
            // pass.
            seen = signals_.get(signals_.irqs);
            const uint32_t status = peripheral_->status();
            // The frame is taken before the idle flag is looked at, so an idle line seen in the
            // same pass is noted as coming after that frame.
            if(status & chip::UartStatusRxNotEmpty) frames.push_back(peripheral_->receive());
            if(status & chip::UartStatusIdle) {
                peripheral_->clear_status(chip::UartStatusIdle);
                idle_after.push_back(frames.size());
            }
            // An early idle line does not end the loop. With count 700, an idle_after of {300}
            // goes on, while {300, 700} returns and leaves the caller to reject the extra entry.
            if(frames.size() >= count && !idle_after.empty() && idle_after.back() >= count) return;
        }
    }

    std::string dir_;
    Signals signals_;
    std::unique_ptr<sim::Pty> pty_;
    std::unique_ptr<sim::UartPeripheral> peripheral_;
    std::unique_ptr<sim::UartPeer> peer_;
    std::unique_ptr<sim::UartBridge> bridge_;
    int terminal_ = -1;
};

Bytes pattern(size_t size) {
    Bytes bytes(size);
    // 37 is odd, so 256 successive bytes are all different: 11, 48, 85 and so on. A lost, doubled
    // or shifted byte therefore shows up in a comparison.
    for(size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 37 + 11);
    return bytes;
}

TEST_F(UartLineTest, FrameTimeCountsStartDataParityAndStopBits) {
    struct Case {
        chip::UartFrame frame;
        std::chrono::nanoseconds expected;
    };
    // The time is the bit count divided by the baud rate, cut to whole nanoseconds. 115200 with
    // seven data bits, even parity and two stop bits has 1 + 7 + 1 + 2 = 11 bits, or 95486 ns. At
    // 4000000 with half a stop bit it is 9.5 bits, or 2375 ns.
    const Case cases[] = {
        {{9600, UartDataBits::Eight, UartParity::None, UartStopBits::One}, 1041666ns},
        {{115200, UartDataBits::Seven, UartParity::Even, UartStopBits::Two}, 95486ns},
        {{4000000, UartDataBits::Eight, UartParity::None, UartStopBits::Half}, 2375ns},
        {{19200, UartDataBits::Nine, UartParity::None, UartStopBits::OneAndHalf}, 598958ns},
        {{38400, UartDataBits::Six, UartParity::Odd, UartStopBits::One}, 234375ns},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.frame.baud);
        power_up(c.frame);
        EXPECT_EQ(peripheral_->frame_time().count(), c.expected.count());
    }
    // The last case left 38400 baud configured, so getting the 9600 time back shows that removing
    // the clock drops the configuration.
    peripheral_->set_clock(false);
    EXPECT_EQ(peripheral_->frame_time().count(), (1041666ns).count()) << "a reset peripheral runs 9600 8N1";
}

TEST_F(UartLineTest, TerminalGetsOnlyWhatIsSentWhileItIsOpen) {
    power_up(k8N1At230400);
    const Bytes early = {'e', 'a', 'r', 'l', 'y'};
    // No terminal is open yet, so these bytes must appear in signals_.wire but not in what the
    // terminal reads later.
    peripheral_->transmit(early.data(), early.size());
    open_terminal();
    const Bytes late = pattern(3000);
    peripheral_->transmit(late.data(), late.size());
    peripheral_->wait_transmit_complete();
    EXPECT_EQ(terminal_read(late.size()), late);

    std::lock_guard lock(signals_.mutex);
    Bytes everything = early;
    everything.insert(everything.end(), late.begin(), late.end());
    EXPECT_EQ(signals_.wire, everything) << "the wire itself carries every frame";
}

TEST_F(UartLineTest, FramesCarryOnlyTheirDataBits) {
    struct Case {
        UartDataBits bits;
        UartParity parity;
        uint8_t sent;
        uint8_t carried;
    };
    // The carried value is the sent one with the bits above the data width removed: 0xFF & 0x3F =
    // 0x3F and 0xC1 & 0x7F = 0x41. Each case checks this in both directions.
    const Case cases[] = {
        {UartDataBits::Six, UartParity::Even, 0xFF, 0x3F},
        {UartDataBits::Seven, UartParity::None, 0xC1, 0x41},
        {UartDataBits::Eight, UartParity::None, 0xC1, 0xC1},
    };
    open_terminal();
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.bits));
        power_up({115200, c.bits, c.parity, UartStopBits::One});
        peripheral_->transmit(&c.sent, 1);
        EXPECT_EQ(terminal_read(1), Bytes{c.carried});
        peripheral_->set_interrupts(chip::UartStatusRxNotEmpty);
        // Read before the write, so the interrupt for this byte cannot slip in unnoticed. Reading
        // the register below also empties it for the next case.
        const unsigned irqs = signals_.get(signals_.irqs);
        terminal_write({c.sent});
        ASSERT_TRUE(signals_.wait_past(signals_.irqs, irqs));
        EXPECT_EQ(peripheral_->receive(), c.carried);
    }
}

TEST_F(UartLineTest, FramesWaitForTheReceiveRegisterAndTheLineGoesIdleAfterTheLast) {
    power_up(k8N1At230400);
    peripheral_->set_interrupts(chip::UartStatusRxNotEmpty | chip::UartStatusIdle);
    open_terminal();
    // More than 256 frames, all sent in one write, so they have to queue behind a register that
    // holds one frame at a time.
    const Bytes sent = pattern(700);
    terminal_write(sent);

    Bytes frames;
    std::vector<size_t> idle_after;
    receive(sent.size(), frames, idle_after);
    EXPECT_EQ(frames, sent);
    EXPECT_EQ(idle_after, std::vector<size_t>{sent.size()}) << "one idle line, after the last frame";
}

TEST_F(UartLineTest, WithoutTheReceiveInterruptAFullRegisterOverrunsAndLosesTheFrame) {
    power_up(k8N1At230400);
    open_terminal();
    // The receive interrupt is never switched on in this test, and nothing reads the register. '1'
    // fills it and '2' finds it full. The count is taken before the write so that the wait sees
    // this loss.
    const uint64_t lost = peripheral_->frames_lost();
    terminal_write({'1', '2'});
    ASSERT_TRUE(peripheral_->wait_frames_lost(lost, kTimeout));
    constexpr uint32_t kFlags = chip::UartStatusRxNotEmpty | chip::UartStatusOverrun;
    EXPECT_EQ(peripheral_->status() & kFlags, kFlags);
    // The overrun drops the newcomer; the frame already in the register stays.
    EXPECT_EQ(peripheral_->receive(), '1');
}

TEST_F(UartLineTest, DmaFillsTheRingAroundAndMarksHalfAndEnd) {
    power_up(k8N1At230400);
    uint8_t ring[16] = {};
    peripheral_->dma_rx_start(ring, sizeof(ring));
    peripheral_->set_interrupts(chip::UartStatusIdle);
    open_terminal();
    const Bytes sent = pattern(40);
    terminal_write(sent);
    // Idle is the only interrupt switched on, so the first one means that the burst has ended and
    // the ring can be examined.
    ASSERT_TRUE(signals_.wait_past(signals_.irqs, 0));
    EXPECT_EQ(peripheral_->status(), chip::UartStatusIdle);

    Bytes expected(16);
    // 40 bytes make two laps of 16 and 8 more. Slots 0 to 7 end up with bytes 32 to 39, and slots
    // 8 to 15 keep bytes 24 to 31 from the second lap.
    for(size_t i = 0; i < sent.size(); i++) expected[i % 16] = sent[i];
    EXPECT_EQ(Bytes(ring, ring + 16), expected);
    // The counter runs down from 16 on each lap. With 40 % 16 = 8 bytes into the third lap, 8
    // remain.
    EXPECT_EQ(peripheral_->dma_rx_remaining(), 16 - 40 % 16);
    // The marks were passed more than once, but they are flags and not counts, so each shows once.
    EXPECT_EQ(peripheral_->dma_rx_take_events(), chip::UartDmaEventHalf | chip::UartDmaEventEnd);
    EXPECT_EQ(peripheral_->dma_rx_take_events(), 0u) << "taking the flags clears them";
    EXPECT_EQ(peripheral_->status() & chip::UartStatusRxNotEmpty, 0u) << "DMA bypasses the receive register";
}

TEST_F(UartLineTest, FramesNobodyReceivesAreLostButStillPullTheReceivePin) {
    struct Case {
        const char* what;
        bool clock;
    };
    const Case cases[] = {{"receiver disabled", true}, {"peripheral unclocked", false}};
    open_terminal();
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the state left by the case before. The unclocked case then stays like this.
        peripheral_->set_clock(false);
        if(c.clock) power_up(k8N1At230400, /*receiver=*/false);
        const unsigned before = signals_.get(signals_.pulls);
        terminal_write({'a', 'b', 'c'});
        // Moving past before + 2 takes three pulls, one for each of the three bytes.
        ASSERT_TRUE(signals_.wait_past(signals_.pulls, before + 2));
        EXPECT_EQ(peripheral_->status(), 0u);
    }
}

TEST_F(UartLineTest, InjectedErrorMarksTheNextFrameOnly) {
    power_up(k8N1At230400);
    peripheral_->set_interrupts(chip::UartStatusRxNotEmpty);
    open_terminal();
    // Injected before anything is written, so the errors fall on 'x'.
    peripheral_->inject_errors(chip::UartStatusFrameError | chip::UartStatusNoise);
    terminal_write({'x', 'y'});

    ASSERT_TRUE(signals_.wait_past(signals_.irqs, 0));
    EXPECT_EQ(peripheral_->status() & chip::UartStatusErrors, chip::UartStatusFrameError | chip::UartStatusNoise);
    // Cleared while 'x' is still in the register, so errors seen later can belong only to 'y'.
    peripheral_->clear_status(chip::UartStatusErrors);
    // Must be read before receive(): emptying the register lets 'y' in, and its interrupt could
    // come before a later reading, leaving the wait below to time out.
    const unsigned irqs = signals_.get(signals_.irqs);
    EXPECT_EQ(peripheral_->receive(), 'x');
    ASSERT_TRUE(signals_.wait_past(signals_.irqs, irqs));
    EXPECT_EQ(peripheral_->status() & chip::UartStatusErrors, 0u);
    EXPECT_EQ(peripheral_->receive(), 'y');
}

TEST_F(UartLineTest, APeerAtAnotherRateIsGarbledAndOneAtThePortsRateIsNot) {
    struct Case {
        const char* what;
        sim::UartPeer::Source source;
        uint32_t baud;
        speed_t terminal_speed;
        bool clean;
    };
    // The first three cases open the terminal at B9600 although the port runs at 230400. The two
    // clean ones among them show that the terminal's speed counts only when the source is
    // Terminal.
    const Case cases[] = {
        {"following the port", sim::UartPeer::Source::Port, 0, B9600, true},
        {"fixed at the port's rate", sim::UartPeer::Source::Fixed, 230400, B9600, true},
        {"fixed at another rate", sim::UartPeer::Source::Fixed, 9600, B9600, false},
        {"termios at the port's rate", sim::UartPeer::Source::Terminal, 0, B230400, true},
        {"termios at another rate", sim::UartPeer::Source::Terminal, 0, B921600, false},
    };
    power_up(k8N1At230400);
    peripheral_->set_interrupts(chip::UartStatusRxNotEmpty | chip::UartStatusIdle | chip::UartStatusErrors);
    const Bytes sent = pattern(20);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if(terminal_ >= 0) close(terminal_);
        open_terminal(c.terminal_speed);
        // The source is chosen before the write, so the whole burst goes at the rate under test.
        peer_->set(c.source, c.baud);
        terminal_write(sent);
        Bytes frames;
        uint32_t errors = 0;
        // The total still includes interrupts from earlier cases, so the first wait may return at
        // once. A pass that finds no flags does nothing and the loop waits again.
        unsigned seen = 0;
        // Frames come until the line goes idle after the last one.
        for(;;) {
            ASSERT_TRUE(signals_.wait_past(signals_.irqs, seen));
            seen = signals_.get(signals_.irqs);
            const uint32_t status = peripheral_->status();
            errors |= status & chip::UartStatusErrors;
            // Cleared before receive(), because emptying the register lets the next frame in and a
            // later clear could wipe that frame's flags. The decisions below use the copy in
            // `status`.
            peripheral_->clear_status(chip::UartStatusIdle | chip::UartStatusErrors);
            if(status & chip::UartStatusRxNotEmpty) frames.push_back(peripheral_->receive());
            if(status & chip::UartStatusIdle) break;
        }
        if(c.clean) {
            EXPECT_EQ(frames, sent);
            EXPECT_EQ(errors, 0u);
        } else {
            // Only the difference is checked, since the number and values of garbled frames depend
            // on how the two rates line up.
            EXPECT_NE(frames, sent);
        }
    }
}

TEST_F(UartLineTest, APeerHoldingTheLineLowPullsThePinAndBreaksTheReceiver) {
    power_up(k8N1At230400);
    peripheral_->set_interrupts(chip::UartStatusRxNotEmpty | chip::UartStatusErrors);
    const unsigned pulls = signals_.get(signals_.pulls);
    const unsigned irqs = signals_.get(signals_.irqs);
    bridge_->hold_low(0, 20ms);
    ASSERT_TRUE(signals_.wait_past(signals_.pulls, pulls));
    ASSERT_TRUE(signals_.wait_past(signals_.irqs, irqs)) << "the break ends in a frame";
    EXPECT_EQ(peripheral_->status() & (chip::UartStatusRxNotEmpty | chip::UartStatusFrameError),
        chip::UartStatusRxNotEmpty | chip::UartStatusFrameError);
    EXPECT_EQ(peripheral_->receive(), 0);
}

} // namespace
