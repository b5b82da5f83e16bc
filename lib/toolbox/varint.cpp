// Varint and zigzag coding.
#include "varint.h"

namespace {

// Stores 32-bit integers in groups of seven bits, with the high bit of a byte saying that another
// follows. Signed values pass through zigzag first, which maps 0, -1, 1, -2 to 0, 1, 2, 3 so that
// small negatives stay short too.
uint32_t zigzag_encode(int32_t value) {
    return value >= 0 ? uint32_t(value) << 1 : ((~uint32_t(value)) << 1) | 1;
}

int32_t zigzag_decode(uint32_t value) {
    return (value & 1) ? int32_t(~(value >> 1)) : int32_t(value >> 1);
}

} // namespace

// For example, 300 becomes 0xAC 0x02.
size_t varint_uint32_pack(uint32_t value, uint8_t* output) {
    size_t count = 0;
    while(value >= 0x80) {
        output[count++] = uint8_t(value | 0x80);
        value >>= 7;
    }
    output[count++] = uint8_t(value);
    return count;
}

// Empty input stores 0 and returns 0.
size_t varint_uint32_unpack(uint32_t* value, const uint8_t* input, size_t input_size) {
    uint32_t result = 0;
    size_t count = 0;
    while(count < input_size) {
        const uint8_t byte = input[count];
        const unsigned shift = 7 * unsigned(count);
        // Shifting a 32-bit value by 32 or more is undefined, so bytes after the fifth are
        // consumed without being used.
        if(shift < 32) result |= uint32_t(byte & 0x7F) << shift;
        count++;
        if(!(byte & 0x80)) break;
    }
    *value = result;
    return count;
}

size_t varint_uint32_length(uint32_t value) {
    size_t count = 1;
    for(; value >= 0x80; value >>= 7) count++;
    return count;
}

size_t varint_int32_pack(int32_t value, uint8_t* output) {
    return varint_uint32_pack(zigzag_encode(value), output);
}

size_t varint_int32_unpack(int32_t* value, const uint8_t* input, size_t input_size) {
    uint32_t raw;
    const size_t count = varint_uint32_unpack(&raw, input, input_size);
    *value = zigzag_decode(raw);
    return count;
}

size_t varint_int32_length(int32_t value) {
    return varint_uint32_length(zigzag_encode(value));
}
