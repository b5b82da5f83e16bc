// Command-argument parsing: words, quoted words, integers, floats, hex bytes and durations, each
// consumed from the front of the argument string.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zarn/core/zarn_string.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes up to the first space, or the whole length when there is none.
size_t args_get_first_word_length(ZarnString* args);

size_t args_length(ZarnString* args);

// Moves the first word into `word` (false when it is empty) and trims spaces, LF, CR and TAB off
// what remains.
ZARN_WARN_UNUSED bool args_read_string_and_trim(ZarnString* args, ZarnString* word);

// As args_read_string_and_trim, but a word starting with '"' runs to the next '"' (false when there
// is none) and loses both quotes.
ZARN_WARN_UNUSED bool args_read_probably_quoted_string_and_trim(ZarnString* args, ZarnString* word);

// The arguments must start with a decimal int32; the whole first word is then removed.
ZARN_WARN_UNUSED bool args_read_int_and_trim(ZarnString* args, int* value);

ZARN_WARN_UNUSED bool args_read_float_and_trim(ZarnString* args, float* value);

// The first word must be exactly 2 x `count` hex digits (either case). Nothing is removed.
ZARN_WARN_UNUSED bool args_read_hex_bytes(ZarnString* args, uint8_t* bytes, size_t count);

ZARN_WARN_UNUSED bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte);

// A non-negative decimal number (fractions allowed) with an optional unit "ms", "s", "m" or "h"
// (any case); no unit means `default_unit`, or "ms" when that is NULL. Rounded to whole ms.
ZARN_WARN_UNUSED bool args_read_duration(ZarnString* args, uint32_t* duration_in_ms, const char* default_unit);

#ifdef __cplusplus
}
#endif
