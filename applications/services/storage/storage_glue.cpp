// Backend slots: status texts, modification stamps and the open-file record list.
#include "storage_glue.h"

#include <array>
#include <cstddef>

#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"

namespace {

// Tracks what is open on one storage backend, along with its status and time of last change. Open
// entries form a singly linked list starting at storage->files, and a handle's file_id is the
// address of its record. A push creates the record, the backend then attaches its own object
// through storage_set_storage_file_data, and a pop ends it. Nothing here locks, so calls on the
// same StorageData must not overlap.
constexpr std::array<const char*, 6> kStatusTexts = {
    "ok", "not ready", "not mounted", "no filesystem", "not accessible", "internal",
};

StorageFile* find_record(const File* file, const StorageData* storage) {
    for(StorageFile* record = storage->files; record; record = record->next) {
        // Both the handle and its id have to match, so a handle with an outdated id finds nothing.
        // The id is only compared and never followed as a pointer.
        if(record->file == file && reinterpret_cast<uintptr_t>(record) == file->file_id) return record;
    }
    return nullptr;
}

} // namespace

// Leaves fs_api, api and data alone; those are set elsewhere.
void storage_data_init(StorageData* storage) {
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
    storage_data_timestamp(storage);
}

bool storage_data_status_is_ok(const StorageData* storage) {
    return storage->status == StorageStatusOK;
}

const char* storage_data_status_text(const StorageData* storage) {
    // The texts are indexed by StorageStatus value, so both lists must keep the same order: 3
    // gives "no filesystem", and 6 is already out of range.
    const auto index = static_cast<size_t>(storage->status);
    return index < kStatusTexts.size() ? kStatusTexts[index] : "unknown";
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = zarn_hal_rtc_get_timestamp();
}

uint32_t storage_data_get_timestamp(const StorageData* storage) {
    return storage->timestamp;
}

StorageFile* storage_push_storage_file(File* file, const ZarnString* path, StorageData* storage) {
    // The path is copied, so the caller keeps its own string. The backend object starts as null.
    auto* record = new StorageFile{file, nullptr, zarn_string_alloc_set(path), storage->files};
    storage->files = record;
    file->file_id = reinterpret_cast<uintptr_t>(record);
    return record;
}

bool storage_pop_storage_file(const File* file, StorageData* storage) {
    // Walks the links rather than the records, so removing the head needs no special case: in C,
    // B, A, taking out B makes C point to A.
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* record = *link;
        if(record->file == file && reinterpret_cast<uintptr_t>(record) == file->file_id) {
            *link = record->next;
            // Frees the path copy and the record but not file_data, which has to be released
            // separately.
            zarn_string_free(record->path);
            delete record;
            return true;
        }
    }
    return false;
}

bool storage_has_file(const File* file, const StorageData* storage) {
    return find_record(file, storage) != nullptr;
}

void* storage_get_storage_file_data(const File* file, const StorageData* storage) {
    StorageFile* record = find_record(file, storage);
    // The handle must have a record here; storage_has_file is the way to ask first.
    zarn_check(record);
    return record->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* record = find_record(file, storage);
    zarn_check(record);
    record->file_data = file_data;
}

bool storage_path_already_open(const ZarnString* path, const StorageData* storage) {
    for(const StorageFile* record = storage->files; record; record = record->next) {
        if(zarn_string_cmpi(record->path, path) == 0) return true;
    }
    return false;
}

bool storage_has_open_records(const StorageData* storage) {
    return storage->files != nullptr;
}
