// Expansion frames against their bytes on the wire: each frame kind encodes to the bytes a module
// expects and decodes back, and bytes that are no whole frame are refused.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "applications/services/expansion/expansion_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

ExpansionFrame make(uint8_t type) {
    ExpansionFrame frame = {};
    frame.type = type;
    return frame;
}

ExpansionFrame status(uint8_t error) {
    ExpansionFrame frame = make(ExpansionFrameTypeStatus);
    frame.content.error = error;
    return frame;
}

ExpansionFrame baud_rate(uint32_t baud) {
    ExpansionFrame frame = make(ExpansionFrameTypeBaudRate);
    frame.content.baud = baud;
    return frame;
}

ExpansionFrame control(uint8_t command) {
    ExpansionFrame frame = make(ExpansionFrameTypeControl);
    frame.content.command = command;
    return frame;
}

ExpansionFrame data_frame(const Bytes& bytes) {
    ExpansionFrame frame = make(ExpansionFrameTypeData);
    frame.content.data.size = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.content.data.bytes);
    return frame;
}

// Frame and checksum, as a module sends and reads them.
Bytes wire(const ExpansionFrame& frame) {
    uint8_t bytes[EXPANSION_PROTOCOL_MAX_FRAME_SIZE];
    const size_t size = expansion_frame_encode(&frame, bytes);
    Bytes out(bytes, bytes + size);
    if(size) out.push_back(expansion_frame_checksum(bytes, size));
    return out;
}

TEST(ExpansionProtocol, FramesEncodeToTheirWireBytesAndDecodeBack) {
    struct Case {
        const char* what;
        ExpansionFrame frame;
        Bytes bytes;
    };
    const Case cases[] = {
        {"heartbeat", make(ExpansionFrameTypeHeartbeat), {0x01, 0x01}},
        {"status none", status(ExpansionFrameErrorNone), {0x02, 0x00, 0x02}},
        {"status unknown", status(ExpansionFrameErrorUnknown), {0x02, 0x01, 0x03}},
        {"status baud rate", status(ExpansionFrameErrorBaudRate), {0x02, 0x02, 0x00}},
        {"baud 9600", baud_rate(9600), {0x03, 0x80, 0x25, 0x00, 0x00, 0xA6}},
        {"baud 115200", baud_rate(115200), {0x03, 0x00, 0xC2, 0x01, 0x00, 0xC0}},
        {"baud 230400", baud_rate(230400), {0x03, 0x00, 0x84, 0x03, 0x00, 0x84}},
        {"baud 921600", baud_rate(921600), {0x03, 0x00, 0x10, 0x0E, 0x00, 0x1D}},
        {"start rpc", control(ExpansionFrameControlCommandStartRpc), {0x04, 0x00, 0x04}},
        {"stop rpc", control(ExpansionFrameControlCommandStopRpc), {0x04, 0x01, 0x05}},
        {"otg on", control(ExpansionFrameControlCommandEnableOtg), {0x04, 0x02, 0x06}},
        {"otg off", control(ExpansionFrameControlCommandDisableOtg), {0x04, 0x03, 0x07}},
        {"data", data_frame({0x0A, 0x0B, 0x0C}), {0x05, 0x03, 0x0A, 0x0B, 0x0C, 0x0B}},
        {"empty data", data_frame({}), {0x05, 0x00, 0x05}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wire(c.frame), c.bytes);
        ExpansionFrame decoded;
        ASSERT_TRUE(expansion_frame_decode(c.bytes.data(), c.bytes.size() - 1, &decoded));
        EXPECT_EQ(wire(decoded), c.bytes);
    }
}

TEST(ExpansionProtocol, AFullDataFrameRoundTrips) {
    Bytes payload(EXPANSION_PROTOCOL_MAX_DATA_SIZE);
    for(size_t i = 0; i < payload.size(); i++) payload[i] = uint8_t(0xFF - i);
    const Bytes bytes = wire(data_frame(payload));
    ASSERT_EQ(bytes.size(), 2 + payload.size() + 1);
    ExpansionFrame decoded;
    ASSERT_TRUE(expansion_frame_decode(bytes.data(), bytes.size() - 1, &decoded));
    EXPECT_EQ(Bytes(decoded.content.data.bytes, decoded.content.data.bytes + decoded.content.data.size), payload);
}

TEST(ExpansionProtocol, BytesThatAreNoWholeFrameAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes; // without the checksum
    };
    const Case cases[] = {
        {"nothing", {}},
        {"type 0", {0x00}},
        {"reserved type 6", {0x06}},
        {"type 7", {0x07}},
        {"type 255", {0xFF}},
        {"status without its error", {0x02}},
        {"baud rate cut short", {0x03, 0x00, 0xC2, 0x01}},
        {"heartbeat with a tail", {0x01, 0x00}},
        {"data of 65", {0x05, 65}},
        {"data shorter than its size", {0x05, 0x03, 0x0A}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpansionFrame decoded;
        EXPECT_FALSE(expansion_frame_decode(c.bytes.data(), c.bytes.size(), &decoded));
    }
    for(const uint8_t type : {uint8_t(0), uint8_t(6), uint8_t(7), uint8_t(0x80)}) {
        EXPECT_EQ(expansion_frame_fixed_content_size(type), -1) << int(type);
    }
    ExpansionFrame oversized = data_frame({});
    oversized.content.data.size = EXPANSION_PROTOCOL_MAX_DATA_SIZE + 1;
    EXPECT_EQ(wire(oversized), Bytes{}) << "no Data frame above 64 bytes goes out";
    EXPECT_EQ(wire(make(ExpansionFrameTypeReserved)), Bytes{});
}

} // namespace
