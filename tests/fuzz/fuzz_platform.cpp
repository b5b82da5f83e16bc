// The firmware calls the loader makes, over memory: files on a map, heap blocks from the host
// allocator (the heap check stands at a device-sized arena), logs dropped and a failed check an
// abort that the fuzzer reports.
#include "fuzz_platform.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/memmgr_heap.h"
#include "zarn/core/record.h"

struct File {
    std::string path;
    size_t position = 0;
    bool open = false;
    bool writing = false;
};

namespace {

std::map<std::string, std::vector<uint8_t>> files;
std::vector<std::string> changed;
// The device's arena: a section larger than this is refused before any allocation.
constexpr size_t kHeapFree = 190472;

} // namespace

void fuzz_card_reset() {
    files.clear();
    changed.clear();
}

void fuzz_card_put(const std::string& path, const uint8_t* data, size_t size) {
    files[path].assign(data, data + size);
}

const std::vector<std::string>& fuzz_card_changed() {
    return changed;
}

Storage* fuzz_storage() {
    static int storage;
    return reinterpret_cast<Storage*>(&storage);
}

extern "C" {

uint32_t __zarn_check_registers[13];
const char* __zarn_check_message;

void zarn_crash_implementation(const char* message) {
    abort();
}

void zarn_halt_implementation(const char* message) {
    abort();
}

void zarn_log_print_format(ZarnLogLevel level, const char* tag, const char* format, ...) {}

int32_t zarn_kernel_lock(void) {
    return 0;
}

int32_t zarn_kernel_unlock(void) {
    return 1;
}

int32_t zarn_kernel_restore_lock(int32_t lock) {
    return lock;
}

void zarn_delay_tick(uint32_t ticks) {}

size_t memmgr_heap_get_max_free_block(void) {
    return kHeapFree;
}

void* aligned_malloc(size_t size, size_t alignment) {
    zarn_check(alignment && (alignment & (alignment - 1)) == 0);
    void* block = nullptr;
    zarn_check(posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1) == 0);
    memset(block, 0, size);
    return block;
}

void aligned_free(void* p) {
    free(p);
}

void* zarn_record_open(const char* name) {
    return fuzz_storage();
}

void zarn_record_close(const char* name) {}

File* storage_file_alloc(Storage* storage) {
    return new File{};
}

void storage_file_free(File* file) {
    delete file;
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    file->path = path;
    file->position = 0;
    file->writing = access_mode & FSAM_WRITE;
    if(file->writing) {
        changed.push_back(path);
        files[path].clear();
    } else if(!files.count(path)) {
        return false;
    }
    file->open = true;
    return true;
}

bool storage_file_close(File* file) {
    file->open = false;
    return true;
}

bool storage_file_is_open(File* file) {
    return file->open;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    zarn_check(file->open);
    const std::vector<uint8_t>& data = files[file->path];
    const size_t left = file->position < data.size() ? data.size() - file->position : 0;
    const size_t size = bytes_to_read < left ? bytes_to_read : left;
    if(size) memcpy(buff, data.data() + file->position, size);
    file->position += size;
    return size;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    zarn_check(file->open && file->writing);
    std::vector<uint8_t>& data = files[file->path];
    const uint8_t* bytes = static_cast<const uint8_t*>(buff);
    data.insert(data.end(), bytes, bytes + bytes_to_write);
    return bytes_to_write;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    zarn_check(file->open && from_start);
    file->position = offset;
    return offset <= files[file->path].size();
}

uint64_t storage_file_size(File* file) {
    return files[file->path].size();
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    changed.push_back(path);
    return true;
}

bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    changed.push_back(path);
    return true;
}

} // extern "C"
