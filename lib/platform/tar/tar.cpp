// ustar records: parsing (with the ustar prefix, GNU long names and extended-header paths) and
// writing, over the caller's stream operations.
#include "tar.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kNameField = 100;
constexpr size_t kPrefixField = 155;
// Longest GNU long-name or extended-header member read.
constexpr size_t kExtensionMax = 4096;
// Extension records in front of one member.
constexpr int kExtensionsMax = 4;

// Byte offsets within a record. The next offset gives a field's width: size starts at 124 and
// mtime at 136, so size has 12 bytes.
struct Fields {
    static constexpr size_t name = 0, mode = 100, uid = 108, gid = 116, size = 124, mtime = 136, checksum = 148,
                            type = 156, magic = 257, version = 263, prefix = 345;
};

// Member data fills whole records. With 512-byte records, 0 stays 0, 1 and 512 give 512, and 513
// gives 1024.
size_t padded(size_t size) {
    return (size + TAR_RECORD_SIZE - 1) / TAR_RECORD_SIZE * TAR_RECORD_SIZE;
}

int stream_read(Tar* tar, void* data, size_t size) {
    const int error = tar->ops->read(tar->stream, data, size);
    // The position moves by the full size, so the read operation must deliver exactly that many
    // bytes or report an error. stream_write expects the same.
    if(error == TAR_ESUCCESS) tar->position += size;
    return error;
}

int stream_write(Tar* tar, const void* data, size_t size) {
    const int error = tar->ops->write(tar->stream, data, size);
    if(error == TAR_ESUCCESS) tar->position += size;
    return error;
}

int stream_seek(Tar* tar, size_t position) {
    // No call is made when the stream is already in place, so reading members in order with all
    // their data needs few seeks. Going back is refused except to the start.
    if(position == tar->position) return TAR_ESUCCESS;
    if(position < tar->position && position != 0) return TAR_ESEEKFAIL;
    const int error = tar->ops->seek(tar->stream, position);
    if(error == TAR_ESUCCESS) tar->position = position;
    return error;
}

// Octal field: leading spaces, digits, then NUL or space. False for anything else or overflow.
bool parse_octal(const uint8_t* field, size_t length, uint32_t* value) {
    size_t i = 0;
    while(i < length && field[i] == ' ') i++;
    // Wider than the result, so that overflow shows before it can wrap: 37777777777 is 4294967295
    // and passes, 40000000000 is one more and fails.
    uint64_t result = 0;
    for(; i < length && field[i] >= '0' && field[i] <= '7'; i++) {
        result = result * 8 + uint64_t(field[i] - '0');
        if(result > UINT32_MAX) return false;
    }
    // A field without digits passes as 0 if it ends, or goes on with NUL or a space.
    if(i < length && field[i] != '\0' && field[i] != ' ') return false;
    *value = uint32_t(result);
    return true;
}

// Writes length - 1 digits, padded with zeros, and a NUL: 0644 in 8 bytes becomes "0000644". The
// value must fit those digits; the 11 digits of a 12-byte field hold any 32-bit value.
void write_octal(uint8_t* field, size_t length, uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "%0*o", int(length - 1), unsigned(value));
    memcpy(field, text, length - 1);
    field[length - 1] = '\0';
}

uint32_t checksum_of(const uint8_t* record) {
    uint32_t sum = 0;
    for(size_t i = 0; i < TAR_RECORD_SIZE; i++) {
        // The sum cannot include itself, so its own 8 bytes count as spaces whatever they hold.
        // The writer can therefore call this before filling them in.
        const bool in_field = i >= Fields::checksum && i < Fields::checksum + 8;
        sum += in_field ? uint32_t(' ') : record[i];
    }
    return sum;
}

bool is_zero(const uint8_t* record) {
    for(size_t i = 0; i < TAR_RECORD_SIZE; i++) {
        if(record[i]) return false;
    }
    return true;
}

// Copies a field that may fill its length without a terminator.
size_t copy_field(char* out, const uint8_t* field, size_t length) {
    // The output needs room for length + 1 bytes, as a full field gets its terminator added here.
    const size_t used = strnlen(reinterpret_cast<const char*>(field), length);
    memcpy(out, field, used);
    out[used] = '\0';
    return used;
}

int parse_record(const uint8_t* record, TarHeader* header) {
    // Must come before the checksum test: an all-zero record stores 0 but sums to 8 * 32 = 256, so
    // the end of the archive would be reported as a bad checksum.
    if(is_zero(record)) return TAR_ENULLRECORD;
    uint32_t stored = 0;
    if(!parse_octal(record + Fields::checksum, 8, &stored) || stored != checksum_of(record)) return TAR_EBADCHKSUM;
    if(!parse_octal(record + Fields::mode, 8, &header->mode) || !parse_octal(record + Fields::size, 12, &header->size) ||
        !parse_octal(record + Fields::mtime, 12, &header->mtime)) {
        return TAR_EBADHEADER;
    }
    // Archives older than ustar leave the type byte NUL for a regular file.
    header->type = record[Fields::type] == '\0' ? TAR_TYPE_REG : char(record[Fields::type]);
    size_t used = 0;
    // Five characters are compared, so both the POSIX magic, which ends in NUL, and the GNU one,
    // which goes on with a space, match.
    if(memcmp(record + Fields::magic, "ustar", 5) == 0 && record[Fields::prefix] != '\0') {
        used = copy_field(header->name, record + Fields::prefix, kPrefixField);
        // The separator is not stored in the record. Prefix "usr/lib" and name "a.txt" give
        // "usr/lib/a.txt". The longest result is 155 + 1 + 100 characters, and header->name must
        // hold that and a terminator.
        header->name[used++] = '/';
    }
    copy_field(header->name + used, record + Fields::name, kNameField);
    return TAR_ESUCCESS;
}

// The value of "path=" in extended-header records ("LENGTH path=VALUE\n"); false when absent.
bool pax_path(const char* data, size_t size, char* name) {
    size_t at = 0;
    while(at < size) {
        size_t length = 0;
        size_t i = at;
        while(i < size && data[i] >= '0' && data[i] <= '9') length = length * 10 + size_t(data[i++] - '0');
        // LENGTH covers the whole record with its own digits, the space and the newline. A zero
        // would keep the loop in place. Requiring the newline at the last byte also puts the
        // record's end past the space, so rest below cannot wrap.
        if(i >= size || data[i] != ' ' || length == 0 || at + length > size || data[at + length - 1] != '\n') return false;
        const char* keyword = data + i + 1;
        // For "18 path=dir/a.txt\n", i stops at 2 and rest is 17 - 3 = 14, which leaves 9
        // characters for the value.
        const size_t rest = at + length - 1 - (i + 1);
        if(rest >= 5 && memcmp(keyword, "path=", 5) == 0) {
            const size_t value = rest - 5;
            // An empty or overlong path is treated as absent and leaves name untouched.
            if(value == 0 || value > TAR_NAME_MAX) return false;
            memcpy(name, keyword + 5, value);
            name[value] = '\0';
            return true;
        }
        at += length;
    }
    return false;
}

// Reads the header at the current position, with the extension records in front of it.
int read_member_header(Tar* tar) {
    uint8_t record[TAR_RECORD_SIZE];
    char long_name[TAR_NAME_MAX + 1] = {};
    // One pass more than the limit, for the member's own record after four extensions. If the
    // fifth record is an extension too, the loop runs out and the header is rejected.
    for(int extension = 0; extension <= kExtensionsMax; extension++) {
        int error = stream_read(tar, record, sizeof(record));
        if(error != TAR_ESUCCESS) return error;
        error = parse_record(record, &tar->header);
        if(error != TAR_ESUCCESS) return error;
        const char type = tar->header.type;
        // 'L' carries a GNU long name, 'x' an extended header for the next member and 'g' a global
        // one. The body of 'g' is read past and ignored.
        if(type != 'L' && type != 'x' && type != 'g') {
            if(long_name[0]) strcpy(tar->header.name, long_name);
            tar->data_done = 0;
            // This is where the member's data begins, just after its record. tar_read_data and
            // tar_next work out their positions from it.
            tar->header_position = tar->position;
            tar->has_header = true;
            return TAR_ESUCCESS;
        }
        // Checked before allocating, so a damaged size field cannot ask for a huge buffer.
        if(tar->header.size > kExtensionMax) return TAR_EBADHEADER;
        // The padding is read along with the body, which leaves the stream at the next record.
        const size_t stored = padded(tar->header.size);
        char* data = static_cast<char*>(malloc(stored + 1));
        error = stream_read(tar, data, stored);
        data[tar->header.size] = '\0';
        if(error == TAR_ESUCCESS && type == 'L') {
            // The name may or may not carry its own NUL. Either way a terminator follows the
            // counted characters, and the copy takes it along.
            const size_t length = strnlen(data, tar->header.size);
            if(length == 0 || length > TAR_NAME_MAX) error = TAR_EBADHEADER;
            else memcpy(long_name, data, length + 1);
        } else if(error == TAR_ESUCCESS && type == 'x') {
            // The result is not checked, because an extended header may hold other keywords and no
            // path. long_name then keeps what it had.
            pax_path(data, tar->header.size, long_name);
        }
        free(data);
        if(error != TAR_ESUCCESS) return error;
    }
    return TAR_EBADHEADER;
}

} // namespace

void tar_init(Tar* tar, const TarOps* ops, void* stream) {
    memset(tar, 0, sizeof(*tar));
    // Only the pointer is kept, so the operations table must outlive the Tar. Position 0 assumes a
    // stream at its start.
    tar->ops = ops;
    tar->stream = stream;
}

int tar_close(Tar* tar) {
    const int error = tar->ops->close(tar->stream);
    // Cleared even when closing failed; the Tar needs tar_init before it is used again.
    tar->ops = nullptr;
    return error;
}

int tar_rewind(Tar* tar) {
    tar->has_header = false;
    // Calls seek directly, since stream_seek would skip the call at position 0, and position does
    // not count bytes taken by a failed read.
    const int error = tar->ops->seek(tar->stream, 0);
    if(error == TAR_ESUCCESS) tar->position = 0;
    return error;
}

int tar_read_header(Tar* tar, TarHeader* header) {
    // The header is kept, so repeated calls return the same member until tar_next or tar_rewind.
    if(!tar->has_header) {
        const int error = read_member_header(tar);
        if(error != TAR_ESUCCESS) return error;
    }
    *header = tar->header;
    return TAR_ESUCCESS;
}

int tar_next(Tar* tar) {
    // On a fresh or rewound archive this reads the first header just to skip that member, so the
    // call ends at the second one.
    if(!tar->has_header) {
        const int error = read_member_header(tar);
        if(error != TAR_ESUCCESS) return error;
    }
    tar->has_header = false;
    // Computed from the start of the data, so it does not matter how much was read. With data at
    // 512 and a size of 700, the next header is at 512 + 1024 = 1536.
    const int error = stream_seek(tar, tar->header_position + padded(tar->header.size));
    if(error != TAR_ESUCCESS) return error;
    return read_member_header(tar);
}

int tar_find(Tar* tar, const char* name, TarHeader* header) {
    // Each search starts from the beginning, and the first exact match wins. The member found
    // stays current, so tar_read_data can follow directly.
    int error = tar_rewind(tar);
    if(error != TAR_ESUCCESS) return error;
    while((error = tar_read_header(tar, header)) == TAR_ESUCCESS) {
        if(strcmp(header->name, name) == 0) return TAR_ESUCCESS;
        error = tar_next(tar);
        if(error != TAR_ESUCCESS) break;
    }
    // Reaching the zero record means the name is absent; other errors are passed on as they are.
    return error == TAR_ENULLRECORD ? TAR_ENOTFOUND : error;
}

int tar_read_data(Tar* tar, void* data, size_t size) {
    if(!tar->has_header) return TAR_EFAILURE;
    // data_done never exceeds the size, so the subtraction cannot wrap. A request beyond the end
    // is refused whole, not shortened.
    if(size > tar->header.size - tar->data_done) return TAR_EREADFAIL;
    const int error = stream_seek(tar, tar->header_position + tar->data_done);
    if(error != TAR_ESUCCESS) return error;
    const int read = stream_read(tar, data, size);
    if(read == TAR_ESUCCESS) tar->data_done += size;
    return read;
}

int tar_write_header(Tar* tar, const TarHeader* header) {
    const size_t length = strnlen(header->name, TAR_NAME_MAX + 1);
    if(length == 0 || length > TAR_NAME_MAX) return TAR_ENAMETOOLONG;
    uint8_t record[TAR_RECORD_SIZE] = {};
    size_t split = 0;
    // A name of exactly 100 characters fits without a terminator, which copy_field allows for on
    // reading.
    if(length > kNameField) {
        // The longest prefix that fits, ending at a '/', with a name part that fits too.
        for(size_t i = length - 1; i > 0 && split == 0; i--) {
            // With 60 characters, a '/' and 59 more, i stops at 60: the prefix gets 60, the name
            // 59, and the '/' is dropped because parse_record puts it back. The last test stops a
            // directory's trailing '/' from leaving an empty name.
            if(header->name[i] == '/' && i <= kPrefixField && length - i - 1 <= kNameField && length - i - 1 > 0) {
                split = i;
            }
        }
        if(split == 0) return TAR_ENAMETOOLONG;
        memcpy(record + Fields::prefix, header->name, split);
        memcpy(record + Fields::name, header->name + split + 1, length - split - 1);
    } else {
        memcpy(record + Fields::name, header->name, length);
    }
    write_octal(record + Fields::mode, 8, header->mode);
    write_octal(record + Fields::uid, 8, 0);
    write_octal(record + Fields::gid, 8, 0);
    write_octal(record + Fields::size, 12, header->size);
    write_octal(record + Fields::mtime, 12, header->mtime);
    record[Fields::type] = uint8_t(header->type);
    memcpy(record + Fields::magic, "ustar", 6);
    memcpy(record + Fields::version, "00", 2);
    char checksum[8];
    // Comes after every other field is in place, since it sums them. Six digits are enough: 512
    // bytes of 255 add up to 130560, octal 377000. The field ends in a NUL and a space.
    snprintf(checksum, sizeof(checksum), "%06o", unsigned(checksum_of(record)));
    memcpy(record + Fields::checksum, checksum, 7);
    record[Fields::checksum + 7] = ' ';
    const int error = stream_write(tar, record, sizeof(record));
    if(error != TAR_ESUCCESS) return error;
    // The number of bytes tar_write_data will accept for this member; a directory gets none.
    tar->data_left = header->type == TAR_TYPE_DIR ? 0 : header->size;
    tar->data_done = 0;
    return TAR_ESUCCESS;
}

int tar_write_file_header(Tar* tar, const char* name, uint32_t size) {
    TarHeader header = {};
    header.mode = 0644;
    header.size = size;
    header.type = TAR_TYPE_REG;
    // Checked before the copy, which has no bound of its own. The modification time stays 0.
    if(strlen(name) > TAR_NAME_MAX) return TAR_ENAMETOOLONG;
    strcpy(header.name, name);
    return tar_write_header(tar, &header);
}

int tar_write_dir_header(Tar* tar, const char* name) {
    TarHeader header = {};
    header.mode = 0755;
    header.type = TAR_TYPE_DIR;
    const size_t length = strlen(name);
    const bool slash = length > 0 && name[length - 1] == '/';
    // Counts the '/' that may be appended: "dir" is stored as "dir/", while "dir/" stays as it is.
    if(length + (slash ? 0 : 1) > TAR_NAME_MAX) return TAR_ENAMETOOLONG;
    strcpy(header.name, name);
    if(!slash) strcat(header.name, "/");
    return tar_write_header(tar, &header);
}

int tar_write_data(Tar* tar, const void* data, size_t size) {
    // Data may come in several pieces, but together they may not exceed the size already written
    // in the header.
    if(size > tar->data_left) return TAR_EWRITEFAIL;
    const int error = stream_write(tar, data, size);
    if(error != TAR_ESUCCESS) return error;
    tar->data_left -= size;
    tar->data_done += size;
    return TAR_ESUCCESS;
}

int tar_write_member_end(Tar* tar) {
    // A member cannot end short of its announced size, as readers find the next header from that
    // size.
    if(tar->data_left != 0) return TAR_EFAILURE;
    static const uint8_t zeros[TAR_RECORD_SIZE] = {};
    // 700 bytes of data get 324 zeros to reach 1024; a multiple of the record size gets none.
    // Clearing data_done makes a repeated call write nothing.
    const size_t padding = padded(tar->data_done) - tar->data_done;
    tar->data_done = 0;
    return padding ? stream_write(tar, zeros, padding) : TAR_ESUCCESS;
}

// Two zero records mark the end of the archive; tar_find stops at the first. The stream stays open
// until tar_close.
int tar_finalize(Tar* tar) {
    static const uint8_t zeros[TAR_RECORD_SIZE] = {};
    const int error = stream_write(tar, zeros, sizeof(zeros));
    return error != TAR_ESUCCESS ? error : stream_write(tar, zeros, sizeof(zeros));
}

const char* tar_strerror(int error) {
    switch(error) {
    case TAR_ESUCCESS: return "success";
    case TAR_EFAILURE: return "failure";
    case TAR_EOPENFAIL: return "could not open";
    case TAR_EREADFAIL: return "could not read";
    case TAR_EWRITEFAIL: return "could not write";
    case TAR_ESEEKFAIL: return "could not seek";
    case TAR_EBADCHKSUM: return "bad checksum";
    case TAR_ENULLRECORD: return "null record";
    case TAR_ENOTFOUND: return "file not found";
    case TAR_ENAMETOOLONG: return "name too long";
    case TAR_EBADHEADER: return "bad header";
    default: return "unknown error";
    }
}
