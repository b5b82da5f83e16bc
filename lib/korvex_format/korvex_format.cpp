// Key-value data files: the stream it owns, the strict-mode flag, and typed wrappers of the line layer.
#include "korvex_format.h"

#include "korvex_format_stream_i.h"

#include "lib/toolbox/stream/buffered_file_stream.h"
#include "lib/toolbox/stream/file_stream.h"
#include "lib/toolbox/stream/string_stream.h"
#include "zarn/core/check.h"

// Gives typed read, write, update and append calls for key-value lines on top of a Stream that
// each handle owns. Public calls narrow to read_line, write_line, update_line or
// insert_or_update_line, which add a value type and an element count and hand over to the line
// layer. The handle's shared state is the stream position, which reads and writes move, and the
// strict flag. A file-backed handle is allocated, opened, used, closed and freed in that order,
// with the buffered open and close calls kept for handles from the buffered allocator.
struct KorvexFormat {
    // Owned: released in korvex_format_free and handed out as a borrowed pointer by
    // korvex_format_get_raw_stream.
    Stream* stream;
    // Starts false. It reaches reads, value counts and updates; korvex_format_key_exist and plain
    // writes take no notice of it.
    bool strict_mode;
};

namespace {

// The header is these two lines in this order. The reader scans forward, so a Version line
// standing only above Filetype is not found.
constexpr char kFiletypeKey[] = "Filetype";
constexpr char kVersionKey[] = "Version";

// Takes ownership of the stream, which from here on is freed together with the format.
KorvexFormat* format_alloc(Stream* stream) {
    return new KorvexFormat{stream, false};
}

// The common way to the stream, so that a null handle is caught by the check before it is
// dereferenced.
Stream* stream_of(KorvexFormat* korvex_format) {
    zarn_check(korvex_format);
    return korvex_format->stream;
}

// data_size counts elements, not bytes. The search begins at the current position and a successful
// read leaves the stream behind what it took, so keys read in file order need no rewind between
// them.
bool read_line(KorvexFormat* korvex_format, const char* key, KorvexStreamValue type, void* data, size_t data_size) {
    return korvex_format_stream_read_value_line(
        stream_of(korvex_format), key, type, data, data_size, korvex_format->strict_mode);
}

// The descriptor lives on this stack frame and only borrows key and data, which is enough because
// the line is written before the call returns.
bool write_line(KorvexFormat* korvex_format, const char* key, KorvexStreamValue type, const void* data, size_t data_size) {
    const KorvexStreamWriteData write_data = {key, type, data, data_size};
    return korvex_format_stream_write_value_line(stream_of(korvex_format), &write_data);
}

// The line layer rewinds before it searches, so the current position does not matter here, and the
// first line with the key is the one replaced. With strict mode on, the key must therefore be the
// first key line of the whole stream.
bool update_line(KorvexFormat* korvex_format, const char* key, KorvexStreamValue type, const void* data, size_t data_size) {
    const KorvexStreamWriteData write_data = {key, type, data, data_size};
    return korvex_format_stream_delete_key_and_write(stream_of(korvex_format), &write_data, korvex_format->strict_mode);
}

bool insert_or_update_line(
    KorvexFormat* korvex_format,
    const char* key,
    KorvexStreamValue type,
    const void* data,
    size_t data_size) {
    // The test looks through the whole stream and ignores strict mode, while the update that
    // follows obeys it.
    if(korvex_format_key_exist(korvex_format, key)) return update_line(korvex_format, key, type, data, data_size);
    // The existence test has put the position back where the caller had it, perhaps in the middle
    // of the data, so the move to the end must come before the write.
    return korvex_format_seek_to_end(korvex_format) && write_line(korvex_format, key, type, data, data_size);
}

// Read and write access together, because an update has to find the old line before it replaces
// it.
bool file_open(KorvexFormat* korvex_format, const char* path, FS_OpenMode open_mode) {
    return file_stream_open(stream_of(korvex_format), path, FSAM_READ_WRITE, open_mode);
}

bool buffered_file_open(KorvexFormat* korvex_format, const char* path, FS_OpenMode open_mode) {
    return buffered_file_stream_open(stream_of(korvex_format), path, FSAM_READ_WRITE, open_mode);
}

} // namespace

// Has no open or close call of its own: the handle goes from here straight to reading or writing,
// and then to korvex_format_free.
KorvexFormat* korvex_format_string_alloc(void) {
    return format_alloc(string_stream_alloc());
}

// Must be opened with one of the korvex_format_file_open calls before lines are read or written.
KorvexFormat* korvex_format_file_alloc(Storage* storage) {
    return format_alloc(file_stream_alloc(storage));
}

// Pairs with the korvex_format_buffered_file calls; the plain file calls pass the stream to the
// other stream type's functions.
KorvexFormat* korvex_format_buffered_file_alloc(Storage* storage) {
    return format_alloc(buffered_file_stream_alloc(storage));
}

// The stream goes first, since its pointer is held in the struct deleted next.
void korvex_format_free(KorvexFormat* korvex_format) {
    stream_free(stream_of(korvex_format));
    delete korvex_format;
}

// Ownership stays with the format. Moving this stream also moves the position from which the next
// read or write starts.
Stream* korvex_format_get_raw_stream(KorvexFormat* korvex_format) {
    return stream_of(korvex_format);
}

bool korvex_format_file_open_existing(KorvexFormat* korvex_format, const char* path) {
    return file_open(korvex_format, path, FSOM_OPEN_EXISTING);
}

bool korvex_format_file_open_append(KorvexFormat* korvex_format, const char* path) {
    if(!file_open(korvex_format, path, FSOM_OPEN_APPEND)) return false;
    Stream* stream = stream_of(korvex_format);
    // An empty file needs no separator, and it has no last byte for the seek below to land on.
    if(stream_size(stream) == 0) return true;
    uint8_t last = 0;
    // Stepping back one byte and reading it leaves the position at the end again, ready for the LF
    // or for the caller's next line.
    const bool read = stream_seek(stream, -1, StreamOffsetFromEnd) && stream_read(stream, &last, 1) == 1;
    // A file ending in "A: 1" gets an LF, so that a following "B: 2" becomes a line of its own;
    // one ending in "A: 1" and LF is left as it is.
    return read && (last == '\n' || stream_write_char(stream, '\n') == 1);
}

bool korvex_format_file_open_always(KorvexFormat* korvex_format, const char* path) {
    return file_open(korvex_format, path, FSOM_CREATE_ALWAYS);
}

bool korvex_format_file_open_new(KorvexFormat* korvex_format, const char* path) {
    return file_open(korvex_format, path, FSOM_CREATE_NEW);
}

// Closes the file only; the handle still has to be given to korvex_format_free.
bool korvex_format_file_close(KorvexFormat* korvex_format) {
    return file_stream_close(stream_of(korvex_format));
}

bool korvex_format_buffered_file_open_existing(KorvexFormat* korvex_format, const char* path) {
    return buffered_file_open(korvex_format, path, FSOM_OPEN_EXISTING);
}

bool korvex_format_buffered_file_open_always(KorvexFormat* korvex_format, const char* path) {
    return buffered_file_open(korvex_format, path, FSOM_CREATE_ALWAYS);
}

bool korvex_format_buffered_file_close(KorvexFormat* korvex_format) {
    return buffered_file_stream_close(stream_of(korvex_format));
}

void korvex_format_set_strict_mode(KorvexFormat* korvex_format, bool strict_mode) {
    zarn_check(korvex_format);
    korvex_format->strict_mode = strict_mode;
}

// Needed before reading a key that lies above the current position, since readers only search
// forward.
bool korvex_format_rewind(KorvexFormat* korvex_format) {
    return stream_rewind(stream_of(korvex_format));
}

// Call this before adding lines to a stream that has been read, because writers start wherever the
// last read stopped.
bool korvex_format_seek_to_end(KorvexFormat* korvex_format) {
    return stream_seek(stream_of(korvex_format), 0, StreamOffsetFromEnd);
}

size_t korvex_format_tell(KorvexFormat* korvex_format) {
    return stream_tell(stream_of(korvex_format));
}

bool korvex_format_seek(KorvexFormat* korvex_format, int32_t offset, KorvexFormatOffset offset_type) {
    // The offset type is converted by number, so the values of KorvexFormatOffset must stay equal
    // to those of StreamOffset.
    return stream_seek(stream_of(korvex_format), offset, StreamOffset(offset_type));
}

bool korvex_format_key_exist(KorvexFormat* korvex_format, const char* key) {
    Stream* stream = stream_of(korvex_format);
    const size_t position = stream_tell(stream);
    const bool found = stream_rewind(stream) && korvex_format_stream_seek_to_key(stream, key, false);
    // Back to where the stream was a moment ago; the answer is about the key either way.
    (void)stream_seek(stream, int32_t(position), StreamOffsetFromStart);
    return found;
}

// Stops at the first failure, so version stays untouched when Filetype is missing or empty. The
// values are not compared with anything: checking type and version is up to the caller.
bool korvex_format_read_header(KorvexFormat* korvex_format, ZarnString* filetype, uint32_t* version) {
    return korvex_format_read_string(korvex_format, kFiletypeKey, filetype) &&
           korvex_format_read_uint32(korvex_format, kVersionKey, version, 1);
}

bool korvex_format_read_string(KorvexFormat* korvex_format, const char* key, ZarnString* data) {
    // The element count has no effect for strings, whose value is the whole rest of the line.
    return read_line(korvex_format, key, KorvexStreamValueStr, data, 1);
}

// One element is one byte written as two hex digits: "0A FF" with data_size 2 gives 0x0A and 0xFF.
bool korvex_format_read_hex(KorvexFormat* korvex_format, const char* key, uint8_t* data, const uint16_t data_size) {
    return read_line(korvex_format, key, KorvexStreamValueHex, data, data_size);
}

bool korvex_format_read_hex_uint64(KorvexFormat* korvex_format, const char* key, uint64_t* data, const uint16_t data_size) {
    return read_line(korvex_format, key, KorvexStreamValueHexUint64, data, data_size);
}

// Elements are stored as they are parsed, so a failed read can leave data partly filled: "1 2"
// read with data_size 3 stores 1 and 2 and then returns false.
bool korvex_format_read_uint32(KorvexFormat* korvex_format, const char* key, uint32_t* data, const uint16_t data_size) {
    return read_line(korvex_format, key, KorvexStreamValueUint32, data, data_size);
}

bool korvex_format_read_int32(KorvexFormat* korvex_format, const char* key, int32_t* data, const uint16_t data_size) {
    return read_line(korvex_format, key, KorvexStreamValueInt32, data, data_size);
}

bool korvex_format_read_float(KorvexFormat* korvex_format, const char* key, float* data, const uint16_t data_size) {
    return read_line(korvex_format, key, KorvexStreamValueFloat, data, data_size);
}

bool korvex_format_read_bool(KorvexFormat* korvex_format, const char* key, bool* data, const uint16_t data_size) {
    return read_line(korvex_format, key, KorvexStreamValueBool, data, data_size);
}

// Puts the position back, so a caller can count the values, size an array and then read the same
// key.
bool korvex_format_get_value_count(KorvexFormat* korvex_format, const char* key, uint32_t* count) {
    return korvex_format_stream_get_value_count(stream_of(korvex_format), key, count, korvex_format->strict_mode);
}

bool korvex_format_write_header(KorvexFormat* korvex_format, ZarnString* filetype, const uint32_t version) {
    return korvex_format_write_header_cstr(korvex_format, zarn_string_get_cstr(filetype), version);
}

bool korvex_format_write_header_cstr(KorvexFormat* korvex_format, const char* filetype, const uint32_t version) {
    // The Version line is written only if the Filetype line was, and as an array of one element,
    // hence the address of the parameter.
    return korvex_format_write_string_cstr(korvex_format, kFiletypeKey, filetype) &&
           korvex_format_write_uint32(korvex_format, kVersionKey, &version, 1);
}

bool korvex_format_write_string(KorvexFormat* korvex_format, const char* key, ZarnString* data) {
    return korvex_format_write_string_cstr(korvex_format, key, zarn_string_get_cstr(data));
}

bool korvex_format_write_string_cstr(KorvexFormat* korvex_format, const char* key, const char* data) {
    return write_line(korvex_format, key, KorvexStreamValueStr, data, 1);
}

bool korvex_format_write_hex(KorvexFormat* korvex_format, const char* key, const uint8_t* data, const uint16_t data_size) {
    return write_line(korvex_format, key, KorvexStreamValueHex, data, data_size);
}

bool korvex_format_write_hex_uint64(KorvexFormat* korvex_format, const char* key, const uint64_t* data, const uint16_t data_size) {
    return write_line(korvex_format, key, KorvexStreamValueHexUint64, data, data_size);
}

// A data_size of 0 still writes the key with nothing after it; korvex_format_get_value_count
// returns false for such a line.
bool korvex_format_write_uint32(KorvexFormat* korvex_format, const char* key, const uint32_t* data, const uint16_t data_size) {
    return write_line(korvex_format, key, KorvexStreamValueUint32, data, data_size);
}

bool korvex_format_write_int32(KorvexFormat* korvex_format, const char* key, const int32_t* data, const uint16_t data_size) {
    return write_line(korvex_format, key, KorvexStreamValueInt32, data, data_size);
}

// Values go out with six decimals, so 0.0000001 is stored as 0.000000 and reads back as 0.
bool korvex_format_write_float(KorvexFormat* korvex_format, const char* key, const float* data, const uint16_t data_size) {
    return write_line(korvex_format, key, KorvexStreamValueFloat, data, data_size);
}

bool korvex_format_write_bool(KorvexFormat* korvex_format, const char* key, const bool* data, const uint16_t data_size) {
    return write_line(korvex_format, key, KorvexStreamValueBool, data, data_size);
}

bool korvex_format_write_comment(KorvexFormat* korvex_format, ZarnString* data) {
    return korvex_format_write_comment_cstr(korvex_format, zarn_string_get_cstr(data));
}

bool korvex_format_write_comment_cstr(KorvexFormat* korvex_format, const char* data) {
    return korvex_format_stream_write_comment_cstr(stream_of(korvex_format), data);
}

// Key searches pass over blank lines, in strict mode too, so they can separate groups of keys
// freely.
bool korvex_format_write_empty_line(KorvexFormat* korvex_format) {
    return stream_write_char(stream_of(korvex_format), '\n') == 1;
}

bool korvex_format_delete_key(KorvexFormat* korvex_format, const char* key) {
    // The ignore type makes the line layer remove the old line and write nothing in its place, so
    // the null data is not read.
    return update_line(korvex_format, key, KorvexStreamValueIgnore, nullptr, 0);
}

bool korvex_format_update_string(KorvexFormat* korvex_format, const char* key, ZarnString* data) {
    return korvex_format_update_string_cstr(korvex_format, key, zarn_string_get_cstr(data));
}

bool korvex_format_update_string_cstr(KorvexFormat* korvex_format, const char* key, const char* data) {
    return update_line(korvex_format, key, KorvexStreamValueStr, data, 1);
}

// The number of values may differ from the old line: writing 1 and 2 over "K: 5" gives "K: 1 2",
// and the lines below move to make room.
bool korvex_format_update_uint32(KorvexFormat* korvex_format, const char* key, const uint32_t* data, const uint16_t data_size) {
    return update_line(korvex_format, key, KorvexStreamValueUint32, data, data_size);
}

bool korvex_format_update_int32(KorvexFormat* korvex_format, const char* key, const int32_t* data, const uint16_t data_size) {
    return update_line(korvex_format, key, KorvexStreamValueInt32, data, data_size);
}

bool korvex_format_update_bool(KorvexFormat* korvex_format, const char* key, const bool* data, const uint16_t data_size) {
    return update_line(korvex_format, key, KorvexStreamValueBool, data, data_size);
}

bool korvex_format_update_float(KorvexFormat* korvex_format, const char* key, const float* data, const uint16_t data_size) {
    return update_line(korvex_format, key, KorvexStreamValueFloat, data, data_size);
}

bool korvex_format_update_hex(KorvexFormat* korvex_format, const char* key, const uint8_t* data, const uint16_t data_size) {
    return update_line(korvex_format, key, KorvexStreamValueHex, data, data_size);
}

bool korvex_format_insert_or_update_string(KorvexFormat* korvex_format, const char* key, ZarnString* data) {
    return korvex_format_insert_or_update_string_cstr(korvex_format, key, zarn_string_get_cstr(data));
}

// Returns false for text holding a CR or LF when the key is new, since the line layer refuses to
// write it.
bool korvex_format_insert_or_update_string_cstr(KorvexFormat* korvex_format, const char* key, const char* data) {
    return insert_or_update_line(korvex_format, key, KorvexStreamValueStr, data, 1);
}

bool korvex_format_insert_or_update_uint32(KorvexFormat* korvex_format, const char* key, const uint32_t* data, const uint16_t data_size) {
    return insert_or_update_line(korvex_format, key, KorvexStreamValueUint32, data, data_size);
}

bool korvex_format_insert_or_update_int32(KorvexFormat* korvex_format, const char* key, const int32_t* data, const uint16_t data_size) {
    return insert_or_update_line(korvex_format, key, KorvexStreamValueInt32, data, data_size);
}

bool korvex_format_insert_or_update_bool(KorvexFormat* korvex_format, const char* key, const bool* data, const uint16_t data_size) {
    return insert_or_update_line(korvex_format, key, KorvexStreamValueBool, data, data_size);
}

bool korvex_format_insert_or_update_float(KorvexFormat* korvex_format, const char* key, const float* data, const uint16_t data_size) {
    return insert_or_update_line(korvex_format, key, KorvexStreamValueFloat, data, data_size);
}

// data_size again counts bytes of data, each of which takes two digits in the file, with a space
// between neighbours.
bool korvex_format_insert_or_update_hex(KorvexFormat* korvex_format, const char* key, const uint8_t* data, const uint16_t data_size) {
    return insert_or_update_line(korvex_format, key, KorvexStreamValueHex, data, data_size);
}
