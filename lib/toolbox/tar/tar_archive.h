// Tar archives on the storage service: pack a directory tree, unpack an archive (filtered and with
// renamed files) or one member, and read heatshrink-compressed archives (".ths") on the fly.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarArchive TarArchive;

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

// Returning false skips the entry.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
// May rewrite the name of a file before it is extracted.
typedef void (*TarArchiveNameConverter)(ZarnString* name);

TarArchive* tar_archive_alloc(Storage* storage);
void tar_archive_free(TarArchive* archive);

ZARN_WARN_UNUSED bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
// ReadHeatshrink for a ".ths" file, else Read.
TarOpenMode tar_archive_get_mode_for_path(const char* path);

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

// Every entry counted; -1 on a read error.
int32_t tar_archive_get_entries_count(TarArchive* archive);
// Position in the archive file and its size (compressed bytes for ".ths"); false when writing.
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);

// Extracts every entry below `destination`. Names that are empty, absolute, or hold a ".."
// component, '\\', ':' or a control character fail the unpack; a leading "./" is dropped. The
// destination and folders the archive has no entry for are created.
ZARN_WARN_UNUSED bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);
ZARN_WARN_UNUSED bool tar_archive_unpack_file(TarArchive* archive, const char* archive_fname, const char* destination);

// Packs the tree at `fs_full_path` with names below `path_prefix` ("" for none).
ZARN_WARN_UNUSED bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);
// `file_size` is written in the header; a file of another length fails.
ZARN_WARN_UNUSED bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, int32_t file_size);
ZARN_WARN_UNUSED bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);
ZARN_WARN_UNUSED bool tar_archive_file_add_header(TarArchive* archive, const char* path, int32_t data_len);
// True only when every byte was written.
ZARN_WARN_UNUSED bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data_block, int32_t block_len);
ZARN_WARN_UNUSED bool tar_archive_file_finalize(TarArchive* archive);
ZARN_WARN_UNUSED bool tar_archive_store_data(TarArchive* archive, const char* path, const uint8_t* data, int32_t data_len);
ZARN_WARN_UNUSED bool tar_archive_finalize(TarArchive* archive);

#ifdef __cplusplus
}
#endif
