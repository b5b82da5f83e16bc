// Streams: byte sequences with a position that can be read, written, searched and edited in place.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zarn/core/zarn_string.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the inserted text into the stream it is given; true on success.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

// The context of every insert and replace operation.
typedef struct {
    const uint8_t* data;
    size_t size;
} StreamWriteData;

// Frees the stream and everything it owns.
void stream_free(Stream* stream);
// Empties the stream: position 0, size 0.
void stream_clean(Stream* stream);
bool stream_eof(Stream* stream);
// A target before the start or past the end leaves the position there and fails.
ZARN_WARN_UNUSED bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
// Writes at the position, overwriting and extending; returns the bytes written.
ZARN_WARN_UNUSED size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
ZARN_WARN_UNUSED size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Deletes up to `delete_size` bytes at the position and lets `write_callback` (may be NULL) insert
// text there; the position ends after the inserted text.
ZARN_WARN_UNUSED bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);
ZARN_WARN_UNUSED bool stream_rewind(Stream* stream);

ZARN_WARN_UNUSED size_t stream_write_char(Stream* stream, char c);
ZARN_WARN_UNUSED size_t stream_write_string(Stream* stream, ZarnString* string);
ZARN_WARN_UNUSED size_t stream_write_cstring(Stream* stream, const char* string);
ZARN_WARN_UNUSED size_t stream_write_format(Stream* stream, const char* format, ...) __attribute__((__format__(__printf__, 2, 3)));
ZARN_WARN_UNUSED size_t stream_write_vaformat(Stream* stream, const char* format, va_list args);

// Inserting at the position shifts the rest right.
ZARN_WARN_UNUSED bool stream_insert(Stream* stream, const uint8_t* data, size_t size);
ZARN_WARN_UNUSED bool stream_insert_char(Stream* stream, char c);
ZARN_WARN_UNUSED bool stream_insert_string(Stream* stream, ZarnString* string);
ZARN_WARN_UNUSED bool stream_insert_cstring(Stream* stream, const char* string);
ZARN_WARN_UNUSED bool stream_insert_format(Stream* stream, const char* format, ...) __attribute__((__format__(__printf__, 2, 3)));
ZARN_WARN_UNUSED bool stream_insert_vaformat(Stream* stream, const char* format, va_list args);

ZARN_WARN_UNUSED bool stream_delete_and_insert_char(Stream* stream, size_t delete_size, char c);
ZARN_WARN_UNUSED bool stream_delete_and_insert_string(Stream* stream, size_t delete_size, ZarnString* string);
ZARN_WARN_UNUSED bool stream_delete_and_insert_cstring(Stream* stream, size_t delete_size, const char* string);
ZARN_WARN_UNUSED bool stream_delete_and_insert_format(Stream* stream, size_t delete_size, const char* format, ...)
    __attribute__((__format__(__printf__, 3, 4)));
ZARN_WARN_UNUSED bool stream_delete_and_insert_vaformat(Stream* stream, size_t delete_size, const char* format, va_list args);
ZARN_WARN_UNUSED bool stream_delete(Stream* stream, size_t size);

// The callback that writes a StreamWriteData; true only when the whole block was written.
ZARN_WARN_UNUSED bool stream_write_struct(Stream* stream, const void* context);

// The next line without CR, with its LF; false when nothing was read.
bool stream_read_line(Stream* stream, ZarnString* str_result);
// Places the stream on the next (or previous) `c`, never on the byte it starts on; false and the
// position kept when there is none.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);

// Copies up to `size` bytes from the position of `from` to the position of `to`.
ZARN_WARN_UNUSED size_t stream_copy(Stream* from, Stream* to, size_t size);
// Rewinds both and copies the whole of `from`.
ZARN_WARN_UNUSED size_t stream_copy_full(Stream* from, Stream* to);
// Copies what lies after the position into `right` and what lies before it into `left`.
ZARN_WARN_UNUSED bool stream_split(Stream* stream, Stream* left, Stream* right);

// Prints the stream's size, position and content on the console.
void stream_dump_data(Stream* stream);

#ifdef __cplusplus
}
#endif
