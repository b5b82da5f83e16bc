// Base-128 integers, least significant group first; the signed forms use zigzag coding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes `value` (at most 5 bytes) and returns the byte count.
size_t varint_uint32_pack(uint32_t value, uint8_t* output);
// Reads up to `size` bytes until one without the high bit; bits past 32 are dropped. Returns the
// bytes consumed.
size_t varint_uint32_unpack(uint32_t* value, const uint8_t* input, size_t input_size);
size_t varint_uint32_length(uint32_t value);

size_t varint_int32_pack(int32_t value, uint8_t* output);
size_t varint_int32_unpack(int32_t* value, const uint8_t* input, size_t input_size);
size_t varint_int32_length(int32_t value);

#ifdef __cplusplus
}
#endif
