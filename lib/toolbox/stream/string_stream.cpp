// String stream: a ZarnString and a position within it.
#include "string_stream.h"

#include <algorithm>

#include "stream_kind.h"

namespace {

// Implements the stream operations over a ZarnString that the stream owns. Callers hold a pointer
// to the embedded Stream, whose table leads to the functions here, and each of them casts back to
// the full structure. Reads, writes, seeks and edits share one index, which must stay between 0
// and the string's size.
struct StringStream {
    Stream stream_base;
    ZarnString* string;
    size_t index;
};

// The cast is valid because stream_base is the first member, so it must stay first.
StringStream* string_stream(Stream* stream) {
    return reinterpret_cast<StringStream*>(stream);
}

void string_stream_free(Stream* stream) {
    StringStream* self = string_stream(stream);
    zarn_string_free(self->string);
    delete self;
}

bool string_stream_eof(Stream* stream) {
    StringStream* self = string_stream(stream);
    return self->index >= zarn_string_size(self->string);
}

void string_stream_clean(Stream* stream) {
    StringStream* self = string_stream(stream);
    zarn_string_reset(self->string);
    self->index = 0;
}

// An out-of-range target still moves the index to the nearest end before failing: in a 10-byte
// string, 15 from the start leaves index 10 and returns false.
bool string_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    StringStream* self = string_stream(stream);
    const auto size = int64_t(zarn_string_size(self->string));
    int64_t target = offset;
    if(offset_type == StreamOffsetFromCurrent) target += int64_t(self->index);
    if(offset_type == StreamOffsetFromEnd) target += size;
    self->index = size_t(std::clamp<int64_t>(target, 0, size));
    return target >= 0 && target <= size;
}

size_t string_stream_tell(Stream* stream) {
    return string_stream(stream)->index;
}

size_t string_stream_size(Stream* stream) {
    return zarn_string_size(string_stream(stream)->string);
}

size_t string_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    StringStream* self = string_stream(stream);
    for(size_t i = 0; i < size; i++, self->index++) {
        // At the end the string has no character to replace, so the write appends; the size is
        // read again on each pass because appending changes it.
        if(self->index == zarn_string_size(self->string)) {
            zarn_string_push_back(self->string, char(data[i]));
        } else {
            zarn_string_set_char(self->string, self->index, char(data[i]));
        }
    }
    return size;
}

size_t string_stream_read(Stream* stream, uint8_t* data, size_t size) {
    StringStream* self = string_stream(stream);
    size_t count = 0;
    for(; count < size && self->index < zarn_string_size(self->string); count++, self->index++) {
        data[count] = uint8_t(zarn_string_get_char(self->string, self->index));
    }
    return count;
}

// Cuts the string at the index and keeps the part after the deleted bytes aside, so the callback's
// ordinary writes land at the end and simply append. For "abcdef" at index 2, deleting 3 and
// writing "X" goes from "ab" to "abX" to "abXf", with the index at 3.
bool string_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
    const void* context) {
    StringStream* self = string_stream(stream);
    const size_t size = zarn_string_size(self->string);
    const size_t removed = std::min(delete_size, size - self->index);
    ZarnString* tail = zarn_string_alloc();
    zarn_string_set_n(tail, self->string, self->index + removed, size - self->index - removed);
    zarn_string_left(self->string, self->index);
    const bool result = write_callback ? write_callback(stream, context) : true;
    // The tail goes back even when the callback fails, so only the deleted range is lost.
    zarn_string_cat(self->string, tail);
    zarn_string_free(tail);
    return result;
}

// Entries are matched by position, so their order must follow the members of StreamVTable.
const StreamVTable string_stream_vtable = {
    string_stream_free,
    string_stream_eof,
    string_stream_clean,
    string_stream_seek,
    string_stream_tell,
    string_stream_size,
    string_stream_write,
    string_stream_read,
    string_stream_delete_and_insert,
};

} // namespace

Stream* string_stream_alloc(void) {
    return &(new StringStream{{&string_stream_vtable}, zarn_string_alloc(), 0})->stream_base;
}
