// Stream cache: a fixed buffer, the bytes valid in it and a position among them.
#include "stream_cache.h"

#include <algorithm>
#include <cstring>

// Holds one block of bytes between a caller and a stream, keeping position <= data_size <=
// STREAM_CACHE_SIZE throughout. For reading, a fill loads the block and reads consume it from the
// position; for writing, writes collect bytes and a flush sends the whole block. Nothing here
// records which of the two uses is current, so the caller must flush written bytes before a fill
// or drop discards them.
struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
};

StreamCache* stream_cache_alloc(void) {
    return new StreamCache{};
}

void stream_cache_free(StreamCache* cache) {
    delete cache;
}

void stream_cache_drop(StreamCache* cache) {
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    return cache->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    return cache->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    cache->data_size = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->position = 0;
    return cache->data_size;
}

size_t stream_cache_flush(StreamCache* cache, Stream* stream) {
    return stream_write(stream, cache->data, cache->data_size);
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    const size_t count = std::min(size, cache->data_size - cache->position);
    memcpy(data, cache->data + cache->position, count);
    cache->position += count;
    return count;
}

// Data_size grows only when the write passes the old end, so overwriting earlier bytes keeps those
// after them.
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    const size_t count = std::min(size, STREAM_CACHE_SIZE - cache->position);
    memcpy(cache->data + cache->position, data, count);
    cache->position += count;
    cache->data_size = std::max(cache->data_size, cache->position);
    return count;
}

// Clamps the move to the content: with position 10 of 100 bytes, -30 moves by -10 and 200 moves by
// 90.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    const auto moved = int32_t(std::clamp<int64_t>(offset, -int64_t(cache->position),
        int64_t(cache->data_size) - int64_t(cache->position)));
    cache->position = size_t(int64_t(cache->position) + moved);
    return moved;
}
