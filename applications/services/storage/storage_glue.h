// Backend slots of the storage service: their status, modification stamp and open-file records.
#pragma once

#include "filesystem_api_internal.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef enum {
    ST_EXT = 0,
    ST_INT = 1,
    ST_ANY = 2,
    ST_ERROR = 3,
} StorageType;

// One open file or directory: the client handle, the backend's object and the full path.
typedef struct StorageFile {
    File* file;
    void* file_data;
    ZarnString* path;
    struct StorageFile* next;
} StorageFile;

typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
};

// Status NotReady, no records, stamped now.
void storage_data_init(StorageData* storage);
bool storage_data_status_is_ok(const StorageData* storage);
// "ok", "not ready", "not mounted", "no filesystem", "not accessible", "internal" or "unknown".
const char* storage_data_status_text(const StorageData* storage);
// Records the current RTC time as the moment of the last change.
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(const StorageData* storage);

// Pushes a record for `file` at the head of the list and gives the handle its identity.
StorageFile* storage_push_storage_file(File* file, const ZarnString* path, StorageData* storage);
// Removes and frees the record of `file`; false when it has none here.
bool storage_pop_storage_file(const File* file, StorageData* storage);
bool storage_has_file(const File* file, const StorageData* storage);
void* storage_get_storage_file_data(const File* file, const StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
// True when a record's path names the same entry as `path` (both in normal form, compared
// without regard to ASCII letter case, as FAT names are).
bool storage_path_already_open(const ZarnString* path, const StorageData* storage);
bool storage_has_open_records(const StorageData* storage);

#ifdef __cplusplus
}
#endif
