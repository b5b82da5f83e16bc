// Strict text-to-integer conversion: base prefixes, range checks and a reported end position.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// Leading whitespace is skipped, then one optional sign; base 0 infers 16 ("0x"), 2 ("0b"), 8 ("0")
// or 10. Parsing stops at the first character that is not a digit of the base; `end` (may be NULL)
// receives its position. `out` is written only on success.
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base);
StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base);
StrintParseError strint_to_int16(const char* str, char** end, int16_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
