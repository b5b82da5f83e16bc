// Expansion module wire format: frame sizes, the XOR checksum, encoding and decoding.
#include "expansion_protocol.h"

#include <cstring>

int expansion_frame_fixed_content_size(uint8_t type) {
    switch(type) {
    case ExpansionFrameTypeHeartbeat:
        return 0;
    case ExpansionFrameTypeStatus:
    case ExpansionFrameTypeControl:
        return 1;
    case ExpansionFrameTypeBaudRate:
        return 4;
    case ExpansionFrameTypeData:
        return 1; // the size byte; the data follow
    default:
        return -1;
    }
}

uint8_t expansion_frame_checksum(const uint8_t* bytes, size_t size) {
    uint8_t checksum = 0;
    for(size_t i = 0; i < size; i++) checksum ^= bytes[i];
    return checksum;
}

size_t expansion_frame_encode(const ExpansionFrame* frame, uint8_t* out) {
    out[0] = frame->type;
    switch(frame->type) {
    case ExpansionFrameTypeHeartbeat:
        return 1;
    case ExpansionFrameTypeStatus:
        out[1] = frame->content.error;
        return 2;
    case ExpansionFrameTypeControl:
        out[1] = frame->content.command;
        return 2;
    case ExpansionFrameTypeBaudRate:
        for(unsigned i = 0; i < 4; i++) out[1 + i] = uint8_t(frame->content.baud >> (8 * i));
        return 5;
    case ExpansionFrameTypeData:
        if(frame->content.data.size > EXPANSION_PROTOCOL_MAX_DATA_SIZE) return 0;
        out[1] = frame->content.data.size;
        memcpy(out + 2, frame->content.data.bytes, frame->content.data.size);
        return 2 + size_t(frame->content.data.size);
    default:
        return 0;
    }
}

bool expansion_frame_decode(const uint8_t* bytes, size_t size, ExpansionFrame* frame) {
    if(size < 1) return false;
    const int fixed = expansion_frame_fixed_content_size(bytes[0]);
    if(fixed < 0 || size < 1 + size_t(fixed)) return false;
    memset(frame, 0, sizeof(*frame));
    frame->type = bytes[0];
    switch(frame->type) {
    case ExpansionFrameTypeStatus:
        frame->content.error = bytes[1];
        return size == 2;
    case ExpansionFrameTypeControl:
        frame->content.command = bytes[1];
        return size == 2;
    case ExpansionFrameTypeBaudRate:
        for(unsigned i = 0; i < 4; i++) frame->content.baud |= uint32_t(bytes[1 + i]) << (8 * i);
        return size == 5;
    case ExpansionFrameTypeData:
        if(bytes[1] > EXPANSION_PROTOCOL_MAX_DATA_SIZE || size != 2 + size_t(bytes[1])) return false;
        frame->content.data.size = bytes[1];
        memcpy(frame->content.data.bytes, bytes + 2, bytes[1]);
        return true;
    default:
        return size == 1;
    }
}
