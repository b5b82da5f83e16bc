// Key-value lines ("key: value") read, written and edited on any stream.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KorvexStreamValueIgnore = 0,
    KorvexStreamValueStr = 1,
    KorvexStreamValueHex = 2,
    KorvexStreamValueFloat = 3,
    KorvexStreamValueInt32 = 4,
    KorvexStreamValueUint32 = 5,
    KorvexStreamValueHexUint64 = 6,
    KorvexStreamValueBool = 7,
} KorvexStreamValue;

// One line to write: a NUL-terminated string for Str (data_size is then 1), otherwise an array of
// data_size elements: uint8_t (Hex), float, int32_t, uint32_t, uint64_t (HexUint64) or bool.
typedef struct {
    const char* key;
    KorvexStreamValue type;
    const void* data;
    size_t data_size;
} KorvexStreamWriteData;

// Writes the line at the position. Ignore writes nothing. A key that is empty, starts with '#' or
// holds ':', CR or LF, and a string holding CR or LF, cannot be written as one line: false.
bool korvex_format_stream_write_value_line(Stream* stream, const KorvexStreamWriteData* write_data);
// Finds `key` from the position on (in strict mode it must be the next key) and reads its values:
// a ZarnString for Str, otherwise `data_size` elements of the type's array.
bool korvex_format_stream_read_value_line(
    Stream* stream,
    const char* key,
    KorvexStreamValue type,
    void* data,
    size_t data_size,
    bool strict_mode);
// The number of values on the line of `key`; the position is kept.
bool korvex_format_stream_get_value_count(Stream* stream, const char* key, uint32_t* count, bool strict_mode);
// Replaces the whole line of the key (the first from the start) with the line described by
// `write_data`, or removes it when its type is Ignore.
bool korvex_format_stream_delete_key_and_write(Stream* stream, const KorvexStreamWriteData* write_data, bool strict_mode);
// "# " + text + LF.
bool korvex_format_stream_write_comment_cstr(Stream* stream, const char* data);

#ifdef __cplusplus
}
#endif
