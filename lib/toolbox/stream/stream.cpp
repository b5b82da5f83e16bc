// Generic stream operations, built on each stream's operation table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "stream_kind.h"
#include "zarn/core/check.h"

namespace {

// Block for line reading and character search; a small one keeps stack use low and limits how much
// is read past a match and has to be given back.
constexpr size_t kLineBlock = 32;
constexpr size_t kCopyBlock = 512;

// The stream_ functions that call the table get it here, so a null stream stops at this check and
// is not dereferenced.
const StreamVTable* vtable_of(Stream* stream) {
    zarn_check(stream);
    return stream->vtable;
}

// `write_data` lives on this stack frame, so a stream's delete_and_insert must run the callback
// before it returns and must not keep the context.
bool delete_and_insert_data(Stream* stream, size_t delete_size, const uint8_t* data, size_t size) {
    StreamWriteData write_data = {data, size};
    return stream_delete_and_insert(stream, delete_size, stream_write_struct, &write_data);
}

bool delete_and_insert_cstring(Stream* stream, size_t delete_size, const char* string) {
    return delete_and_insert_data(stream, delete_size, reinterpret_cast<const uint8_t*>(string), strlen(string));
}

// A formatted text, freed at the end of the statement that made it.
class Formatted {
public:
    // Formatting uses up `args`, so the caller can only call va_end on it afterwards.
    Formatted(const char* format, va_list args) : string_(zarn_string_alloc_vprintf(format, args)) {}
    ~Formatted() { zarn_string_free(string_); }
    Formatted(const Formatted&) = delete;
    Formatted& operator=(const Formatted&) = delete;
    ZarnString* get() const { return string_; }

private:
    ZarnString* string_;
};

// The search begins one byte after the current position, so repeated calls step from match to
// match and do not find the same one again.
bool seek_to_char_forward(Stream* stream, char c) {
    if(!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;
    uint8_t block[kLineBlock];
    for(;;) {
        const size_t read = stream_read(stream, block, sizeof(block));
        if(read == 0) return false;
        for(size_t i = 0; i < read; i++) {
            // The stream stands at the end of the block, so it goes back by the unread part and
            // the match itself: a match at index 5 of 32 bytes read seeks by -27.
            if(block[i] == uint8_t(c)) return stream_seek(stream, int32_t(i) - int32_t(read), StreamOffsetFromCurrent);
        }
    }
}

// The byte at the current position is not examined. Blocks are taken from the end towards the
// start: from position 70 they cover 38 to 69, then 6 to 37, then 0 to 5.
bool seek_to_char_backward(Stream* stream, char c) {
    uint8_t block[kLineBlock];
    size_t end = stream_tell(stream);
    while(end > 0) {
        // The block is limited to what lies before `end`, so `start` cannot wrap below zero.
        const size_t start = end - std::min(end, kLineBlock);
        if(!stream_seek(stream, int32_t(start), StreamOffsetFromStart)) return false;
        const size_t length = end - start;
        if(stream_read(stream, block, length) != length) return false;
        // The test comes before the decrement, so the unsigned index reaches 0 and the loop still
        // ends; the match nearest to the old position wins.
        for(size_t i = length; i-- > 0;) {
            if(block[i] == uint8_t(c)) return stream_seek(stream, int32_t(start + i), StreamOffsetFromStart);
        }
        end = start;
    }
    return false;
}

} // namespace

// The stream's own free function releases the whole object, so the pointer is invalid afterwards.
void stream_free(Stream* stream) {
    vtable_of(stream)->free(stream);
}

void stream_clean(Stream* stream) {
    vtable_of(stream)->clean(stream);
}

bool stream_eof(Stream* stream) {
    return vtable_of(stream)->eof(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return vtable_of(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return vtable_of(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return vtable_of(stream)->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return vtable_of(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    return vtable_of(stream)->read(stream, data, size);
}

// Removes up to `delete_size` bytes at the current position and puts there what the callback
// writes. The callback may be handed another stream than this one: file streams pass their scratch
// stream, so it must write to its argument.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    return vtable_of(stream)->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

size_t stream_write_char(Stream* stream, char c) {
    return stream_write(stream, reinterpret_cast<const uint8_t*>(&c), 1);
}

// The length comes from the string object and not from a search for the terminator.
size_t stream_write_string(Stream* stream, ZarnString* string) {
    return stream_write(
        stream, reinterpret_cast<const uint8_t*>(zarn_string_get_cstr(string)), zarn_string_size(string));
}

// The terminator is not written.
size_t stream_write_cstring(Stream* stream, const char* string) {
    return stream_write(stream, reinterpret_cast<const uint8_t*>(string), strlen(string));
}

size_t stream_write_format(Stream* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t size = stream_write_vaformat(stream, format, args);
    va_end(args);
    return size;
}

size_t stream_write_vaformat(Stream* stream, const char* format, va_list args) {
    // The temporary lives until the end of the full expression, so its text is still there while
    // the write runs.
    return stream_write_string(stream, Formatted(format, args).get());
}

// An insert is a replacement that deletes zero bytes; the other insert functions use the same
// route.
bool stream_insert(Stream* stream, const uint8_t* data, size_t size) {
    return delete_and_insert_data(stream, 0, data, size);
}

bool stream_insert_char(Stream* stream, char c) {
    return stream_delete_and_insert_char(stream, 0, c);
}

bool stream_insert_string(Stream* stream, ZarnString* string) {
    return stream_delete_and_insert_string(stream, 0, string);
}

bool stream_insert_cstring(Stream* stream, const char* string) {
    return delete_and_insert_cstring(stream, 0, string);
}

bool stream_insert_format(Stream* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool result = stream_insert_vaformat(stream, format, args);
    va_end(args);
    return result;
}

bool stream_insert_vaformat(Stream* stream, const char* format, va_list args) {
    return stream_delete_and_insert_vaformat(stream, 0, format, args);
}

bool stream_delete_and_insert_char(Stream* stream, size_t delete_size, char c) {
    // The address of the parameter `c` is enough, because the data is used only during this call.
    return delete_and_insert_data(stream, delete_size, reinterpret_cast<const uint8_t*>(&c), 1);
}

bool stream_delete_and_insert_string(Stream* stream, size_t delete_size, ZarnString* string) {
    return delete_and_insert_data(stream, delete_size, reinterpret_cast<const uint8_t*>(zarn_string_get_cstr(string)),
        zarn_string_size(string));
}

bool stream_delete_and_insert_cstring(Stream* stream, size_t delete_size, const char* string) {
    return delete_and_insert_cstring(stream, delete_size, string);
}

bool stream_delete_and_insert_format(Stream* stream, size_t delete_size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool result = stream_delete_and_insert_vaformat(stream, delete_size, format, args);
    va_end(args);
    return result;
}

bool stream_delete_and_insert_vaformat(Stream* stream, size_t delete_size, const char* format, va_list args) {
    // As in stream_write_vaformat, the formatted text is freed only after the edit has finished.
    return stream_delete_and_insert_string(stream, delete_size, Formatted(format, args).get());
}

bool stream_delete(Stream* stream, size_t size) {
    // Without a callback nothing is inserted; file streams test for null before calling it.
    return stream_delete_and_insert(stream, size, nullptr, nullptr);
}

// The callback behind the data and string edits. A short write counts as failure, which makes a
// file stream give up before it touches the original contents.
bool stream_write_struct(Stream* stream, const void* context) {
    const auto* write_data = static_cast<const StreamWriteData*>(context);
    return stream_write(stream, write_data->data, write_data->size) == write_data->size;
}

// Reads in blocks and seeks back to just after the line feed, so the next call starts on the next
// line. With "ab\r\ncd" left, 6 bytes are read, the line feed is at index 3, the seek is -2 and
// the result is "ab\n".
bool stream_read_line(Stream* stream, ZarnString* str_result) {
    zarn_string_reset(str_result);
    uint8_t block[kLineBlock];
    for(;;) {
        const size_t read = stream_read(stream, block, sizeof(block));
        if(read == 0) break;
        for(size_t i = 0; i < read; i++) {
            if(block[i] == '\n') {
                // Give back what was read past the line end.
                if(stream_seek(stream, int32_t(i + 1) - int32_t(read), StreamOffsetFromCurrent)) {
                    zarn_string_push_back(str_result, '\n');
                }
                return true;
            }
            // Every CR before the line end is dropped, not just one directly in front of the line
            // feed.
            if(block[i] != '\r') zarn_string_push_back(str_result, char(block[i]));
        }
    }
    // Reached at the end of the data: a last line without a line feed still counts, while nothing
    // collected gives false. An empty line in the middle does not come here, as its line feed
    // returns true above.
    return !zarn_string_empty(str_result);
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    const size_t anchor = stream_tell(stream);
    const bool found = direction == StreamDirectionForward ? seek_to_char_forward(stream, c) :
                                                             seek_to_char_backward(stream, c);
    // Back to where the search began, a place the stream had a moment ago.
    if(!found) (void)stream_seek(stream, int32_t(anchor), StreamOffsetFromStart);
    return found;
}

// Copies from the current position of one stream to the current position of the other and advances
// both. 1200 bytes go as 512, 512 and 176; a result below `size` means that the source ended early
// or a write was short.
size_t stream_copy(Stream* from, Stream* to, size_t size) {
    const auto buffer = std::make_unique<uint8_t[]>(kCopyBlock);
    size_t copied = 0;
    while(copied < size) {
        const size_t block = std::min(kCopyBlock, size - copied);
        const size_t read = stream_read(from, buffer.get(), block);
        const size_t written = stream_write(to, buffer.get(), read);
        // Written bytes are counted, not read ones, so after a short write the source may stand
        // further on than the result says.
        copied += written;
        if(read != block || written != read) break;
    }
    return copied;
}

// `to` is overwritten from its start but not cleaned here. A result of 0 can mean a failed rewind
// or an empty source.
size_t stream_copy_full(Stream* from, Stream* to) {
    if(!stream_rewind(from) || !stream_rewind(to)) return 0;
    return stream_copy(from, to, stream_size(from));
}

bool stream_split(Stream* stream, Stream* left, Stream* right) {
    const size_t position = stream_tell(stream);
    const size_t tail = stream_size(stream) - position;
    const bool right_done = stream_copy(stream, right, tail) == tail;
    const bool left_done = stream_rewind(stream) && stream_copy(stream, left, position) == position;
    // Back to where the split was, a place the stream had a moment ago.
    (void)stream_seek(stream, int32_t(position), StreamOffsetFromStart);
    return right_done && left_done;
}

void stream_dump_data(Stream* stream) {
    const size_t position = stream_tell(stream);
    printf("stream %p\r\n", static_cast<void*>(stream));
    printf("size = %zu\r\n", stream_size(stream));
    printf("tell = %zu\r\n", position);
    printf("DATA START\r\n");
    // A dump for debugging: whatever could be read is shown, and the position restored.
    (void)stream_rewind(stream);
    uint8_t block[kCopyBlock];
    for(size_t read; (read = stream_read(stream, block, sizeof(block))) > 0;) {
        fwrite(block, 1, read, stdout);
    }
    printf("\r\n");
    printf("DATA END\r\n");
    (void)stream_seek(stream, int32_t(position), StreamOffsetFromStart);
}
