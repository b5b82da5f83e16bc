// Storage service client: every file and directory access goes through the record "storage".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "filesystem_api_defines.h"
#include "storage_sd_api.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/zarn_string.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_INT_PATH_PREFIX "/int"
#define STORAGE_ANY_PATH_PREFIX "/any"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

// Folders below its starting folder that a recursive operation (walk, copy, recursive remove)
// enters; deeper trees end it with FSE_INVALID_NAME. A folder that is one of the folders the
// operation is already inside (a loop on a damaged card) ends it with FSE_INTERNAL.
#define STORAGE_TREE_DEPTH_MAX 64

#define EXT_PATH(path) STORAGE_EXT_PATH_PREFIX "/" path
#define INT_PATH(path) STORAGE_INT_PATH_PREFIX "/" path
#define ANY_PATH(path) STORAGE_ANY_PATH_PREFIX "/" path
#define APP_DATA_PATH(path) STORAGE_APP_DATA_PATH_PREFIX "/" path
#define APP_ASSETS_PATH(path) STORAGE_APP_ASSETS_PATH_PREFIX "/" path

typedef struct Storage Storage;
typedef struct File File;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

// Service thread body ("StorageSrv"); never returns.
int32_t storage_srv(void* p);
// On-start hook: registers the "storage" and "factory_reset" commands with the command line.
void storage_on_system_start(void);

// ---- Handles

File* storage_file_alloc(Storage* storage);
// Closes an open file or directory first.
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);
// Card mount and unmount events, and one event per closed file or directory.
ZarnPubSub* storage_get_pubsub(Storage* storage);

// ---- Files. A handle must be closed (or freed) after every open attempt, even a failed one.

// Waits while the same path is open elsewhere.
ZARN_WARN_UNUSED bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
ZARN_WARN_UNUSED bool storage_file_close(File* file);
// Bytes moved; transfers are split into messages of at most 65535 bytes and stop at the first
// short one, whose error stays readable on the handle.
ZARN_WARN_UNUSED size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
ZARN_WARN_UNUSED size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
// Absolute, or forward from the current position.
ZARN_WARN_UNUSED bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
ZARN_WARN_UNUSED bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
ZARN_WARN_UNUSED bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
bool storage_file_exists(Storage* storage, const char* path);
// Copies `size` bytes from the position of `source` to the position of `destination`.
ZARN_WARN_UNUSED bool storage_file_copy_to_file(File* source, File* destination, size_t size);

// ---- Directories

ZARN_WARN_UNUSED bool storage_dir_open(File* file, const char* path);
ZARN_WARN_UNUSED bool storage_dir_close(File* file);
// Next entry; false with FSE_NOT_EXIST at the end. `name` (may be NULL) gets at most
// name_length - 1 bytes and a terminator.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
ZARN_WARN_UNUSED bool storage_dir_rewind(File* file);
bool storage_dir_exists(Storage* storage, const char* path);

// ---- Common operations

// RTC seconds of the last change anywhere on the path's storage.
ZARN_WARN_UNUSED FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
// `fileinfo` may be NULL.
ZARN_WARN_UNUSED FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
// A file or an empty directory.
ZARN_WARN_UNUSED FS_Error storage_common_remove(Storage* storage, const char* path);
ZARN_WARN_UNUSED FS_Error storage_common_mkdir(Storage* storage, const char* path);
// Bytes in total and free; either pointer may be NULL.
ZARN_WARN_UNUSED FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
bool storage_common_exists(Storage* storage, const char* path);
// Files, or directories with everything in them; an existing destination fails.
ZARN_WARN_UNUSED FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
// Copy, then remove the source.
ZARN_WARN_UNUSED FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
// Copy into the destination; a file whose name is taken gets the next free numbered name.
ZARN_WARN_UNUSED FS_Error storage_common_merge(Storage* storage, const char* old_path, const char* new_path);
// Merge, then remove the source; a missing source is FSE_OK.
ZARN_WARN_UNUSED FS_Error storage_common_migrate(Storage* storage, const char* source, const char* dest);
// Rewrites "/data", "/assets" and "/int" paths in place and creates the application folder.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, ZarnString* path);
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
// True when `child` is `parent` or lies inside it.
bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child);

// ---- Convenience

const char* storage_error_get_desc(FS_Error error_id);
// True on FSE_OK or FSE_NOT_EXIST.
ZARN_WARN_UNUSED bool storage_simply_remove(Storage* storage, const char* path);
// A file, or a directory with everything in it; a missing path counts as removed.
ZARN_WARN_UNUSED bool storage_simply_remove_recursive(Storage* storage, const char* path);
// True on FSE_OK or FSE_EXIST.
ZARN_WARN_UNUSED bool storage_simply_mkdir(Storage* storage, const char* path);
// The first free name of dirname/filename[N]extension, without the directory and extension.
void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    ZarnString* nextfilename,
    uint8_t max_len);

// ---- Internal-storage archive

// May rewrite the name of a file before it is restored.
typedef void (*StorageNameConverter)(ZarnString* name);

// Packs the whole "/int" tree into a new tar file; FSE_OK or FSE_INTERNAL.
ZARN_WARN_UNUSED FS_Error storage_int_backup(Storage* storage, const char* tar_path);
// Unpacks a tar file into "/int", passing each file name through `converter` (may be NULL).
ZARN_WARN_UNUSED FS_Error storage_int_restore(Storage* storage, const char* tar_path, StorageNameConverter converter);

// ---- SD card

ZARN_WARN_UNUSED FS_Error storage_sd_format(Storage* storage);
ZARN_WARN_UNUSED FS_Error storage_sd_unmount(Storage* storage);
ZARN_WARN_UNUSED FS_Error storage_sd_mount(Storage* storage);
ZARN_WARN_UNUSED FS_Error storage_sd_info(Storage* storage, SDInfo* info);
FS_Error storage_sd_status(Storage* storage);

#ifdef __cplusplus
}
#endif
