// Saved structures: the header is written byte by byte, so the file layout does not depend on the
// compiler's struct layout.
#include "saved_struct.h"

#include <cstring>
#include <memory>

#include "applications/services/storage/storage.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

constexpr char TAG[] = "SavedStruct";
// Four single bytes and the four bytes of the timestamp; both conversion functions and the payload
// offset in saved_struct_load depend on this size.
constexpr size_t kHeaderSize = 8;

struct SavedStructHeader {
    uint8_t magic;
    uint8_t version;
    uint8_t checksum;
    uint8_t flags;
    uint32_t timestamp;
};

// The sum wraps at 256, so bytes 200 and 100 give 44, and empty data gives 0. It covers the
// payload alone; the header's own bytes are not part of it.
uint8_t checksum_of(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for(size_t i = 0; i < size; i++) sum = uint8_t(sum + data[i]);
    return sum;
}

void header_to_bytes(const SavedStructHeader& header, uint8_t bytes[kHeaderSize]) {
    bytes[0] = header.magic;
    bytes[1] = header.version;
    bytes[2] = header.checksum;
    bytes[3] = header.flags;
    // The timestamp is stored lowest byte first: 0x12345678 becomes 78 56 34 12.
    for(int i = 0; i < 4; i++) bytes[4 + i] = uint8_t(header.timestamp >> (8 * i));
}

SavedStructHeader header_from_bytes(const uint8_t bytes[kHeaderSize]) {
    SavedStructHeader header = {bytes[0], bytes[1], bytes[2], bytes[3], 0};
    // Each byte is widened to uint32_t before the shift, since shifting a promoted int by 24 could
    // reach its sign bit.
    for(int i = 0; i < 4; i++) header.timestamp |= uint32_t(bytes[4 + i]) << (8 * i);
    return header;
}

// A storage file handle for the length of one call.
class ScopedFile {
public:
    // The handle is allocated from `storage_`, so `storage_` must stay declared before `file_`:
    // members are initialised in the order of their declaration, not of this list.
    ScopedFile() : storage_(static_cast<Storage*>(zarn_record_open(RECORD_STORAGE))), file_(storage_file_alloc(storage_)) {}
    ~ScopedFile() {
        // Teardown runs in reverse: the file handle goes while the storage record that it came
        // from is still open.
        storage_file_free(file_);
        zarn_record_close(RECORD_STORAGE);
    }
    // A copy would free the same handle and close the record a second time.
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    File* get() const { return file_; }

private:
    Storage* storage_;
    File* file_;
};

} // namespace

bool saved_struct_save(const char* path, const void* data, size_t size, uint8_t magic, uint8_t version) {
    ZARN_LOG_I(TAG, "Saving \"%s\"", path);
    ScopedFile file;
    if(!storage_file_open(file.get(), path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ZARN_LOG_E(TAG, "Open failed \"%s\". Error: '%s'", path, storage_file_get_error_desc(file.get()));
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint8_t header[kHeaderSize];
    // Flags and timestamp are written as zero, and saved_struct_load does not look at them.
    header_to_bytes({magic, version, checksum_of(bytes, size), 0, 0}, header);
    // The payload is written only after a complete header; a short count in either write makes the
    // save fail.
    const bool written = storage_file_write(file.get(), header, sizeof(header)) == sizeof(header) &&
                         storage_file_write(file.get(), bytes, size) == size;
    // The error is taken before the close, so that closing cannot replace the reason of a failed
    // write; the close's own error is used only when both writes succeeded.
    FS_Error error = storage_file_get_error(file.get());
    const bool closed = storage_file_close(file.get());
    if(written && !closed) error = storage_file_get_error(file.get());
    if(!written || !closed) ZARN_LOG_E(TAG, "Write failed \"%s\". Error: '%s'", path, storage_error_get_desc(error));
    // A failed close also fails the save, even when both writes reported full counts.
    return written && closed;
}

bool saved_struct_load(const char* path, void* data, size_t size, uint8_t magic, uint8_t version) {
    ZARN_LOG_I(TAG, "Loading \"%s\"", path);
    ScopedFile file;
    if(!storage_file_open(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ZARN_LOG_E(TAG, "Failed to read \"%s\". Error: %s", path, storage_file_get_error_desc(file.get()));
        return false;
    }
    const size_t total = kHeaderSize + size;
    // Everything is read into a separate buffer first, so a file that fails a later check leaves
    // `data` untouched.
    const auto buffer = std::make_unique<uint8_t[]>(total);
    // A file shorter than the header and `size` bytes is refused; a longer one passes, and its
    // extra bytes are neither read nor summed.
    if(storage_file_read(file.get(), buffer.get(), total) != total) {
        ZARN_LOG_E(TAG, "Size mismatch of file \"%s\"", path);
        return false;
    }
    const SavedStructHeader header = header_from_bytes(buffer.get());
    const uint8_t* payload = buffer.get() + kHeaderSize;
    if(header.magic != magic || header.version != version) {
        ZARN_LOG_E(TAG, "Magic(%d != %d) or Version(%d != %d) mismatch of file \"%s\"", header.magic, magic,
            header.version, version, path);
        return false;
    }
    const uint8_t checksum = checksum_of(payload, size);
    if(header.checksum != checksum) {
        ZARN_LOG_E(TAG, "Checksum(%d != %d) mismatch of file \"%s\"", header.checksum, checksum, path);
        return false;
    }
    // The payload is a raw memory image, so the structure's layout must match the one it was saved
    // with.
    memcpy(data, payload, size);
    return true;
}

bool saved_struct_get_metadata(const char* path, uint8_t* magic, uint8_t* version, size_t* payload_size) {
    ScopedFile file;
    if(!storage_file_open(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ZARN_LOG_E(TAG, "Failed to read \"%s\". Error: %s", path, storage_file_get_error_desc(file.get()));
        return false;
    }
    uint8_t bytes[kHeaderSize];
    // Only the header has to be present; magic, version and checksum are handed out or ignored
    // here without being checked.
    if(storage_file_read(file.get(), bytes, sizeof(bytes)) != sizeof(bytes)) {
        ZARN_LOG_E(TAG, "Failed to read header");
        return false;
    }
    const SavedStructHeader header = header_from_bytes(bytes);
    if(magic) *magic = header.magic;
    if(version) *version = header.version;
    // The header was read completely, so the file has at least 8 bytes and the subtraction cannot
    // wrap: a 108-byte file gives 100.
    if(payload_size) *payload_size = size_t(storage_file_size(file.get()) - kHeaderSize);
    return true;
}
