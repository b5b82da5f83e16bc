// Key-value lines on streams. Keys are found by scanning forward from the position; values start
// after the colon and one optional space, and never past the line's end.
#include "korvex_format_stream.h"
#include "korvex_format_stream_i.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "lib/toolbox/cli/strint.h"
#include "lib/toolbox/hex.h"
#include "zarn/core/check.h"

namespace {

// Reads go in blocks of this size and usually run past the byte of interest, so the scanners seek
// back before they return.
constexpr size_t kBlockSize = 32;
constexpr char kDelimiter = ':';
constexpr char kComment = '#';
constexpr char kEol = '\n';
constexpr char kCr = '\r';

// CR counts as a space so that files with CRLF line ends parse like those with LF. LF is left out
// because it ends the value and the callers test for it themselves.
bool is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == kCr;
}

bool write_text(Stream* stream, const std::string& text) {
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text.data()), text.size()) == text.size();
}

// Moves the stream back onto byte `index` of the block just read.
bool seek_in_block(Stream* stream, size_t index, size_t block_size) {
    // Valid only right after the read, with the position at the block's end: index 10 of a 32-byte
    // block is a seek by -22. The casts come first because the difference is negative.
    return stream_seek(stream, int32_t(index) - int32_t(block_size), StreamOffsetFromCurrent);
}

// Scans for the next key line and places the stream on its value (after ':' and one optional
// space). `line_start` (may be NULL) receives the offset of the key's line.
bool seek_to_key(Stream* stream, const char* key, bool strict_mode, size_t* line_start) {
    std::string found_key;
    // The starting position is taken for the start of a line. After a read that stopped within a
    // line, the leftover text is gathered as if it were a key and dropped at the next LF.
    bool at_line_start = true;
    bool collecting = true;
    size_t start = stream_tell(stream);
    uint8_t block[kBlockSize];
    for(;;) {
        // Taken before the read, so that a byte's index in the block can be turned into a stream
        // offset.
        const size_t block_start = stream_tell(stream);
        const size_t read = stream_read(stream, block, sizeof(block));
        if(read == 0) return false;
        bool rescan = false;
        for(size_t i = 0; i < read && !rescan; i++) {
            const uint8_t c = block[i];
            if(c == kEol) {
                at_line_start = true;
                collecting = true;
                found_key.clear();
                // The next line starts just behind the LF: with the block at 32 and the LF at
                // index 5, that is offset 38.
                start = block_start + i + 1;
            } else if(c == kCr) {
                // Kept out of the key and not counted as the line's first character.
                continue;
            } else if(at_line_start && (c == kComment || c == kDelimiter)) {
                // A comment, or a line with nothing before its colon, holds no key and is skipped
                // up to its LF. A '#' further along is ordinary key text.
                at_line_start = false;
                collecting = false;
            } else if(collecting && c == kDelimiter) {
                // Back onto the colon, so that both outcomes below start from a known position
                // rather than the end of the block.
                if(!seek_in_block(stream, i, read)) return false;
                if(found_key == key) {
                    if(line_start) *line_start = start;
                    if(!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;
                    uint8_t next = 0;
                    // Only one space belongs to the separator. Any other byte, an LF included, is
                    // part of what the value reader must see, so the stream steps back onto it. A
                    // stream that ends at the colon still counts as found.
                    if(stream_read(stream, &next, 1) == 1 && next != ' ') {
                        return stream_seek(stream, -1, StreamOffsetFromCurrent);
                    }
                    return true;
                }
                // The first key that differs ends a strict search; comments, blank lines and lines
                // without a colon have been passed over by then.
                if(strict_mode) return false;
                // Read on from the colon; the rest of this line is not a key.
                collecting = false;
                // The stream now stands on the colon, so the rest of this block is dropped and
                // read again from there. With collecting off, the colon is then treated as plain
                // text.
                rescan = true;
            } else {
                at_line_start = false;
                // Leading and inner spaces become part of the key, and the comparison is exact,
                // including case.
                if(collecting) found_key.push_back(char(c));
            }
        }
    }
}

// One array element. `last` tells that the line holds no further element after it.
bool read_value(Stream* stream, std::string& value, bool* last) {
    // The state outlives a block, so an element split across two reads is still put together. For
    // "12  7" and LF, the first call gives "12" with last false and stops on the 7; the second
    // gives "7" with last true.
    enum class State { Leading, Value, Trailing };
    State state = State::Leading;
    value.clear();
    uint8_t block[kBlockSize];
    for(;;) {
        const size_t read = stream_read(stream, block, sizeof(block));
        if(read == 0) {
            *last = true;
            // The end of the stream closes an element just as an LF does, but spaces alone are not
            // an element.
            return state != State::Leading;
        }
        for(size_t i = 0; i < read; i++) {
            const uint8_t c = block[i];
            switch(state) {
            case State::Leading:
                if(c == kEol) {
                    // The LF is left unread, so that a repeated call fails here again instead of
                    // taking a value from the next line.
                    seek_in_block(stream, i, read);
                    return false;
                }
                if(!is_space(c)) {
                    value.push_back(char(c));
                    state = State::Value;
                }
                break;
            case State::Value:
                if(c == kEol) {
                    *last = true;
                    return seek_in_block(stream, i, read);
                }
                if(is_space(c)) {
                    // The element is complete, but the spaces after it must be crossed to learn
                    // whether another one follows.
                    state = State::Trailing;
                } else {
                    value.push_back(char(c));
                }
                break;
            case State::Trailing:
                if(!is_space(c)) {
                    *last = c == kEol;
                    return seek_in_block(stream, i, read);
                }
                break;
            }
        }
    }
}

// Places the stream on the next LF from the position on; false at the end of the stream.
bool seek_to_eol(Stream* stream) {
    uint8_t block[kBlockSize];
    for(size_t read; (read = stream_read(stream, block, sizeof(block))) > 0;) {
        const void* eol = memchr(block, kEol, read);
        // The distance from the start of the block is the index that seek_in_block expects.
        if(eol) return seek_in_block(stream, size_t(static_cast<const uint8_t*>(eol) - block), read);
    }
    return false;
}

// The rest of the line without CR, the stream left on the LF.
void read_rest_of_line(Stream* stream, ZarnString* out) {
    zarn_string_reset(out);
    uint8_t block[kBlockSize];
    for(size_t read; (read = stream_read(stream, block, sizeof(block))) > 0;) {
        for(size_t i = 0; i < read; i++) {
            if(block[i] == kEol) {
                seek_in_block(stream, i, read);
                return;
            }
            if(block[i] != kCr) zarn_string_push_back(out, char(block[i]));
        }
    }
}

bool convert(const std::string& token, KorvexStreamValue type, void* data, size_t index) {
    switch(type) {
    case KorvexStreamValueHex:
        // Needs two digits, the width format_element writes, so a lone "A" is refused.
        return token.size() >= 2 && hex_char_to_uint8(token[0], token[1], static_cast<uint8_t*>(data) + index);
    case KorvexStreamValueFloat: {
        char* end = nullptr;
        const float value = strtof(token.c_str(), &end);
        // The whole token must be a number: "1.5x" stops at the x and fails.
        if(end != token.c_str() + token.size()) return false;
        static_cast<float*>(data)[index] = value;
        return true;
    }
    case KorvexStreamValueInt32:
        return strint_to_int32(token.c_str(), nullptr, static_cast<int32_t*>(data) + index, 10) == StrintParseNoError;
    case KorvexStreamValueUint32:
        return strint_to_uint32(token.c_str(), nullptr, static_cast<uint32_t*>(data) + index, 10) == StrintParseNoError;
    case KorvexStreamValueHexUint64:
        return token.size() >= 16 && hex_chars_to_uint64(token.c_str(), static_cast<uint64_t*>(data) + index);
    case KorvexStreamValueBool:
        static_cast<bool*>(data)[index] = strcasecmp(token.c_str(), "true") == 0;
        return true;
    default:
        // Strings never come here, as the line reader handles them before it splits the line into
        // tokens.
        zarn_crash("unknown value type");
    }
}

std::string format_element(KorvexStreamValue type, const void* data, size_t index) {
    char text[24];
    switch(type) {
    case KorvexStreamValueHex:
        // Padded to two digits because convert refuses a shorter token.
        snprintf(text, sizeof(text), "%02X", static_cast<const uint8_t*>(data)[index]);
        break;
    case KorvexStreamValueFloat:
        snprintf(text, sizeof(text), "%f", double(static_cast<const float*>(data)[index]));
        break;
    case KorvexStreamValueInt32:
        snprintf(text, sizeof(text), "%" PRIi32, static_cast<const int32_t*>(data)[index]);
        break;
    case KorvexStreamValueUint32:
        snprintf(text, sizeof(text), "%" PRIu32, static_cast<const uint32_t*>(data)[index]);
        break;
    case KorvexStreamValueHexUint64: {
        const uint64_t value = static_cast<const uint64_t*>(data)[index];
        // Printed as two zero-padded 32-bit halves, high half first, which always makes 16 digits:
        // 0x100000002 becomes "0000000100000002".
        snprintf(text, sizeof(text), "%08" PRIX32 "%08" PRIX32, uint32_t(value >> 32), uint32_t(value));
        break;
    }
    case KorvexStreamValueBool:
        return static_cast<const bool*>(data)[index] ? "true" : "false";
    default:
        zarn_crash("unknown value type");
    }
    return text;
}

// Keys and strings that would break the one-line layout.
bool writable(const KorvexStreamWriteData* write_data) {
    const char* key = write_data->key;
    // An empty key or one starting with '#' would be skipped by the scanner, a colon would cut the
    // key short, and a line break would split it.
    if(key[0] == '\0' || key[0] == kComment || strpbrk(key, ":\r\n")) return false;
    // The type is tested first, since only for strings does data point to text.
    return write_data->type != KorvexStreamValueStr || !strpbrk(static_cast<const char*>(write_data->data), "\r\n");
}

bool write_value_line_callback(Stream* stream, const void* context) {
    return korvex_format_stream_write_value_line(stream, static_cast<const KorvexStreamWriteData*>(context));
}

} // namespace

bool korvex_format_stream_seek_to_key(Stream* stream, const char* key, bool strict_mode) {
    return seek_to_key(stream, key, strict_mode, nullptr);
}

bool korvex_format_stream_write_value_line(Stream* stream, const KorvexStreamWriteData* write_data) {
    // Comes before the checks so that a deletion, which has null data, succeeds without writing.
    if(write_data->type == KorvexStreamValueIgnore) return true;
    if(!writable(write_data)) return false;
    // The line is put together in memory and sent in a single write.
    std::string line = std::string(write_data->key) + ": ";
    if(write_data->type == KorvexStreamValueStr) {
        line += static_cast<const char*>(write_data->data);
    } else {
        for(size_t i = 0; i < write_data->data_size; i++) {
            if(i > 0) line += ' ';
            line += format_element(write_data->type, write_data->data, i);
        }
    }
    line += kEol;
    return write_text(stream, line);
}

bool korvex_format_stream_read_value_line(
    Stream* stream,
    const char* key,
    KorvexStreamValue type,
    void* data,
    size_t data_size,
    bool strict_mode) {
    if(!seek_to_key(stream, key, strict_mode, nullptr)) return false;
    if(type == KorvexStreamValueStr) {
        auto* out = static_cast<ZarnString*>(data);
        read_rest_of_line(stream, out);
        return !zarn_string_empty(out);
    }
    std::string token;
    for(size_t i = 0; i < data_size; i++) {
        bool last = false;
        if(!read_value(stream, token, &last) || !convert(token, type, data, i)) return false;
        // Too few values is a failure. Too many is not: the surplus stays unread on the line.
        if(last && i + 1 < data_size) return false;
    }
    return true;
}

bool korvex_format_stream_get_value_count(Stream* stream, const char* key, uint32_t* count, bool strict_mode) {
    const size_t position = stream_tell(stream);
    uint32_t found = 0;
    bool line_ended = false;
    if(seek_to_key(stream, key, strict_mode, nullptr)) {
        std::string token;
        bool last = false;
        // The flag set by the last element ends the loop, so the count stops at the end of this
        // line: "K: 1 2 3" gives 3.
        while(!line_ended && read_value(stream, token, &last)) {
            found++;
            line_ended = last;
        }
    }
    // Done even when the key was not found, because the search has moved the stream.
    const bool restored = stream_seek(stream, int32_t(position), StreamOffsetFromStart);
    *count = found;
    return restored && found > 0 && line_ended;
}

bool korvex_format_stream_delete_key_and_write(Stream* stream, const KorvexStreamWriteData* write_data, bool strict_mode) {
    // Starts from the top, so a key above the current position is found as well.
    if(stream_size(stream) == 0 || !stream_rewind(stream)) return false;
    size_t line_start = 0;
    if(!seek_to_key(stream, write_data->key, strict_mode, &line_start)) return false;
    // The LF belongs to the removed range because the new line brings its own. A last line without
    // an LF ends at the stream's size.
    const size_t line_end = seek_to_eol(stream) ? stream_tell(stream) + 1 : stream_size(stream);
    if(!stream_seek(stream, int32_t(line_start), StreamOffsetFromStart)) return false;
    // For "A: 1" and "B: 2", each ended by an LF, replacing B removes 5 bytes from offset 5 up to
    // 10 and inserts the new line there.
    return stream_delete_and_insert(stream, line_end - line_start, write_value_line_callback, write_data);
}

bool korvex_format_stream_write_comment_cstr(Stream* stream, const char* data) {
    // The leading '#' is what makes key searches skip this line, even if the text contains a
    // colon.
    return write_text(stream, std::string("# ") + data + kEol);
}
