// Keys dictionary over a buffered file stream; lines are compared as upper-case hex text.
#include "keys_dict.h"

#include <cctype>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "hex.h"
#include "stream/buffered_file_stream.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

// Keeps a list of hex keys in a text file and works on the file directly, holding only the stream,
// the key sizes and a running count in memory. Reading, counting and searching all go through one
// line scanner that passes over whatever is not a key of the right length. The stream position is
// shared state: it is the cursor for fetching the next key, so searches and additions put it back
// afterwards. Keys are compared in upper case, whatever case the file uses.
struct KeysDict {
    Stream* stream;
    size_t key_size;
    size_t key_size_symbols;
    size_t total_keys;
};

namespace {

constexpr char TAG[] = "KeysDict";

std::string upper(std::string text) {
    // The cast matters because toupper is undefined for negative char values other than EOF.
    for(char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string key_to_text(const uint8_t* key, size_t key_size) {
    std::string text(key_size * 2, '\0');
    // The formatter also writes a terminator at index size(), which lands on the string's own
    // terminating null, so no extra room is needed.
    uint8_to_hex_chars(key, reinterpret_cast<uint8_t*>(text.data()), int(text.size()));
    return text;
}

// The next line that holds a key of this dictionary, without its line end; its start offset in
// `line_start` (may be NULL).
bool next_key_line(KeysDict* instance, std::string& key, size_t* line_start) {
    ZarnString* line = zarn_string_alloc();
    bool found = false;
    for(;;) {
        // Taken before the line is read, so it marks the first byte of the line, where a deletion
        // has to begin.
        const size_t start = stream_tell(instance->stream);
        if(!stream_read_line(instance->stream, line)) break;
        std::string text = zarn_string_get_cstr(line);
        if(!text.empty() && text.back() == '\n') text.pop_back();
        // key_size_symbols includes the LF, which has been removed by now: a 6-byte key has 13
        // symbols and must leave 12 characters. The length check also ensures that the conversion
        // below fits into key_size bytes.
        if(text.empty() || text[0] == '#' || text.size() != instance->key_size_symbols - 1) continue;
        std::vector<uint8_t> bytes(instance->key_size);
        // Serves only to reject lines with non-hex characters; the bytes are dropped and the text
        // is handed on.
        if(!hex_chars_to_uint8(text.c_str(), bytes.data())) continue;
        key = upper(text);
        if(line_start) *line_start = start;
        found = true;
        break;
    }
    zarn_string_free(line);
    return found;
}

// Finds the line of `key` (upper-case text) from the start; the reading position is kept unless
// `line_start` asks for the line's place.
bool find_key(KeysDict* instance, const std::string& key, size_t* line_start) {
    const size_t position = stream_tell(instance->stream);
    std::string text;
    bool found = false;
    size_t start = 0;
    if(stream_rewind(instance->stream)) {
        while(!found && next_key_line(instance, text, &start)) found = text == key;
    }
    // Back to where the stream was a moment ago; the answer is about the key either way.
    (void)stream_seek(instance->stream, int32_t(position), StreamOffsetFromStart);
    if(found && line_start) *line_start = start;
    return found;
}

} // namespace

bool keys_dict_check_presence(const char* path) {
    auto* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    const bool present = storage_file_exists(storage, path);
    zarn_record_close(RECORD_STORAGE);
    return present;
}

KeysDict* keys_dict_alloc(const char* path, KeysDictMode mode, size_t key_size) {
    zarn_check(path);
    auto* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    Stream* stream = buffered_file_stream_alloc(storage);
    zarn_record_close(RECORD_STORAGE);
    const FS_OpenMode open_mode = mode == KeysDictModeOpenAlways ? FSOM_OPEN_ALWAYS : FSOM_OPEN_EXISTING;
    if(!buffered_file_stream_open(stream, path, FSAM_READ_WRITE, open_mode)) {
        stream_free(stream);
        return nullptr;
    }
    auto* instance = new KeysDict{stream, key_size, key_size * 2 + 1, 0};

    // Without the line ending the next key added would join the last line.
    uint8_t last = '\n';
    bool ready = true;
    if(stream_seek(stream, -1, StreamOffsetFromEnd)) ready = stream_read(stream, &last, 1) == 1;
    if(ready && last != '\n') {
        ZARN_LOG_D(TAG, "Adding new line ending");
        ready = stream_write_char(stream, '\n') == 1;
    }
    ready = ready && stream_rewind(stream);
    std::string key;
    while(ready && next_key_line(instance, key, nullptr)) instance->total_keys++;
    if(!ready || !stream_rewind(stream)) {
        ZARN_LOG_E(TAG, "Dictionary %s unreadable", path);
        keys_dict_free(instance);
        return nullptr;
    }
    ZARN_LOG_I(TAG, "Loaded dictionary with %zu keys", instance->total_keys);
    return instance;
}

void keys_dict_free(KeysDict* instance) {
    zarn_check(instance);
    if(!buffered_file_stream_close(instance->stream)) {
        ZARN_LOG_E(TAG, "Dictionary not closed: %s", storage_error_get_desc(buffered_file_stream_get_error(instance->stream)));
    }
    stream_free(instance->stream);
    delete instance;
}

size_t keys_dict_get_total_keys(KeysDict* instance) {
    return instance->total_keys;
}

bool keys_dict_rewind(KeysDict* instance) {
    return stream_rewind(instance->stream);
}

bool keys_dict_get_next_key(KeysDict* instance, uint8_t* key, size_t key_size) {
    zarn_check(key_size == instance->key_size);
    std::string text;
    // False means that no key line is left. The scanner has checked the digits already, so this
    // conversion fills key completely.
    return next_key_line(instance, text, nullptr) && hex_chars_to_uint8(text.c_str(), key);
}

bool keys_dict_get_next_key_str(KeysDict* instance, ZarnString* key) {
    std::string text;
    if(!next_key_line(instance, text, nullptr)) return false;
    zarn_string_set_str(key, text.c_str());
    return true;
}

bool keys_dict_is_key_present(KeysDict* instance, const uint8_t* key, size_t key_size) {
    zarn_check(key_size == instance->key_size);
    return find_key(instance, key_to_text(key, key_size), nullptr);
}

bool keys_dict_is_key_present_str(KeysDict* instance, const char* key, size_t key_size) {
    zarn_check(key_size == instance->key_size);
    // A text of the wrong length simply finds no match, since the scanner yields only full-length
    // keys.
    return find_key(instance, upper(key), nullptr);
}

bool keys_dict_add_key(KeysDict* instance, const uint8_t* key, size_t key_size) {
    zarn_check(key_size == instance->key_size);
    return keys_dict_add_key_str(instance, key_to_text(key, key_size).c_str());
}

bool keys_dict_add_key_str(KeysDict* instance, const char* key) {
    const std::string line = upper(key) + "\n";
    if(line.size() != instance->key_size_symbols) return false;
    const size_t position = stream_tell(instance->stream);
    const bool written = stream_seek(instance->stream, 0, StreamOffsetFromEnd) &&
                         stream_write_cstring(instance->stream, line.c_str()) == line.size();
    // Back to where the stream was a moment ago; `written` tells the outcome.
    (void)stream_seek(instance->stream, int32_t(position), StreamOffsetFromStart);
    if(written) instance->total_keys++;
    return written;
}

bool keys_dict_delete_key(KeysDict* instance, const uint8_t* key, size_t key_size) {
    zarn_check(key_size == instance->key_size);
    size_t line_start = 0;
    if(!find_key(instance, key_to_text(key, key_size), &line_start)) return false;
    if(!stream_seek(instance->stream, int32_t(line_start), StreamOffsetFromStart)) return false;
    // The line's own length: the key, any CR, and its LF.
    ZarnString* line = zarn_string_alloc();
    stream_read_line(instance->stream, line);
    const size_t line_size = stream_tell(instance->stream) - line_start;
    zarn_string_free(line);
    const bool deleted = stream_seek(instance->stream, int32_t(line_start), StreamOffsetFromStart) &&
                         stream_delete(instance->stream, line_size);
    if(deleted) instance->total_keys--;
    // The next read starts over; `deleted` tells the outcome.
    (void)stream_rewind(instance->stream);
    return deleted;
}
