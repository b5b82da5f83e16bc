// Prepare, pointer file, folder register, disarm and the internal-storage backup helpers.
#include "update_operation.h"

#include <string.h>

#include <string>

#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/path.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "update_manifest.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

#define TAG "update"

namespace {

constexpr size_t kPointerBuffer = 256;

constexpr const char* kPrepareResultTexts[] = {
    "OK",
    "Invalid manifest name or location",
    "Update folder not found",
    "Invalid manifest data",
    "Missing Stage2 loader",
    "Corrupted Stage2 loader",
    "Failed to create update pointer file",
    "Update pointer file error (corrupted FS?)",
    "Hardware target mismatch",
    "Update package is too old",
    "Need more free space in internal storage",
    "Unknown error",
};

// Names that the device keeps hidden; backups made elsewhere may carry them without the dot.
constexpr const char* kHiddenNames[] = {
    "bt.settings", "bt.keys", "desktop.settings", "notification.settings", "slideshow", "tamby.state"};

class StorageRecord {
public:
    StorageRecord() : storage_(static_cast<Storage*>(zarn_record_open(RECORD_STORAGE))) {}
    ~StorageRecord() { zarn_record_close(RECORD_STORAGE); }
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const { return storage_; }

private:
    Storage* storage_;
};

// The card path of a manifest: a leading "/any/" becomes "/ext/"; anything else off the card is
// refused, since the boot path finds the package on the card only.
bool card_path_of(const char* manifest_path, std::string& path) {
    path = manifest_path;
    if(path.compare(0, 5, "/any/") == 0) path.replace(0, 5, "/ext/");
    return path.compare(0, 5, "/ext/") == 0 && path.size() > 5;
}

UpdatePrepareResult check_stage(Storage* storage, const std::string& folder, UpdateManifest* manifest) {
    const char* name = zarn_string_get_cstr(manifest->staged_loader_file);
    if(!update_manifest_is_safe_name(name)) return UpdatePrepareResultManifestInvalid;
    const std::string stage_path = folder + "/" + name;
    File* file = storage_file_alloc(storage);
    UpdatePrepareResult result = UpdatePrepareResultStageMissing;
    if(storage_file_open(file, stage_path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint32_t crc = crc32_calc_file(file, nullptr, nullptr);
        const bool read = storage_file_get_error(file) == FSE_OK;
        result = read && crc == manifest->staged_loader_crc ? UpdatePrepareResultOK
                                                            : UpdatePrepareResultStageIntegrityError;
    }
    (void)storage_file_close(file);
    storage_file_free(file);
    return result;
}

bool write_pointer(Storage* storage, const std::string& path) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, UPDATE_OPERATION_POINTER_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, path.data(), path.size()) == path.size();
    if(!storage_file_close(file)) ok = false;
    storage_file_free(file);
    return ok;
}

UpdatePrepareResult prepare(Storage* storage, const char* manifest_file_path) {
    uint64_t free_space = 0;
    if(storage_common_fs_info(storage, STORAGE_INT_PATH_PREFIX, nullptr, &free_space) != FSE_OK ||
        free_space < UPDATE_OPERATION_MIN_INT_FREE) {
        return UpdatePrepareResultIntFull;
    }
    std::string path;
    if(!card_path_of(manifest_file_path, path)) return UpdatePrepareResultManifestPathInvalid;
    if(!storage_file_exists(storage, path.c_str())) return UpdatePrepareResultManifestFolderNotFound;
    UpdateManifest* manifest = update_manifest_alloc();
    UpdatePrepareResult result = UpdatePrepareResultOK;
    const uint8_t hw_target = zarn_hal_version_get_hw_target();
    if(!update_manifest_init(manifest, path.c_str())) {
        result = UpdatePrepareResultManifestInvalid;
    } else if(manifest->manifest_version < UPDATE_MANIFEST_MIN_VERSION) {
        result = UpdatePrepareResultOutdatedManifestVersion;
    } else if(hw_target != 0 && manifest->target != hw_target) {
        result = UpdatePrepareResultTargetMismatch;
    } else {
        ZarnString* folder = zarn_string_alloc();
        path_extract_dirname(path.c_str(), folder);
        result = check_stage(storage, zarn_string_get_cstr(folder), manifest);
        zarn_string_free(folder);
    }
    update_manifest_free(manifest);
    if(result != UpdatePrepareResultOK) return result;

    if(path.size() > UPDATE_OPERATION_POINTER_MAX || !write_pointer(storage, path)) {
        return UpdatePrepareResultManifestPointerCreateError;
    }
    ZarnString* stored = zarn_string_alloc();
    const bool found = update_operation_get_current_package_manifest_path(storage, stored);
    if(!found || zarn_string_cmpi_str(stored, path.c_str()) != 0) {
        ZARN_LOG_E(TAG, "Manifest pointer check failed: '%s' != '%s'", zarn_string_get_cstr(stored), path.c_str());
        result = UpdatePrepareResultManifestPointerCheckError;
    }
    zarn_string_free(stored);
    if(result == UpdatePrepareResultOK) zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModePreUpdate);
    return result;
}

// "update.kuf" in the n-th entry of the update folder (n from 1).
bool manifest_in_folder_entry(Storage* storage, uint32_t index, ZarnString* out) {
    File* dir = storage_file_alloc(storage);
    bool found = false;
    if(storage_dir_open(dir, UPDATE_OPERATION_ROOT_DIR)) {
        FileInfo info;
        char name[256];
        for(uint32_t entry = 1; storage_dir_read(dir, &info, name, sizeof(name)); entry++) {
            if(entry == index) {
                zarn_string_printf(out, "%s/%s/%s", UPDATE_OPERATION_ROOT_DIR, name, UPDATE_MANIFEST_DEFAULT_NAME);
                found = true;
                break;
            }
        }
    }
    (void)storage_dir_close(dir);
    storage_file_free(dir);
    return found;
}

} // namespace

const char* update_operation_describe_preparation_result(const UpdatePrepareResult value) {
    const size_t index = size_t(value);
    return index < sizeof(kPrepareResultTexts) / sizeof(kPrepareResultTexts[0]) ? kPrepareResultTexts[index] : "...";
}

UpdatePrepareResult update_operation_prepare(const char* manifest_file_path) {
    zarn_check(manifest_file_path);
    StorageRecord storage;
    return prepare(storage.get(), manifest_file_path);
}

bool update_operation_get_current_package_manifest_path(Storage* storage, ZarnString* out_manifest_dir) {
    zarn_check(storage);
    zarn_check(out_manifest_dir);
    zarn_string_reset(out_manifest_dir);
    if(storage_common_stat(storage, UPDATE_OPERATION_POINTER_PATH, nullptr) == FSE_OK) {
        char buffer[kPointerBuffer] = {};
        File* file = storage_file_alloc(storage);
        size_t read = 0;
        if(storage_file_open(file, UPDATE_OPERATION_POINTER_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
            read = storage_file_read(file, buffer, sizeof(buffer));
        }
        (void)storage_file_close(file);
        storage_file_free(file);
        // The writer stores at most UPDATE_OPERATION_POINTER_MAX bytes and the boot path reads no
        // more: a longer file is not a pointer this device wrote.
        if(read == 0 || read > UPDATE_OPERATION_POINTER_MAX || strlen(buffer) != read ||
            !storage_file_exists(storage, buffer)) {
            return false;
        }
        zarn_string_set_str(out_manifest_dir, buffer);
        return true;
    }
    const uint32_t index = zarn_hal_rtc_get_register(ZarnHalRtcRegisterUpdateFolderFSIndex);
    bool found = false;
    if(index == 0) {
        zarn_string_set_str(out_manifest_dir, UPDATE_OPERATION_ROOT_DIR "/" UPDATE_MANIFEST_DEFAULT_NAME);
        found = true;
    } else if(index != UPDATE_OPERATION_NO_FOLDER_INDEX) {
        found = manifest_in_folder_entry(storage, index, out_manifest_dir);
    }
    found = found && storage_file_exists(storage, zarn_string_get_cstr(out_manifest_dir));
    if(!found) zarn_string_reset(out_manifest_dir);
    return found;
}

void update_operation_disarm(void) {
    zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeNormal);
    zarn_hal_rtc_set_register(ZarnHalRtcRegisterUpdateFolderFSIndex, UPDATE_OPERATION_NO_FOLDER_INDEX);
    StorageRecord storage;
    (void)storage_simply_remove(storage.get(), UPDATE_OPERATION_POINTER_PATH);
}

bool int_backup_create(Storage* storage, const char* destination) {
    zarn_check(storage);
    const char* path = destination && destination[0] ? destination : UPDATE_OPERATION_BACKUP_DEFAULT;
    return storage_int_backup(storage, path) == FSE_OK;
}

bool int_backup_unpack(Storage* storage, const char* source) {
    zarn_check(storage);
    const char* path = source && source[0] ? source : UPDATE_OPERATION_BACKUP_DEFAULT;
    return storage_int_restore(storage, path, backup_name_converter) == FSE_OK;
}

void backup_name_converter(ZarnString* filename) {
    if(zarn_string_empty(filename) || zarn_string_get_char(filename, 0) == '.') return;
    for(const char* name : kHiddenNames) {
        if(zarn_string_equal_str(filename, name)) {
            zarn_string_replace_at(filename, 0, 0, ".");
            return;
        }
    }
}
