// The one-kilobyte cache of a buffered file stream: bytes read ahead, or bytes not yet written.
#pragma once

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024U

typedef struct StreamCache StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
// Empties the cache.
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
size_t stream_cache_size(StreamCache* cache);
size_t stream_cache_pos(StreamCache* cache);
// Replaces the content with up to STREAM_CACHE_SIZE bytes read from `stream`; the bytes read.
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
// Writes the whole content to `stream`; the bytes written. The content stays.
size_t stream_cache_flush(StreamCache* cache, Stream* stream);
// Copies out from the position; the bytes copied.
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
// Copies in at the position, up to the end of the cache; the bytes taken.
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
// Moves the position by `offset` within the content; the amount actually moved.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);

#ifdef __cplusplus
}
#endif
