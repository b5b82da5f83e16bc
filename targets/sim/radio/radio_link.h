// The air between the co-processor and one host central: frames on the UNIX socket DIR/ble.sock
// (README.md beside this file has the frame layout).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class RadioModel;

// Frame types, central to device.
enum LinkFrame : uint8_t {
    LinkScan = 0x01,
    LinkConnect = 0x02,
    LinkDisconnect = 0x03,
    LinkPair = 0x04,
    LinkPasskey = 0x05,
    LinkConfirm = 0x06,
    LinkEncrypt = 0x07,
    LinkAtt = 0x08,
    LinkConnParamResponse = 0x09,
    // Device to central.
    LinkAdvertising = 0x81,
    LinkNoAdvertising = 0x82,
    LinkConnected = 0x83,
    LinkSecurityRequest = 0x84,
    LinkPairResult = 0x85,
    LinkDisconnected = 0x86,
    LinkNumeric = 0x87,
    LinkAttFromDevice = 0x88,
    LinkConnParamRequest = 0x89,
};

// Largest payload of a frame.
constexpr size_t kLinkPayloadMax = 1024;

// Listens on `path` and serves one central at a time on its own thread.
void radio_link_start(const std::string& path, RadioModel& model);

} // namespace sim
