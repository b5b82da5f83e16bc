// File stream: a storage file; in-place edits go through a scratch file on the card.
#include "file_stream.h"

#include <algorithm>

#include "stream_kind.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"

namespace {

constexpr char TAG[] = "FileStream";
constexpr uint8_t kScratchNameLength = 255;

// `stream_base` must stay the first member: file_stream() casts a Stream pointer straight to this
// type, which works only while both share one address. `storage` is borrowed and must outlive the
// stream; `file` is owned and freed with it.
struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

// Declared ahead because checked_file_stream compares against the table's address, while the table
// itself needs the functions defined in between.
extern const StreamVTable file_stream_vtable;

FileStream* file_stream(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

// The table's address serves as the type tag, so passing another kind of stream to the file-only
// functions stops here instead of misreading its memory.
FileStream* checked_file_stream(Stream* stream) {
    zarn_check(stream);
    zarn_check(stream->vtable == &file_stream_vtable);
    return file_stream(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* self = file_stream(stream);
    storage_file_free(self->file);
    delete self;
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream(stream)->file);
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream(stream)->file;
    // Cleaning answers nothing: a failure stays readable as the file's error. A failed seek must
    // not truncate at wherever the position was.
    if(storage_file_seek(file, 0, true)) (void)storage_file_truncate(file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream(stream)->file;
    const auto size = int64_t(storage_file_size(file));
    int64_t target = offset;
    if(offset_type == StreamOffsetFromCurrent) target += int64_t(storage_file_tell(file));
    if(offset_type == StreamOffsetFromEnd) target += size;
    // Out of range: as near as the file allows, and false whether or not that seek worked.
    if(target < 0) {
        (void)storage_file_seek(file, 0, true);
        return false;
    }
    if(target > size) {
        (void)storage_file_seek(file, uint32_t(size), true);
        return false;
    }
    return storage_file_seek(file, uint32_t(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return size_t(storage_file_tell(file_stream(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return size_t(storage_file_size(file_stream(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream(stream)->file, data, size);
}

// The file is rebuilt in a scratch file (head, inserted text, tail) and copied back over itself.
// The scratch file goes away afterwards, except when copying back failed part-way: then it holds
// the only complete copy of the data, so it stays and its name is logged.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
    const void* context) {
    FileStream* self = file_stream(stream);
    ZarnString* scratch_name = zarn_string_alloc();
    storage_get_next_filename(self->storage, STORAGE_EXT_PATH_PREFIX, ".scratch", ".pad", scratch_name, kScratchNameLength);
    ZarnString* scratch_path = zarn_string_alloc_printf(EXT_PATH("%s.pad"), zarn_string_get_cstr(scratch_name));
    zarn_string_free(scratch_name);

    Stream* scratch = file_stream_alloc(self->storage);
    bool result = false;
    bool copying_back = false;
    do {
        if(!file_stream_open(scratch, zarn_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) break;
        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        if(!stream_rewind(stream) || stream_copy(stream, scratch, position) != position) break;
        if(write_callback && !write_callback(scratch, context)) break;
        const size_t end_of_insert = stream_tell(scratch);
        const size_t deleted = std::min(delete_size, size - position);
        const size_t tail = size - position - deleted;
        if(!stream_seek(stream, int32_t(deleted), StreamOffsetFromCurrent)) break;
        if(stream_copy(stream, scratch, tail) != tail) break;
        if(!stream_rewind(scratch) || !stream_rewind(stream)) break;

        copying_back = true;
        const size_t total = stream_size(scratch);
        if(stream_copy(scratch, stream, total) != total) break;
        if(!storage_file_truncate(self->file)) break;
        result = stream_seek(stream, int32_t(end_of_insert), StreamOffsetFromStart);
    } while(false);
    stream_free(scratch);

    if(result || !copying_back) {
        // A scratch file left behind costs only space: the next insert takes the next free name.
        if(storage_common_remove(self->storage, zarn_string_get_cstr(scratch_path)) != FSE_OK) {
            ZARN_LOG_W(TAG, "Scratch file %s left behind", zarn_string_get_cstr(scratch_path));
        }
    } else {
        ZARN_LOG_E(TAG, "Copy back failed, data kept in %s", zarn_string_get_cstr(scratch_path));
    }
    zarn_string_free(scratch_path);
    return result;
}

// The entries are matched by position, so their order must follow the members of StreamVTable.
const StreamVTable file_stream_vtable = {
    file_stream_free,
    file_stream_eof,
    file_stream_clean,
    file_stream_seek,
    file_stream_tell,
    file_stream_size,
    file_stream_write,
    file_stream_read,
    file_stream_delete_and_insert,
};

} // namespace

// The caller owns the result and releases it with stream_free, which reaches file_stream_free
// through the table.
Stream* file_stream_alloc(Storage* storage) {
    zarn_check(storage);
    return &(new FileStream{{&file_stream_vtable}, storage, storage_file_alloc(storage)})->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(checked_file_stream(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(checked_file_stream(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(checked_file_stream(stream)->file);
}

size_t stream_load_from_file(Stream* stream, Storage* storage, const char* path) {
    Stream* file = file_stream_alloc(storage);
    size_t copied = 0;
    if(file_stream_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) copied = stream_copy(file, stream, stream_size(file));
    stream_free(file);
    return copied;
}

size_t stream_save_to_file(Stream* stream, Storage* storage, const char* path, FS_OpenMode mode) {
    Stream* file = file_stream_alloc(storage);
    size_t copied = 0;
    if(file_stream_open(file, path, FSAM_WRITE, mode)) copied = stream_copy(stream, file, stream_size(stream));
    // The close writes the file's size to the card: without it nothing was saved.
    if(!file_stream_close(file)) copied = 0;
    stream_free(file);
    return copied;
}
