// File, directory and common operations of the SD card backend, one FAT library call each.
#include <strings.h>

#include <cstring>

#include "storage_ext_i.h"

namespace {

// Indexed by the FAT library's result number, so the entries must stay in the order of FRESULT.
// FR_EXIST is 8 and picks the ninth entry, FSE_EXIST.
constexpr FS_Error kErrorMap[] = {
    FSE_OK, // FR_OK
    FSE_INTERNAL, // FR_DISK_ERR
    FSE_INTERNAL, // FR_INT_ERR
    FSE_NOT_READY, // FR_NOT_READY
    FSE_NOT_EXIST, // FR_NO_FILE
    FSE_NOT_EXIST, // FR_NO_PATH
    FSE_INVALID_NAME, // FR_INVALID_NAME
    FSE_DENIED, // FR_DENIED
    FSE_EXIST, // FR_EXIST
    FSE_INVALID_PARAMETER, // FR_INVALID_OBJECT
    FSE_INTERNAL, // FR_WRITE_PROTECTED
    FSE_INTERNAL, // FR_INVALID_DRIVE
    FSE_INTERNAL, // FR_NOT_ENABLED
    FSE_NOT_EXIST, // FR_NO_FILESYSTEM
    FSE_INTERNAL, // FR_MKFS_ABORTED
    FSE_INTERNAL, // FR_TIMEOUT
    FSE_INTERNAL, // FR_LOCKED
    FSE_INTERNAL, // FR_NOT_ENOUGH_CORE
    FSE_INTERNAL, // FR_TOO_MANY_OPEN_FILES
    FSE_INVALID_PARAMETER, // FR_INVALID_PARAMETER
};

// Keeps the library's own code beside the translated one, and returns true just for FSE_OK. Going
// through here also replaces an error left by an earlier call on the handle.
bool set_result(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// The cast holds for handles opened by file_open; a record made by dir_open carries a DIR instead
// and belongs to dir_object.
FIL* file_object(StorageData* storage, File* file) {
    return static_cast<FIL*>(storage_get_storage_file_data(file, storage));
}

DIR* dir_object(StorageData* storage, File* file) {
    return static_cast<DIR*>(storage_get_storage_file_data(file, storage));
}

// A null `fileinfo` is accepted, which lets callers use stat as a mere test of existence.
void fill_info(FileInfo* fileinfo, const FILINFO& entry) {
    if(!fileinfo) return;
    fileinfo->flags = (entry.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    fileinfo->size = entry.fsize;
}

// Translates access and open modes into the library's flags: FSAM_WRITE with FSOM_CREATE_ALWAYS
// gives FA_WRITE | FA_CREATE_ALWAYS, 0x02 | 0x08 = 0x0A. With none of the tested open modes set,
// the flags mean that the file must already exist.
BYTE open_flags(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BYTE mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    // Append takes precedence over open-always, since FA_OPEN_APPEND already includes the bit that
    // creates a missing file.
    if(open_mode & FSOM_OPEN_APPEND) {
        mode |= FA_OPEN_APPEND;
    } else if(open_mode & FSOM_OPEN_ALWAYS) {
        mode |= FA_OPEN_ALWAYS;
    }
    if(open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if(open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    return mode;
}

bool file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    auto* fil = new FIL{};
    // The record takes the object before f_open runs, so file_close can find and free it even when
    // the open fails.
    storage_set_storage_file_data(file, fil, storage);
    return set_result(file, f_open(fil, path, open_flags(access_mode, open_mode)));
}

bool file_close(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    // The object is freed whatever f_close returns. After a failed open, f_close reports
    // FR_INVALID_OBJECT, so closing returns false with FSE_INVALID_PARAMETER but still cleans up.
    const bool result = set_result(file, f_close(fil));
    delete fil;
    // Clears the pointer to the freed object while the record still exists; the service removes
    // the record afterwards.
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

// A count below `bytes_to_read` without an error means that the end of the file was reached. The
// cast loses nothing, as the count cannot exceed the 16-bit request.
uint16_t file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read) {
    UINT bytes_read = 0;
    set_result(file, f_read(file_object(storage, file), buff, bytes_to_read, &bytes_read));
    return uint16_t(bytes_read);
}

// The library reports a full volume as success with a short count; that is a failed write here.
uint16_t file_write(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write) {
    UINT bytes_written = 0;
    if(set_result(file, f_write(file_object(storage, file), buff, bytes_to_write, &bytes_written)) &&
       bytes_written < bytes_to_write) {
        // Just the translated error changes; `internal_error_id` still holds FR_OK. The returned
        // count tells how much was stored.
        file->error_id = FSE_DENIED;
    }
    return uint16_t(bytes_written);
}

bool file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = file_object(storage, file);
    // From position 100, an offset of 20 leads to 120, or to 20 when `from_start` is set. Past the
    // end, f_lseek extends a file opened for writing and stops at the end of one opened for
    // reading.
    const FSIZE_t target = from_start ? FSIZE_t(offset) : f_tell(fil) + offset;
    return set_result(file, f_lseek(fil, target));
}

uint64_t file_tell(StorageData* storage, File* file) {
    // f_tell just reads a field and cannot fail, so success is recorded to clear an older error.
    // Size and eof do the same.
    set_result(file, FR_OK);
    return f_tell(file_object(storage, file));
}

bool file_truncate(StorageData* storage, File* file) {
    // f_truncate cuts at the current position, so a caller seeks to the wanted length first.
    return set_result(file, f_truncate(file_object(storage, file)));
}

uint64_t file_size(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    return f_size(file_object(storage, file));
}

bool file_sync(StorageData* storage, File* file) {
    // Flushes cached data and the directory entry to the card while the file stays open.
    return set_result(file, f_sync(file_object(storage, file)));
}

bool file_eof(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    return f_eof(file_object(storage, file));
}

bool dir_open(StorageData* storage, File* file, const char* path) {
    auto* dir = new DIR{};
    // As with files, the object is attached before the open so that dir_close can free it after a
    // failure.
    storage_set_storage_file_data(file, dir, storage);
    return set_result(file, f_opendir(dir, path));
}

bool dir_close(StorageData* storage, File* file) {
    DIR* dir = dir_object(storage, file);
    const bool result = set_result(file, f_closedir(dir));
    delete dir;
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

bool dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FILINFO entry;
    if(!set_result(file, f_readdir(dir_object(storage, file), &entry))) return false;
    // The library marks the end of the listing with an empty name and FR_OK. It becomes false with
    // FSE_NOT_EXIST, which tells the end apart from a read failure.
    if(entry.fname[0] == 0) {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    fill_info(fileinfo, entry);
    if(name && name_length > 0) {
        strncpy(name, entry.fname, name_length - 1);
        // strncpy adds no terminator when it cuts a name. With a `name_length` of 4, "notes" is
        // returned as "not".
        name[name_length - 1] = '\0';
    }
    return true;
}

bool dir_rewind(StorageData* storage, File* file) {
    // A null entry pointer makes f_readdir go back to the start of the directory instead of
    // reading.
    return set_result(file, f_readdir(dir_object(storage, file), nullptr));
}

FS_Error common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    FILINFO entry;
    const FRESULT result = f_stat(path, &entry);
    // On failure `entry` is not filled in, so the caller's structure is left untouched.
    if(result == FR_OK) fill_info(fileinfo, entry);
    return storage_ext_parse_error(result);
}

FS_Error common_remove(StorageData* storage, const char* path) {
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error common_mkdir(StorageData* storage, const char* path) {
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error common_fs_info(StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    const SDData* sd = static_cast<const SDData*>(storage->data);
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT result = f_getfree(sd->path, &free_clusters, &fs);
    if(result == FR_OK) {
        // The factors are widened before multiplying because byte counts outgrow 32 bits: 64
        // sectors of 512 bytes make 32768 per cluster, and 1000000 clusters give 32768000000.
        // Either output may be null.
        const uint64_t cluster_bytes = uint64_t(fs->csize) * FAT_SECTOR_SIZE;
        if(total_space) *total_space = uint64_t(fs->n_fatent - 2) * cluster_bytes;
        if(free_space) *free_space = uint64_t(free_clusters) * cluster_bytes;
    }
    return storage_ext_parse_error(result);
}

// One object when both resolve to the same entry, however spelled (a short name, letter case the
// lookup folds); paths that do not both exist compare as FAT names do, ignoring ASCII case.
bool common_equivalent_path(const char* path1, const char* path2) {
    FILEID first;
    FILEID second;
    if(f_identify(path1, &first) == FR_OK && f_identify(path2, &second) == FR_OK) {
        return first.is_dir == second.is_dir && first.clust == second.clust && first.entry == second.entry;
    }
    return strcasecmp(path1, path2) == 0;
}

} // namespace

FS_Error storage_ext_parse_error(int32_t fat_result) {
    // Results outside the table become FSE_INTERNAL. The sign is tested first, and the size comes
    // from the table itself, so added entries are covered.
    if(fat_result < 0 || size_t(fat_result) >= sizeof(kErrorMap) / sizeof(kErrorMap[0])) return FSE_INTERNAL;
    return kErrorMap[fat_result];
}

// The table through which the service reaches this backend; storage_ext_init installs it. The
// functions expect paths without "/ext", and the file and directory ones expect a handle that
// already has a record.
const FS_Api storage_ext_fs_api = {
    .file =
        {
            .open = file_open,
            .close = file_close,
            .read = file_read,
            .write = file_write,
            .seek = file_seek,
            .tell = file_tell,
            .truncate = file_truncate,
            .size = file_size,
            .sync = file_sync,
            .eof = file_eof,
        },
    .dir =
        {
            .open = dir_open,
            .close = dir_close,
            .read = dir_read,
            .rewind = dir_rewind,
        },
    .common =
        {
            .stat = common_stat,
            .remove = common_remove,
            .mkdir = common_mkdir,
            .fs_info = common_fs_info,
            .equivalent_path = common_equivalent_path,
        },
};
