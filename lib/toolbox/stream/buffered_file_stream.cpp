// Buffered file stream: one cache that is either a read cache (bytes read ahead; the file stands
// after them) or, while a write is pending, a write cache (bytes to be written at the file
// position, which has not moved yet).
#include "buffered_file_stream.h"

#include <algorithm>

#include "file_stream.h"
#include "stream_cache.h"
#include "stream_kind.h"
#include "zarn/core/check.h"

namespace {

struct BufferedFileStream {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
};

extern const StreamVTable buffered_file_stream_vtable;

BufferedFileStream* buffered(Stream* stream) {
    return reinterpret_cast<BufferedFileStream*>(stream);
}

BufferedFileStream* checked_buffered(Stream* stream) {
    zarn_check(stream);
    zarn_check(stream->vtable == &buffered_file_stream_vtable);
    return buffered(stream);
}

// Writes the write cache back and leaves the file at the logical position. On a failure the file
// is moved back to where the cache starts, so the cache and the file still agree.
bool write_back(BufferedFileStream* self) {
    if(!self->sync_pending) return true;
    const size_t size = stream_cache_size(self->cache);
    const size_t position = stream_cache_pos(self->cache);
    const size_t written = stream_cache_flush(self->cache, self->file_stream);
    if(written != size) {
        // Already failing: put the file back to the cache's start if it can, so a retry rewrites it.
        (void)stream_seek(self->file_stream, -int32_t(written), StreamOffsetFromCurrent);
        return false;
    }
    if(position < size && !stream_seek(self->file_stream, -int32_t(size - position), StreamOffsetFromCurrent)) {
        return false;
    }
    stream_cache_drop(self->cache);
    self->sync_pending = false;
    return true;
}

// Gives the unread part of the read cache back to the file.
bool unread(BufferedFileStream* self) {
    const size_t ahead = stream_cache_size(self->cache) - stream_cache_pos(self->cache);
    if(ahead > 0 && !stream_seek(self->file_stream, -int32_t(ahead), StreamOffsetFromCurrent)) return false;
    stream_cache_drop(self->cache);
    return true;
}

// Leaves the cache empty and the file at the logical position.
bool settle(BufferedFileStream* self) {
    return self->sync_pending ? write_back(self) : unread(self);
}

void buffered_free(Stream* stream) {
    BufferedFileStream* self = buffered(stream);
    write_back(self);
    stream_free(self->file_stream);
    stream_cache_free(self->cache);
    delete self;
}

size_t buffered_tell(Stream* stream) {
    BufferedFileStream* self = buffered(stream);
    const size_t file_position = stream_tell(self->file_stream);
    const size_t cache_position = stream_cache_pos(self->cache);
    return self->sync_pending ? file_position + cache_position :
                                file_position - stream_cache_size(self->cache) + cache_position;
}

size_t buffered_size(Stream* stream) {
    BufferedFileStream* self = buffered(stream);
    const size_t file_size = stream_size(self->file_stream);
    if(!self->sync_pending) return file_size;
    return std::max(file_size, stream_tell(self->file_stream) + stream_cache_size(self->cache));
}

// With a write pending the file's own end says nothing, so the logical position and size decide.
bool buffered_eof(Stream* stream) {
    BufferedFileStream* self = buffered(stream);
    if(self->sync_pending) return buffered_tell(stream) >= buffered_size(stream);
    return stream_eof(self->file_stream) && stream_cache_at_end(self->cache);
}

void buffered_clean(Stream* stream) {
    BufferedFileStream* self = buffered(stream);
    stream_cache_drop(self->cache);
    self->sync_pending = false;
    stream_clean(self->file_stream);
}

bool buffered_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* self = buffered(stream);
    if(offset_type == StreamOffsetFromCurrent) {
        offset -= stream_cache_seek(self->cache, offset);
        if(offset == 0) return true;
    }
    if(!settle(self)) return false;
    return stream_seek(self->file_stream, offset, offset_type);
}

size_t buffered_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* self = buffered(stream);
    if(!self->sync_pending && !unread(self)) return 0;
    size_t total = 0;
    while(total < size) {
        const size_t taken = stream_cache_write(self->cache, data + total, size - total);
        if(taken > 0) self->sync_pending = true;
        total += taken;
        if(total < size && !write_back(self)) break;
    }
    return total;
}

size_t buffered_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* self = buffered(stream);
    size_t total = 0;
    for(;;) {
        total += stream_cache_read(self->cache, data + total, size - total);
        if(total == size) break;
        if(!write_back(self)) break;
        if(stream_cache_fill(self->cache, self->file_stream) == 0) break;
    }
    return total;
}

bool buffered_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
    const void* context) {
    BufferedFileStream* self = buffered(stream);
    return settle(self) && stream_delete_and_insert(self->file_stream, delete_size, write_callback, context);
}

const StreamVTable buffered_file_stream_vtable = {
    buffered_free,
    buffered_eof,
    buffered_clean,
    buffered_seek,
    buffered_tell,
    buffered_size,
    buffered_write,
    buffered_read,
    buffered_delete_and_insert,
};

} // namespace

Stream* buffered_file_stream_alloc(Storage* storage) {
    return &(new BufferedFileStream{
                 {&buffered_file_stream_vtable}, file_stream_alloc(storage), stream_cache_alloc(), false})
                ->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BufferedFileStream* self = checked_buffered(stream);
    stream_cache_drop(self->cache);
    self->sync_pending = false;
    return file_stream_open(self->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* self = checked_buffered(stream);
    return settle(self) && file_stream_close(self->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    return write_back(checked_buffered(stream));
}

FS_Error buffered_file_stream_get_error(Stream* stream) {
    return file_stream_get_error(checked_buffered(stream)->file_stream);
}
