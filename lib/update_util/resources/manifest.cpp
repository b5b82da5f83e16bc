// Resources manifest lines ("V:", "T:", "D:<path>", "F:<md5>:<size>:<path>") over a buffered file.
#include "manifest.h"

#include <stdlib.h>
#include <string.h>

#include "lib/toolbox/hex.h"
#include "lib/toolbox/stream/buffered_file_stream.h"
#include "lib/toolbox/stream/stream.h"
#include "zarn/core/check.h"

namespace {

constexpr size_t kHashDigits = 32;
constexpr const char* kTrimmed = " \n\r\t";

enum class Parsed { Entry, Skip, End };

} // namespace

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    ZarnString* line;
    // Start of the line the entry read last came from.
    size_t line_start;
    ResourceManifestEntry entry;
};

namespace {

Parsed parse_line(ResourceManifestReader* reader) {
    ZarnString* line = reader->line;
    zarn_string_trim(line, kTrimmed);
    ResourceManifestEntry& entry = reader->entry;
    if(zarn_string_size(line) < 2 || zarn_string_get_char(line, 1) != ':') return Parsed::Skip;
    const char* text = zarn_string_get_cstr(line);
    entry.size = 0;
    memset(entry.hash, 0, sizeof(entry.hash));
    switch(text[0]) {
    case 'V': entry.type = ResourceManifestEntryTypeVersion; break;
    case 'T': entry.type = ResourceManifestEntryTypeTimestamp; break;
    case 'D': entry.type = ResourceManifestEntryTypeDirectory; break;
    case 'F': entry.type = ResourceManifestEntryTypeFile; break;
    default: return Parsed::Skip;
    }
    if(entry.type != ResourceManifestEntryTypeFile) {
        zarn_string_set_str(entry.name, text + 2);
        return Parsed::Entry;
    }
    const char* hash = text + 2;
    if(strlen(hash) <= kHashDigits || hash[kHashDigits] != ':') return Parsed::Skip;
    for(size_t i = 0; i < sizeof(entry.hash); i++) {
        if(!hex_char_to_uint8(hash[i * 2], hash[i * 2 + 1], &entry.hash[i])) return Parsed::Skip;
    }
    const char* size = hash + kHashDigits + 1;
    char* end = nullptr;
    const unsigned long value = strtoul(size, &end, 10);
    if(end == size || *end != ':' || value > UINT32_MAX) return Parsed::End;
    entry.size = uint32_t(value);
    zarn_string_set_str(entry.name, end + 1);
    return Parsed::Entry;
}

// Reads the line at the current position; false at the end of the file.
bool read_line_at(ResourceManifestReader* reader, size_t start) {
    reader->line_start = start;
    if(!stream_seek(reader->stream, int32_t(start), StreamOffsetFromStart)) return false;
    zarn_string_reset(reader->line);
    return stream_read_line(reader->stream, reader->line) || !zarn_string_empty(reader->line);
}

bool char_at(ResourceManifestReader* reader, size_t position, char* c) {
    return stream_seek(reader->stream, int32_t(position), StreamOffsetFromStart) &&
           stream_read(reader->stream, reinterpret_cast<uint8_t*>(c), 1) == 1;
}

// Start of the line before the one starting at `start`; false when `start` is the first line.
bool previous_line_start(ResourceManifestReader* reader, size_t start, size_t* previous) {
    if(start == 0) return false;
    size_t position = start - 1;
    char c = 0;
    // Over the line break that ends the previous line.
    while(position > 0 && char_at(reader, position, &c) && (c == '\n' || c == '\r')) position--;
    if(!char_at(reader, position, &c)) return false;
    if(position == 0 && (c == '\n' || c == '\r')) return false;
    while(position > 0 && char_at(reader, position - 1, &c) && c != '\n') position--;
    *previous = position;
    return true;
}

} // namespace

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    zarn_check(storage);
    auto* reader = new ResourceManifestReader{};
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->line = zarn_string_alloc();
    reader->entry.name = zarn_string_alloc();
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    zarn_check(reader);
    zarn_string_free(reader->entry.name);
    zarn_string_free(reader->line);
    stream_free(reader->stream);
    delete reader;
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename) {
    zarn_check(reader);
    reader->line_start = 0;
    (void)buffered_file_stream_close(reader->stream);
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    zarn_check(reader);
    for(;;) {
        const size_t start = stream_tell(reader->stream);
        if(!read_line_at(reader, start)) return nullptr;
        const Parsed parsed = parse_line(reader);
        if(parsed == Parsed::Entry) return &reader->entry;
        if(parsed == Parsed::End) return nullptr;
    }
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    zarn_check(reader);
    size_t start = reader->line_start;
    for(;;) {
        size_t previous = 0;
        if(!previous_line_start(reader, start, &previous) || !read_line_at(reader, previous)) return nullptr;
        const Parsed parsed = parse_line(reader);
        if(parsed == Parsed::Entry) return &reader->entry;
        if(parsed == Parsed::End) return nullptr;
        start = previous;
    }
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    zarn_check(reader);
    reader->line_start = 0;
    return stream_rewind(reader->stream);
}
