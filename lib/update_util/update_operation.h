// Installing an update package: preparing it, finding the current package, disarming, and the
// internal-storage backup that travels with it.
#pragma once

#include <stdbool.h>

#include "applications/services/storage/storage.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_OPERATION_POINTER_PATH EXT_PATH(".kupdate")
#define UPDATE_OPERATION_ROOT_DIR EXT_PATH("update")
#define UPDATE_OPERATION_BACKUP_DEFAULT EXT_PATH("backup.tar")
// Longest manifest path the pointer file holds.
#define UPDATE_OPERATION_POINTER_MAX 254
// Free bytes "/int" must have for its backup to be restored.
#define UPDATE_OPERATION_MIN_INT_FREE 8192
// Register value for "no package".
#define UPDATE_OPERATION_NO_FOLDER_INDEX 0x7FFFFFFFU

typedef enum {
    UpdatePrepareResultOK = 0,
    UpdatePrepareResultManifestPathInvalid = 1,
    UpdatePrepareResultManifestFolderNotFound = 2,
    UpdatePrepareResultManifestInvalid = 3,
    UpdatePrepareResultStageMissing = 4,
    UpdatePrepareResultStageIntegrityError = 5,
    UpdatePrepareResultManifestPointerCreateError = 6,
    UpdatePrepareResultManifestPointerCheckError = 7,
    UpdatePrepareResultTargetMismatch = 8,
    UpdatePrepareResultOutdatedManifestVersion = 9,
    UpdatePrepareResultIntFull = 10,
    UpdatePrepareResultUnspecifiedError = 11,
} UpdatePrepareResult;

const char* update_operation_describe_preparation_result(const UpdatePrepareResult value);

// Checks the package and arms it: pointer file written and read back, boot mode PreUpdate. Only
// manifests on the card ("/ext/..." or "/any/...") are accepted. The caller reboots.
UpdatePrepareResult update_operation_prepare(const char* manifest_file_path);

// The manifest of the armed package: the pointer file, or without one the folder register.
bool update_operation_get_current_package_manifest_path(Storage* storage, ZarnString* out_manifest_dir);

// Boot mode Normal, no folder index, pointer removed.
void update_operation_disarm(void);

// Backup of "/int" into a tar file (UPDATE_OPERATION_BACKUP_DEFAULT for NULL or "").
bool int_backup_create(Storage* storage, const char* destination);
// Restore of "/int" from such a file, with the names of hidden settings files put back.
bool int_backup_unpack(Storage* storage, const char* source);
// A leading dot for the settings files that are hidden on the device.
void backup_name_converter(ZarnString* filename);

#ifdef __cplusplus
}
#endif
