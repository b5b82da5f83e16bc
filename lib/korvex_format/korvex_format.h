// Key-value data files: typed "key: value" lines on a string, file or buffered file stream.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "korvex_format_stream.h"
#include "lib/toolbox/stream/stream.h"
#include "zarn/core/zarn_string.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorvexFormat KorvexFormat;

typedef enum {
    KorvexFormatOffsetFromCurrent = 0,
    KorvexFormatOffsetFromStart = 1,
    KorvexFormatOffsetFromEnd = 2,
} KorvexFormatOffset;

KorvexFormat* korvex_format_string_alloc(void);
KorvexFormat* korvex_format_file_alloc(Storage* storage);
KorvexFormat* korvex_format_buffered_file_alloc(Storage* storage);
// Frees the format and its stream.
void korvex_format_free(KorvexFormat* korvex_format);
Stream* korvex_format_get_raw_stream(KorvexFormat* korvex_format);

// Files are opened for reading and writing.
ZARN_WARN_UNUSED bool korvex_format_file_open_existing(KorvexFormat* korvex_format, const char* path);
// Positions at the end, after an LF added when the file does not end with one.
ZARN_WARN_UNUSED bool korvex_format_file_open_append(KorvexFormat* korvex_format, const char* path);
// Creates the file, replacing any that exists.
ZARN_WARN_UNUSED bool korvex_format_file_open_always(KorvexFormat* korvex_format, const char* path);
// Creates the file, failing when it exists.
ZARN_WARN_UNUSED bool korvex_format_file_open_new(KorvexFormat* korvex_format, const char* path);
ZARN_WARN_UNUSED bool korvex_format_file_close(KorvexFormat* korvex_format);
ZARN_WARN_UNUSED bool korvex_format_buffered_file_open_existing(KorvexFormat* korvex_format, const char* path);
ZARN_WARN_UNUSED bool korvex_format_buffered_file_open_always(KorvexFormat* korvex_format, const char* path);
ZARN_WARN_UNUSED bool korvex_format_buffered_file_close(KorvexFormat* korvex_format);

// In strict mode a wanted key must be the next key line; otherwise lines in between are skipped.
void korvex_format_set_strict_mode(KorvexFormat* korvex_format, bool strict_mode);
ZARN_WARN_UNUSED bool korvex_format_rewind(KorvexFormat* korvex_format);
ZARN_WARN_UNUSED bool korvex_format_seek_to_end(KorvexFormat* korvex_format);
size_t korvex_format_tell(KorvexFormat* korvex_format);
ZARN_WARN_UNUSED bool korvex_format_seek(KorvexFormat* korvex_format, int32_t offset, KorvexFormatOffset offset_type);
// Looks anywhere in the file; the position is kept.
bool korvex_format_key_exist(KorvexFormat* korvex_format, const char* key);

// Readers look for the key from the current position on.
ZARN_WARN_UNUSED bool korvex_format_read_header(KorvexFormat* korvex_format, ZarnString* filetype, uint32_t* version);
// An empty value reads as a failure.
ZARN_WARN_UNUSED bool korvex_format_read_string(KorvexFormat* korvex_format, const char* key, ZarnString* data);
ZARN_WARN_UNUSED bool korvex_format_read_hex(KorvexFormat* korvex_format, const char* key, uint8_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_read_hex_uint64(KorvexFormat* korvex_format, const char* key, uint64_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_read_uint32(KorvexFormat* korvex_format, const char* key, uint32_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_read_int32(KorvexFormat* korvex_format, const char* key, int32_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_read_float(KorvexFormat* korvex_format, const char* key, float* data, const uint16_t data_size);
// "true" in any case is true; any other token is false.
ZARN_WARN_UNUSED bool korvex_format_read_bool(KorvexFormat* korvex_format, const char* key, bool* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_get_value_count(KorvexFormat* korvex_format, const char* key, uint32_t* count);

// Writers write at the current position.
ZARN_WARN_UNUSED bool korvex_format_write_header(KorvexFormat* korvex_format, ZarnString* filetype, const uint32_t version);
ZARN_WARN_UNUSED bool korvex_format_write_header_cstr(KorvexFormat* korvex_format, const char* filetype, const uint32_t version);
ZARN_WARN_UNUSED bool korvex_format_write_string(KorvexFormat* korvex_format, const char* key, ZarnString* data);
ZARN_WARN_UNUSED bool korvex_format_write_string_cstr(KorvexFormat* korvex_format, const char* key, const char* data);
ZARN_WARN_UNUSED bool korvex_format_write_hex(KorvexFormat* korvex_format, const char* key, const uint8_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_write_hex_uint64(KorvexFormat* korvex_format, const char* key, const uint64_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_write_uint32(KorvexFormat* korvex_format, const char* key, const uint32_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_write_int32(KorvexFormat* korvex_format, const char* key, const int32_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_write_float(KorvexFormat* korvex_format, const char* key, const float* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_write_bool(KorvexFormat* korvex_format, const char* key, const bool* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_write_comment(KorvexFormat* korvex_format, ZarnString* data);
ZARN_WARN_UNUSED bool korvex_format_write_comment_cstr(KorvexFormat* korvex_format, const char* data);
ZARN_WARN_UNUSED bool korvex_format_write_empty_line(KorvexFormat* korvex_format);

// Editing replaces (or removes) the whole line of a key, which keeps its place in the file.
ZARN_WARN_UNUSED bool korvex_format_delete_key(KorvexFormat* korvex_format, const char* key);
ZARN_WARN_UNUSED bool korvex_format_update_string(KorvexFormat* korvex_format, const char* key, ZarnString* data);
ZARN_WARN_UNUSED bool korvex_format_update_string_cstr(KorvexFormat* korvex_format, const char* key, const char* data);
ZARN_WARN_UNUSED bool korvex_format_update_uint32(KorvexFormat* korvex_format, const char* key, const uint32_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_update_int32(KorvexFormat* korvex_format, const char* key, const int32_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_update_bool(KorvexFormat* korvex_format, const char* key, const bool* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_update_float(KorvexFormat* korvex_format, const char* key, const float* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_update_hex(KorvexFormat* korvex_format, const char* key, const uint8_t* data, const uint16_t data_size);

// Update when the key exists anywhere in the file, else append the line at the end.
ZARN_WARN_UNUSED bool korvex_format_insert_or_update_string(KorvexFormat* korvex_format, const char* key, ZarnString* data);
ZARN_WARN_UNUSED bool korvex_format_insert_or_update_string_cstr(KorvexFormat* korvex_format, const char* key, const char* data);
ZARN_WARN_UNUSED bool korvex_format_insert_or_update_uint32(KorvexFormat* korvex_format, const char* key, const uint32_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_insert_or_update_int32(KorvexFormat* korvex_format, const char* key, const int32_t* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_insert_or_update_bool(KorvexFormat* korvex_format, const char* key, const bool* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_insert_or_update_float(KorvexFormat* korvex_format, const char* key, const float* data, const uint16_t data_size);
ZARN_WARN_UNUSED bool korvex_format_insert_or_update_hex(KorvexFormat* korvex_format, const char* key, const uint8_t* data, const uint16_t data_size);

#ifdef __cplusplus
}
#endif
