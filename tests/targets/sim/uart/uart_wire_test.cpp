// The wire decoded bit by bit: frames at the receiver's own format come through unchanged, a few per
// cent of rate mismatch is tolerated, and farther apart the receiver reads what the line level
// really shows at its sample points.
#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "targets/sim/uart/uart_wire.h"

namespace {

using chip::UartDataBits;
using chip::UartParity;
using chip::UartStopBits;
using Bytes = std::vector<uint8_t>;

constexpr chip::UartFrame frame8n1(uint32_t baud) {
    return {baud, UartDataBits::Eight, UartParity::None, UartStopBits::One};
}

struct Decoded {
    uint8_t data;
    uint32_t errors;
    bool operator==(const Decoded&) const = default;
};

std::vector<Decoded> decode(const Bytes& sent, const chip::UartFrame& sender, const chip::UartFrame& receiver) {
    std::vector<Decoded> out;
    for(const sim::WireFrame& frame : sim::uart_wire_resample(sent.data(), sent.size(), sender, receiver)) {
        out.push_back({frame.data, frame.errors});
    }
    return out;
}

Bytes pattern(size_t size) {
    Bytes bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 37 + 11);
    return bytes;
}

constexpr uint32_t kFrameError = chip::UartStatusFrameError;
constexpr uint32_t kParityError = chip::UartStatusParityError;

TEST(UartWire, FramesDecodeAsTheLineLevelShowsAtTheReceiversSamplePoints) {
    struct Case {
        const char* what;
        Bytes sent;
        chip::UartFrame sender;
        chip::UartFrame receiver;
        std::vector<Decoded> expected;
    };
    const Case cases[] = {
        // Only the start bit is long enough to be seen: all data bits and the stop bit sample low.
        {"0xFF at 9600 read at 115200 is a break", {0xFF}, frame8n1(9600), frame8n1(115200), {{0x00, kFrameError}}},
        // The whole frame is over before the receiver's first data bit.
        {"0x00 at 115200 read at 9600 is all ones", {0x00}, frame8n1(115200), frame8n1(9600), {{0xFF, 0}}},
        // The sender's stop bit falls where the receiver wants parity.
        {"8N1 0x01 read as 8E1: the stop bit passes for even parity", {0x01}, frame8n1(9600),
            {9600, UartDataBits::Eight, UartParity::Even, UartStopBits::One}, {{0x01, 0}}},
        {"8N1 0x03 read as 8E1: parity error", {0x03}, frame8n1(9600),
            {9600, UartDataBits::Eight, UartParity::Even, UartStopBits::One}, {{0x03, kParityError}}},
        // A 7-bit receiver takes the sender's eighth data bit as its stop bit.
        {"8N1 0x80 read as 7N1", {0x80}, frame8n1(9600), {9600, UartDataBits::Seven, UartParity::None, UartStopBits::One},
            {{0x00, 0}}},
        {"8N1 0x00 read as 7N1: framing error", {0x00}, frame8n1(9600),
            {9600, UartDataBits::Seven, UartParity::None, UartStopBits::One}, {{0x00, kFrameError}}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.sent, c.sender, c.receiver), c.expected);
    }
}

TEST(UartWire, MatchingOrNearlyMatchingRatesDecodeEveryFrameUnchanged) {
    struct Case {
        uint32_t sender;
        uint32_t receiver;
    };
    const Case cases[] = {{9600, 9600}, {921600, 921600}, {115200, 117504}, {230400, 225792}};
    const Bytes sent = pattern(300);
    std::vector<Decoded> expected;
    for(const uint8_t byte : sent) expected.push_back({byte, 0});
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sender) + " read at " + std::to_string(c.receiver));
        EXPECT_EQ(decode(sent, frame8n1(c.sender), frame8n1(c.receiver)), expected);
    }
}

TEST(UartWire, EachFrameIsTakenAtTheMiddleOfItsStopBit) {
    const Bytes sent = {0x11, 0x22};
    const auto frames = sim::uart_wire_resample(sent.data(), sent.size(), frame8n1(9600), frame8n1(9600));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].at.count(), 989583); // 9.5 bits of 104.17 us
    EXPECT_EQ(frames[1].at.count(), 2031250); // one 10-bit frame later
}

TEST(UartWire, RatesFarApartGarbleABurst) {
    const Bytes sent = pattern(40);
    struct Case {
        uint32_t sender;
        uint32_t receiver;
    };
    for(const Case& c : {Case{115200, 9600}, Case{9600, 115200}, Case{115200, 230400}, Case{921600, 115200}}) {
        SCOPED_TRACE(std::to_string(c.sender) + " read at " + std::to_string(c.receiver));
        const std::vector<Decoded> frames = decode(sent, frame8n1(c.sender), frame8n1(c.receiver));
        Bytes data;
        for(const Decoded& frame : frames) data.push_back(frame.data);
        EXPECT_NE(data, sent);
        if(c.sender > c.receiver) {
            EXPECT_LT(frames.size(), sent.size()) << "a fast burst merges";
        } else {
            EXPECT_GT(frames.size(), sent.size()) << "a slow burst splits";
        }
    }
}

} // namespace
