// Backup of the internal storage into a tar file and its restore.
#include "storage.h"

#include "lib/toolbox/tar/tar_archive.h"

FS_Error storage_int_backup(Storage* storage, const char* tar_path) {
    TarArchive* archive = tar_archive_alloc(storage);
    const bool ok = tar_archive_open(archive, tar_path, TarOpenModeWrite) &&
                    tar_archive_add_dir(archive, STORAGE_INT_PATH_PREFIX, "") && tar_archive_finalize(archive);
    tar_archive_free(archive);
    return ok ? FSE_OK : FSE_INTERNAL;
}

FS_Error storage_int_restore(Storage* storage, const char* tar_path, StorageNameConverter converter) {
    TarArchive* archive = tar_archive_alloc(storage);
    const bool ok = tar_archive_open(archive, tar_path, TarOpenModeRead) &&
                    tar_archive_unpack_to(archive, STORAGE_INT_PATH_PREFIX, converter);
    tar_archive_free(archive);
    return ok ? FSE_OK : FSE_INTERNAL;
}
