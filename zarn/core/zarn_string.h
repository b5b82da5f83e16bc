// Growable zero-terminated byte string with short-string storage, formatting, search and UTF-8 helpers.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of searches that find nothing and the error result of zarn_string_utf8_length.
#define ZARN_STRING_FAILURE ((size_t)-1)

typedef struct ZarnString ZarnString;

typedef enum {
    ZarnStringUTF8StateStarting = 0,
    ZarnStringUTF8StateDecoding1 = 1,
    ZarnStringUTF8StateDecoding2 = 2,
    ZarnStringUTF8StateDecoding3 = 3,
    ZarnStringUTF8StateError = 4,
} ZarnStringUTF8State;

typedef uint32_t ZarnStringUnicodeValue;

// Allocation and ownership

ZarnString* zarn_string_alloc(void);
ZarnString* zarn_string_alloc_set(const ZarnString* source);
ZarnString* zarn_string_alloc_set_str(const char cstr_source[]);
ZarnString* zarn_string_alloc_printf(const char format[], ...)
    __attribute__((__format__(__printf__, 1, 2)));
ZarnString* zarn_string_alloc_vprintf(const char format[], va_list args);
// Takes over the content of `source` and frees the `source` object.
ZarnString* zarn_string_alloc_move(ZarnString* source);
void zarn_string_free(ZarnString* string);
// Capacity becomes exactly max(alloc, size + 1) when that exceeds 7; less moves a short text inline.
void zarn_string_reserve(ZarnString* string, size_t alloc);
void zarn_string_reset(ZarnString* string);
void zarn_string_swap(ZarnString* string_1, ZarnString* string_2);
// `destination` takes the content of `source`; the `source` object is freed.
void zarn_string_move(ZarnString* destination, ZarnString* source);

// Access and comparison

size_t zarn_string_size(const ZarnString* string);
bool zarn_string_empty(const ZarnString* string);
const char* zarn_string_get_cstr(const ZarnString* string);
// No bounds check: the caller keeps index < size.
char zarn_string_get_char(const ZarnString* string, size_t index);
void zarn_string_set_char(ZarnString* string, size_t index, const char c);
int zarn_string_cmp(const ZarnString* string_1, const ZarnString* string_2);
int zarn_string_cmp_str(const ZarnString* string_1, const char cstring_2[]);
int zarn_string_cmpi(const ZarnString* string_1, const ZarnString* string_2);
int zarn_string_cmpi_str(const ZarnString* string_1, const char cstring_2[]);
bool zarn_string_equal(const ZarnString* string_1, const ZarnString* string_2);
bool zarn_string_equal_str(const ZarnString* string_1, const char cstring_2[]);
bool zarn_string_start_with(const ZarnString* string, const ZarnString* start);
bool zarn_string_start_with_str(const ZarnString* string, const char start[]);
bool zarn_string_end_with(const ZarnString* string, const ZarnString* end);
bool zarn_string_end_with_str(const ZarnString* string, const char end[]);
bool zarn_string_end_withi(const ZarnString* string, const ZarnString* end);
bool zarn_string_end_withi_str(const ZarnString* string, const char end[]);
uint32_t zarn_string_hash(const ZarnString* string);

// Search: byte offsets from the start, or ZARN_STRING_FAILURE

size_t zarn_string_search(const ZarnString* string, const ZarnString* needle, size_t start);
size_t zarn_string_search_str(const ZarnString* string, const char needle[], size_t start);
size_t zarn_string_search_char(const ZarnString* string, char c, size_t start);
size_t zarn_string_search_rchar(const ZarnString* string, char c, size_t start);

// Modification

void zarn_string_set(ZarnString* string, ZarnString* source);
void zarn_string_set_str(ZarnString* string, const char cstr[]);
void zarn_string_set_strn(ZarnString* string, const char cstr[], size_t n);
// string = bytes offset .. offset + min(length, size(ref) - offset) of ref; string may be ref.
void zarn_string_set_n(ZarnString* string, const ZarnString* ref, size_t offset, size_t length);
void zarn_string_cat(ZarnString* string, const ZarnString* other);
void zarn_string_cat_str(ZarnString* string, const char cstr[]);
void zarn_string_push_back(ZarnString* string, char c);
// Replaces the content; returns the formatted length, or a negative value (then the string is empty).
int zarn_string_printf(ZarnString* string, const char format[], ...)
    __attribute__((__format__(__printf__, 2, 3)));
int zarn_string_vprintf(ZarnString* string, const char format[], va_list args);
int zarn_string_cat_printf(ZarnString* string, const char format[], ...)
    __attribute__((__format__(__printf__, 2, 3)));
int zarn_string_cat_vprintf(ZarnString* string, const char format[], va_list args);
void zarn_string_left(ZarnString* string, size_t index);
void zarn_string_right(ZarnString* string, size_t index);
void zarn_string_mid(ZarnString* string, size_t index, size_t size);
// Removes trailing, then leading bytes found in the zero-terminated set `chars`.
void zarn_string_trim(ZarnString* string, const char chars[]);
// The caller keeps pos + len <= size.
void zarn_string_replace_at(ZarnString* string, size_t pos, size_t len, const char replace[]);
size_t zarn_string_replace(
    ZarnString* string,
    const ZarnString* needle,
    const ZarnString* replace,
    size_t start);
size_t zarn_string_replace_str(ZarnString* string, const char needle[], const char replace[], size_t start);
void zarn_string_replace_all(ZarnString* string, const ZarnString* needle, const ZarnString* replace);
void zarn_string_replace_all_str(ZarnString* string, const char needle[], const char replace[]);

// UTF-8

void zarn_string_utf8_push(ZarnString* string, ZarnStringUnicodeValue unichar);
void zarn_string_utf8_decode(char c, ZarnStringUTF8State* state, ZarnStringUnicodeValue* unichar);
// Number of complete code points, or ZARN_STRING_FAILURE at the first decoding error.
size_t zarn_string_utf8_length(const ZarnString* string);

#ifdef __cplusplus
}
#endif
