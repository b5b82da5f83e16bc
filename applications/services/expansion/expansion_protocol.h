// Expansion module wire format, both directions: a type byte, its content, then one checksum byte,
// the XOR of all the frame's bytes. Multi-byte numbers are little-endian.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXPANSION_PROTOCOL_MAX_DATA_SIZE 64
// The longest frame without its checksum: a full Data frame.
#define EXPANSION_PROTOCOL_MAX_FRAME_SIZE (2 + EXPANSION_PROTOCOL_MAX_DATA_SIZE)

typedef enum {
    ExpansionFrameTypeHeartbeat = 1,
    ExpansionFrameTypeStatus = 2,
    ExpansionFrameTypeBaudRate = 3,
    ExpansionFrameTypeControl = 4,
    ExpansionFrameTypeData = 5,
    ExpansionFrameTypeReserved = 6,
} ExpansionFrameType;

typedef enum {
    ExpansionFrameErrorNone = 0,
    ExpansionFrameErrorUnknown = 1,
    ExpansionFrameErrorBaudRate = 2,
} ExpansionFrameError;

typedef enum {
    ExpansionFrameControlCommandStartRpc = 0,
    ExpansionFrameControlCommandStopRpc = 1,
    ExpansionFrameControlCommandEnableOtg = 2,
    ExpansionFrameControlCommandDisableOtg = 3,
} ExpansionFrameControlCommand;

typedef struct {
    uint8_t type; // ExpansionFrameType
    union {
        uint8_t error; // Status: ExpansionFrameError
        uint32_t baud; // BaudRate
        uint8_t command; // Control: ExpansionFrameControlCommand
        struct {
            uint8_t size;
            uint8_t bytes[EXPANSION_PROTOCOL_MAX_DATA_SIZE];
        } data;
    } content;
} ExpansionFrame;

// Bytes that follow the type byte before the checksum, for the types with a fixed content (all but
// Data, whose size byte comes first); -1 for a type that is not valid.
int expansion_frame_fixed_content_size(uint8_t type);

uint8_t expansion_frame_checksum(const uint8_t* bytes, size_t size);

// The frame's bytes without the checksum into `out` (EXPANSION_PROTOCOL_MAX_FRAME_SIZE bytes);
// 0 for an invalid type or a Data size above the limit.
size_t expansion_frame_encode(const ExpansionFrame* frame, uint8_t* out);

// The frame held in `bytes` (without its checksum) as expansion_frame_encode writes it; false when
// the bytes are no whole frame.
bool expansion_frame_decode(const uint8_t* bytes, size_t size, ExpansionFrame* frame);

#ifdef __cplusplus
}
#endif
