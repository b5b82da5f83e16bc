// Hex digits to and from bytes.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0-9, A-F or a-f to its value; false for any other character.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
bool hex_char_to_uint8(char hi, char low, uint8_t* value);
// Pairs of digits until the text ends; false at the first invalid pair.
bool hex_chars_to_uint8(const char* value_str, uint8_t* value);
// Sixteen digits, the first pair the most significant byte.
bool hex_chars_to_uint64(const char* value_str, uint64_t* value);
// `length` upper-case digits of `src`, high nibble of each byte first, and a terminator.
void uint8_to_hex_chars(const uint8_t* src, uint8_t* target, int length);

#ifdef __cplusplus
}
#endif
