// Byte stream buffers with a trigger level, for one writer and one reader at a time.
#pragma once

#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnStreamBuffer ZarnStreamBuffer;

ZarnStreamBuffer* zarn_stream_buffer_alloc(size_t size, size_t trigger_level);

void zarn_stream_buffer_free(ZarnStreamBuffer* stream_buffer);

// False (and the level unchanged) when trigger_level exceeds the buffer size.
ZARN_WARN_UNUSED bool zarn_stream_set_trigger_level(ZarnStreamBuffer* stream_buffer, size_t trigger_level);

size_t zarn_stream_get_trigger_level(ZarnStreamBuffer* stream_buffer);

// Bytes written; interrupt-safe (the timeout is ignored in an interrupt).
ZARN_WARN_UNUSED size_t zarn_stream_buffer_send(ZarnStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);

// Bytes read; interrupt-safe. Waits for the trigger level only while the buffer is empty.
ZARN_WARN_UNUSED size_t zarn_stream_buffer_receive(ZarnStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);

size_t zarn_stream_buffer_bytes_available(ZarnStreamBuffer* stream_buffer);

size_t zarn_stream_buffer_spaces_available(ZarnStreamBuffer* stream_buffer);

bool zarn_stream_buffer_is_full(ZarnStreamBuffer* stream_buffer);

bool zarn_stream_buffer_is_empty(ZarnStreamBuffer* stream_buffer);

// Empties the buffer: Ok, or Error while a task is blocked on it.
ZARN_WARN_UNUSED ZarnStatus zarn_stream_buffer_reset(ZarnStreamBuffer* stream_buffer);

#ifdef __cplusplus
}
#endif
