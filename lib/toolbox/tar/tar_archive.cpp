// Tar archives on the storage service, over the ustar core: plain files, or a heatshrink stream
// decoded on the fly behind its 7-byte header.
#include "tar_archive.h"

#include <string.h>

#include <string>

#include "lib/platform/tar/tar.h"
#include "lib/toolbox/compress.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"

#define TAG "TarArch"

namespace {

constexpr size_t kBlockSize = 512;
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryMs = 25;
constexpr size_t kDirNameMax = 256;

} // namespace

struct TarArchive {
    Storage* storage;
    File* stream;
    Tar tar;
    bool tar_open;
    TarOpenMode mode;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

// ---- Stream operations over a plain file

int file_read(void* stream, void* data, size_t size) {
    return storage_file_read(static_cast<File*>(stream), data, size) == size ? TAR_ESUCCESS : TAR_EREADFAIL;
}

int file_write(void* stream, const void* data, size_t size) {
    return storage_file_write(static_cast<File*>(stream), data, size) == size ? TAR_ESUCCESS : TAR_EWRITEFAIL;
}

int file_seek(void* stream, size_t position) {
    if(position > UINT32_MAX) return TAR_ESEEKFAIL;
    return storage_file_seek(static_cast<File*>(stream), uint32_t(position), true) ? TAR_ESUCCESS : TAR_ESEEKFAIL;
}

int file_close(void* stream) {
    return storage_file_close(static_cast<File*>(stream)) ? TAR_ESUCCESS : TAR_EFAILURE;
}

constexpr TarOps kFileOps = {file_read, file_write, file_seek, file_close};

// ---- Stream operations over a compressed file

struct HeatshrinkStream {
    File* file;
    CompressStreamDecoder* decoder;
};

size_t heatshrink_source(void* context, uint8_t* buffer, size_t size) {
    return storage_file_read(static_cast<File*>(context), buffer, size);
}

int heatshrink_read(void* stream, void* data, size_t size) {
    auto* state = static_cast<HeatshrinkStream*>(stream);
    return compress_stream_decoder_read(state->decoder, static_cast<uint8_t*>(data), size) ? TAR_ESUCCESS
                                                                                           : TAR_EREADFAIL;
}

int heatshrink_write(void*, const void*, size_t) {
    return TAR_EWRITEFAIL;
}

int heatshrink_seek(void* stream, size_t position) {
    auto* state = static_cast<HeatshrinkStream*>(stream);
    if(position == 0) {
        if(!storage_file_seek(state->file, sizeof(HeatshrinkStreamHeader), true)) return TAR_ESEEKFAIL;
        compress_stream_decoder_rewind(state->decoder);
        return TAR_ESUCCESS;
    }
    return compress_stream_decoder_seek(state->decoder, position) ? TAR_ESUCCESS : TAR_ESEEKFAIL;
}

int heatshrink_close(void* stream) {
    auto* state = static_cast<HeatshrinkStream*>(stream);
    compress_stream_decoder_free(state->decoder);
    const bool closed = storage_file_close(state->file);
    delete state;
    return closed ? TAR_ESUCCESS : TAR_EFAILURE;
}

constexpr TarOps kHeatshrinkOps = {heatshrink_read, heatshrink_write, heatshrink_seek, heatshrink_close};

bool open_heatshrink(TarArchive* archive, const char* path) {
    if(!storage_file_open(archive->stream, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        (void)storage_file_close(archive->stream);
        return false;
    }
    HeatshrinkStreamHeader header = {};
    const bool read = storage_file_read(archive->stream, &header, sizeof(header)) == sizeof(header);
    const CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2, HEATSHRINK_STREAM_INPUT_BUFFER_SIZE};
    if(!read || header.magic != HEATSHRINK_STREAM_HEADER_MAGIC || !compress_config_heatshrink_is_valid(&config)) {
        ZARN_LOG_E(TAG, "Not a compressed archive: '%s'", path);
        (void)storage_file_close(archive->stream);
        return false;
    }
    auto* state = new HeatshrinkStream{archive->stream, nullptr};
    state->decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, heatshrink_source, archive->stream);
    tar_init(&archive->tar, &kHeatshrinkOps, state);
    return true;
}

// ---- Names taken from an archive

enum class NameCheck { Ok, Skip, Unsafe };

// Drops a leading "./" (any number) and a trailing '/'; "." alone is skipped. Absolute names,
// "..", '\\', ':' and control characters are refused.
NameCheck check_name(const char* raw, std::string& name) {
    name = raw;
    while(name.compare(0, 2, "./") == 0) name.erase(0, 2);
    while(name.size() > 1 && name.back() == '/') name.pop_back();
    if(name.empty() || name == ".") return NameCheck::Skip;
    if(name[0] == '/') return NameCheck::Unsafe;
    for(const char c : name) {
        if(c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return NameCheck::Unsafe;
    }
    size_t start = 0;
    while(start <= name.size()) {
        size_t end = name.find('/', start);
        if(end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if(part == ".." || part == ".") return NameCheck::Unsafe;
        start = end + 1;
    }
    return NameCheck::Ok;
}

// Opens `path` with the given mode, trying 10 times 25 ms apart; `before_retry` runs once after
// the first failure.
template <typename BeforeRetry>
bool open_with_retries(File* file, const char* path, FS_AccessMode access, FS_OpenMode mode, BeforeRetry before_retry) {
    for(int attempt = 1; attempt <= kOpenAttempts; attempt++) {
        if(storage_file_open(file, path, access, mode)) return true;
        (void)storage_file_close(file);
        ZARN_LOG_W(TAG, "Failed to open '%s', reties: %d", path, kOpenAttempts - attempt);
        if(attempt == 1) before_retry();
        if(attempt < kOpenAttempts) zarn_delay_ms(kOpenRetryMs);
    }
    return false;
}

// Creates the folders above `relative` inside `destination`, for archives without folder entries.
void make_parents(Storage* storage, const std::string& destination, const std::string& relative) {
    for(size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        (void)storage_simply_mkdir(storage, (destination + "/" + relative.substr(0, slash)).c_str());
    }
}

// Copies the data of the current member to `path`; `parents` runs once when the first open fails.
template <typename Parents>
bool extract_current(TarArchive* archive, const TarHeader& header, const char* path, Parents parents) {
    File* out = storage_file_alloc(archive->storage);
    bool ok = open_with_retries(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS, parents);
    uint8_t block[kBlockSize];
    for(size_t done = 0; ok && done < header.size;) {
        const size_t size = header.size - done < kBlockSize ? header.size - done : kBlockSize;
        ok = tar_read_data(&archive->tar, block, size) == TAR_ESUCCESS &&
             storage_file_write(out, block, size) == size;
        done += size;
    }
    if(!storage_file_close(out)) ok = false;
    storage_file_free(out);
    return ok;
}

// Calls `visit(header)` for every entry; false when the walk ends on an error or `visit` aborts.
template <typename Visit>
bool for_each_entry(TarArchive* archive, Visit visit) {
    TarHeader header;
    int error;
    while((error = tar_read_header(&archive->tar, &header)) == TAR_ESUCCESS) {
        if(!visit(header)) return false;
        error = tar_next(&archive->tar);
        if(error != TAR_ESUCCESS) break;
    }
    if(error != TAR_ENULLRECORD) {
        ZARN_LOG_E(TAG, "Archive read failed: %s", tar_strerror(error));
        return false;
    }
    return true;
}

bool add_dir(TarArchive* archive, const std::string& fs_path, const std::string& prefix, int depth) {
    if(depth > STORAGE_TREE_DEPTH_MAX) return false;
    File* dir = storage_file_alloc(archive->storage);
    bool ok = storage_dir_open(dir, fs_path.c_str());
    FileInfo info;
    char name[kDirNameMax];
    while(ok && storage_dir_read(dir, &info, name, sizeof(name))) {
        if(strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        const std::string member = prefix.empty() ? std::string(name) : prefix + "/" + name;
        const std::string child = fs_path + "/" + name;
        if(file_info_is_dir(&info)) {
            ok = tar_archive_dir_add_element(archive, member.c_str()) && add_dir(archive, child, member, depth + 1);
        } else {
            ok = info.size <= INT32_MAX &&
                 tar_archive_add_file(archive, child.c_str(), member.c_str(), int32_t(info.size));
        }
    }
    (void)storage_dir_close(dir);
    storage_file_free(dir);
    return ok;
}

} // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    zarn_check(storage);
    auto* archive = new TarArchive{};
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    zarn_check(archive);
    if(archive->tar_open) (void)tar_close(&archive->tar);
    storage_file_free(archive->stream);
    delete archive;
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    zarn_check(archive);
    zarn_check(path);
    if(archive->tar_open) return false;
    if(mode == TarOpenModeReadHeatshrink) {
        if(!open_heatshrink(archive, path)) return false;
    } else if(mode == TarOpenModeRead || mode == TarOpenModeWrite) {
        const bool write = mode == TarOpenModeWrite;
        if(!storage_file_open(archive->stream, path, write ? FSAM_WRITE : FSAM_READ,
               write ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING)) {
            (void)storage_file_close(archive->stream);
            return false;
        }
        tar_init(&archive->tar, &kFileOps, archive->stream);
    } else {
        return false;
    }
    archive->mode = mode;
    archive->tar_open = true;
    return true;
}

TarOpenMode tar_archive_get_mode_for_path(const char* path) {
    const size_t length = strlen(path);
    return length >= 4 && strcasecmp(path + length - 4, ".ths") == 0 ? TarOpenModeReadHeatshrink : TarOpenModeRead;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    zarn_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

int32_t tar_archive_get_entries_count(TarArchive* archive) {
    zarn_check(archive);
    if(!archive->tar_open || archive->mode == TarOpenModeWrite) return -1;
    int32_t count = 0;
    const bool walked = tar_rewind(&archive->tar) == TAR_ESUCCESS && for_each_entry(archive, [&](const TarHeader&) {
        count++;
        return true;
    });
    if(!walked || tar_rewind(&archive->tar) != TAR_ESUCCESS) return -1;
    return count;
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    zarn_check(archive);
    if(!archive->tar_open || archive->mode == TarOpenModeWrite) return false;
    if(processed) *processed = int32_t(storage_file_tell(archive->stream));
    if(total) *total = int32_t(storage_file_size(archive->stream));
    return true;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    zarn_check(archive);
    zarn_check(destination);
    if(!archive->tar_open || archive->mode == TarOpenModeWrite) return false;
    ZARN_LOG_I(TAG, "Restoring '%s'", destination);
    const std::string base = destination;
    // The destination itself may be new.
    (void)storage_simply_mkdir(archive->storage, destination);
    return for_each_entry(archive, [&](const TarHeader& header) {
        std::string name;
        const NameCheck check = check_name(header.name, name);
        if(header.type == TAR_TYPE_DIR && strcmp(header.name, "/") == 0) return true;
        if(check == NameCheck::Skip) return true;
        if(check == NameCheck::Unsafe) {
            ZARN_LOG_E(TAG, "unsafe entry name \"%s\"", header.name);
            return false;
        }
        const bool is_dir = header.type == TAR_TYPE_DIR;
        if(archive->unpack_cb && !archive->unpack_cb(name.c_str(), is_dir, archive->unpack_cb_context)) {
            ZARN_LOG_W(TAG, "filter: skipping entry \"%s\"", name.c_str());
            return true;
        }
        if(is_dir) {
            const std::string path = base + "/" + name;
            if(storage_simply_mkdir(archive->storage, path.c_str())) return true;
            make_parents(archive->storage, base, name);
            if(storage_simply_mkdir(archive->storage, path.c_str())) return true;
            ZARN_LOG_E(TAG, "Failed to create '%s'", path.c_str());
            return false;
        }
        if(header.type != TAR_TYPE_REG) {
            ZARN_LOG_W(TAG, "not extracting unsupported type \"%s\"", name.c_str());
            return true;
        }
        ZARN_LOG_D(TAG, "Extracting %u bytes to '%s'", unsigned(header.size), name.c_str());
        if(converter) {
            ZarnString* converted = zarn_string_alloc_set_str(name.c_str());
            converter(converted);
            const std::string raw = zarn_string_get_cstr(converted);
            zarn_string_free(converted);
            if(check_name(raw.c_str(), name) != NameCheck::Ok) {
                ZARN_LOG_E(TAG, "unsafe converted name \"%s\"", raw.c_str());
                return false;
            }
        }
        const std::string path = base + "/" + name;
        return extract_current(archive, header, path.c_str(), [&] { make_parents(archive->storage, base, name); });
    });
}

bool tar_archive_unpack_file(TarArchive* archive, const char* archive_fname, const char* destination) {
    zarn_check(archive);
    zarn_check(archive_fname);
    zarn_check(destination);
    if(!archive->tar_open || archive->mode == TarOpenModeWrite) return false;
    TarHeader header;
    if(tar_find(&archive->tar, archive_fname, &header) != TAR_ESUCCESS) return false;
    return extract_current(archive, header, destination, [] {});
}

bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    zarn_check(archive);
    zarn_check(fs_full_path);
    zarn_check(path_prefix);
    ZARN_LOG_I(TAG, "Backing up '%s', '%s'", fs_full_path, path_prefix);
    return archive->tar_open && archive->mode == TarOpenModeWrite && add_dir(archive, fs_full_path, path_prefix, 0);
}

bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, int32_t file_size) {
    zarn_check(archive);
    zarn_check(fs_file_path);
    zarn_check(archive_fname);
    File* source = storage_file_alloc(archive->storage);
    bool ok = open_with_retries(source, fs_file_path, FSAM_READ, FSOM_OPEN_EXISTING, [] {}) &&
              tar_archive_file_add_header(archive, archive_fname, file_size);
    uint8_t block[kBlockSize];
    while(ok) {
        const size_t read = storage_file_read(source, block, sizeof(block));
        if(read == 0) break;
        ok = tar_archive_file_add_data_block(archive, block, int32_t(read));
    }
    ok = ok && tar_archive_file_finalize(archive);
    (void)storage_file_close(source);
    storage_file_free(source);
    return ok;
}

bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    zarn_check(archive);
    return archive->tar_open && tar_write_dir_header(&archive->tar, dirpath) == TAR_ESUCCESS;
}

bool tar_archive_file_add_header(TarArchive* archive, const char* path, int32_t data_len) {
    zarn_check(archive);
    if(!archive->tar_open || data_len < 0) return false;
    const int error = tar_write_file_header(&archive->tar, path, uint32_t(data_len));
    if(error != TAR_ESUCCESS) ZARN_LOG_E(TAG, "Cannot add '%s': %s", path, tar_strerror(error));
    return error == TAR_ESUCCESS;
}

bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data_block, int32_t block_len) {
    zarn_check(archive);
    return archive->tar_open && block_len >= 0 &&
           tar_write_data(&archive->tar, data_block, size_t(block_len)) == TAR_ESUCCESS;
}

bool tar_archive_file_finalize(TarArchive* archive) {
    zarn_check(archive);
    return archive->tar_open && tar_write_member_end(&archive->tar) == TAR_ESUCCESS;
}

bool tar_archive_store_data(TarArchive* archive, const char* path, const uint8_t* data, int32_t data_len) {
    return tar_archive_file_add_header(archive, path, data_len) &&
           tar_archive_file_add_data_block(archive, data, data_len) && tar_archive_file_finalize(archive);
}

bool tar_archive_finalize(TarArchive* archive) {
    zarn_check(archive);
    return archive->tar_open && tar_finalize(&archive->tar) == TAR_ESUCCESS;
}
