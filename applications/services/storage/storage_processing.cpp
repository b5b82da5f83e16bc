// Service side of every storage request: aliases, path checks, open-file records and close events.
#include <string>

#include "storage_i.h"
#include "storage_path.h"
#include "storages/storage_ext.h"
#include "zarn/core/check.h"
#include "zarn/core/thread.h"

namespace {

// Backend paths carry no "/ext". This form goes straight to the backend's stat and mkdir, while
// apply_aliases puts the prefix in front of it for the full path.
constexpr char kAppDataBackendDir[] = "/apps_data";
constexpr char kIntBackendDir[] = "/.int";

// A path being worked on, freed with the request.
class PathString {
public:
    // The object owns the string it allocates here. Copying is deleted because two owners would
    // free the same string twice.
    explicit PathString(const char* text = "") : string_(zarn_string_alloc_set_str(text)) {}
    ~PathString() { zarn_string_free(string_); }
    PathString(const PathString&) = delete;
    PathString& operator=(const PathString&) = delete;
    // Lets the object be passed wherever a ZarnString pointer is expected. The pointer is borrowed
    // and dies with the object, so it must not be kept beyond the request.
    operator ZarnString*() const { return string_; }

private:
    ZarnString* string_;
};

// The path as the backend sees it: without its four-character prefix.
const char* backend_path(const ZarnString* path) {
    // "/ext/a.txt" gives "/a.txt" and "/ext" gives an empty string. The path needs at least four
    // characters, which a successful resolve ensures. The pointer looks into the string and holds
    // until that string changes or is freed.
    return zarn_string_get_cstr(path) + STORAGE_PATH_PREFIX_LENGTH;
}

// Finds the storage whose records include this handle. Null means that the handle has no record,
// as before an open, after a close or when open_record refused the path.
StorageData* storage_by_file(Storage* app, const File* file) {
    for(StorageData& storage : app->storage) {
        if(storage_has_file(file, &storage)) return &storage;
    }
    return nullptr;
}

// The timestamp is set before the folder is made. The result of mkdir is dropped, so a failure
// shows up in the caller's next operation on the missing folder.
void make_dir_if_missing(StorageData* storage, const char* path) {
    if(storage->fs_api->common.stat(storage, path, nullptr) == FSE_OK) return;
    storage_data_timestamp(storage);
    storage->fs_api->common.mkdir(storage, path);
}

// "/data", "/assets" and "/int" become their folders on the card, for the calling application.
void apply_aliases(Storage* app, ZarnString* path, ZarnThreadId thread_id, bool create_folders) {
    StorageData* ext = &app->storage[ST_EXT];
    // Without a usable card the aliases are still rewritten, but no folder is looked up or
    // created.
    const bool ready = storage_data_status_is_ok(ext);
    if(zarn_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        const std::string app_dir = std::string(kAppDataBackendDir) + "/" + zarn_thread_get_appid(thread_id);
        // For an application with the id "clock", "/data/log.txt" becomes
        // "/ext/apps_data/clock/log.txt". The `sizeof - 1` below leaves the terminating zero out
        // of the replaced length.
        const std::string replacement = STORAGE_EXT_PATH_PREFIX + app_dir;
        zarn_string_replace_at(path, 0, sizeof(STORAGE_APP_DATA_PATH_PREFIX) - 1, replacement.c_str());
        // Looking up the application's own folder first costs one stat when it exists. Otherwise
        // the parent has to come first, because the FAT library's f_mkdir creates a single level.
        if(create_folders && ready && ext->fs_api->common.stat(ext, app_dir.c_str(), nullptr) != FSE_OK) {
            make_dir_if_missing(ext, kAppDataBackendDir);
            make_dir_if_missing(ext, app_dir.c_str());
        }
    } else if(zarn_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        const std::string replacement = std::string(EXT_PATH("apps_assets/")) + zarn_thread_get_appid(thread_id);
        zarn_string_replace_at(path, 0, sizeof(STORAGE_APP_ASSETS_PATH_PREFIX) - 1, replacement.c_str());
    } else if(zarn_string_start_with_str(path, STORAGE_INT_PATH_PREFIX)) {
        // "/int/cfg" becomes "/ext/.int/cfg", so internal files share the card's backend. Its
        // folder is made on a ready card even when `create_folders` is false, unlike the
        // application data folder.
        zarn_string_replace_at(path, 0, sizeof(STORAGE_INT_PATH_PREFIX) - 1, EXT_PATH(".int"));
        if(ready) make_dir_if_missing(ext, kIntBackendDir);
    }
}

// Aliases, class, normal form and readiness of a client path; `path` receives the full path.
FS_Error resolve(Storage* app, const char* client_path, ZarnThreadId thread_id, bool create_folders, ZarnString* path,
    StorageData** storage) {
    zarn_check(client_path);
    zarn_string_set_str(path, client_path);
    // Aliases go first because storage_get_type_by_path knows just "/ext", "/int" and "/any" and
    // would refuse "/data" or "/assets".
    apply_aliases(app, path, thread_id, create_folders);
    const StorageType type = storage_get_type_by_path(path);
    if(type != ST_EXT) return FSE_INVALID_NAME;
    // Normalizing before any backend call or open-file check gives both the same spelling of the
    // path. It runs after the class check, which may still rewrite "/any" in the prefix.
    if(!storage_path_normalize(path)) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    // With FSE_NOT_READY both outputs are already set. With FSE_INVALID_NAME `*storage` is left as
    // the caller had it.
    return storage_data_status_is_ok(*storage) ? FSE_OK : FSE_NOT_READY;
}

// Stores the error in the handle and returns false, so that callers can fail in one statement.
bool fail_file(File* file, FS_Error error) {
    file->error_id = error;
    return false;
}

// Shared first half of opening a file or a directory. On success the handle has a record and
// `storage` and `path` are ready for the backend; on failure the error is in the handle and no
// record was added.
bool open_record(Storage* app, File* file, const char* client_path, ZarnThreadId thread_id, StorageData** storage,
    ZarnString* path) {
    FS_Error error = resolve(app, client_path, thread_id, true, path, storage);
    // The check runs on the resolved path, before this handle's own record is pushed and could
    // match itself.
    if(error == FSE_OK && storage_path_already_open(path, *storage)) error = FSE_ALREADY_OPEN;
    if(error != FSE_OK) return fail_file(file, error);
    // The record has to exist before the backend's open, which attaches its FIL or DIR object to
    // it.
    storage_push_storage_file(file, path, *storage);
    return true;
}

// When the backend's open fails, the record stays in place along with the object attached to it.
// Both go when the client closes the handle, so a close is needed after a failed open too.
bool file_open(Storage* app, const SADataFOpen& data) {
    PathString path;
    StorageData* storage = nullptr;
    if(!open_record(app, data.file, data.path, data.thread_id, &storage, path)) return false;
    // The timestamp is refreshed for write access, since such an open may create or change the
    // file. A plain read leaves it alone.
    if(data.access_mode & FSAM_WRITE) storage_data_timestamp(storage);
    return storage->fs_api->file.open(storage, data.file, backend_path(path), data.access_mode, data.open_mode);
}

// Directories go through the same records as files, so a directory already open under this path
// gives FSE_ALREADY_OPEN. As with files, the record outlasts a failed backend open.
bool dir_open(Storage* app, const SADataDOpen& data) {
    PathString path;
    StorageData* storage = nullptr;
    if(!open_record(app, data.file, data.path, data.thread_id, &storage, path)) return false;
    return storage->fs_api->dir.open(storage, data.file, backend_path(path));
}

// Closes files and directories alike. `is_dir` must match the way the handle was opened, because
// the backend casts the attached object to FIL or DIR accordingly. A handle without a record gets
// FSE_INVALID_PARAMETER and no event.
bool file_close(Storage* app, File* file, bool is_dir) {
    StorageData* storage = storage_by_file(app, file);
    if(!storage) return fail_file(file, FSE_INVALID_PARAMETER);
    const bool result = is_dir ? storage->fs_api->dir.close(storage, file) : storage->fs_api->file.close(storage, file);
    // The record goes after the backend's close, which still fetches its object through it. It
    // goes even if that close failed, so the path can be opened again.
    storage_pop_storage_file(file, storage);
    // Published once the record is gone, so a subscriber that reacts by opening the same path does
    // not find it still taken.
    storage_publish(app, is_dir ? StorageEventTypeDirClose : StorageEventTypeFileClose);
    return result;
}

// Runs `operation` on the backend that holds the handle's record; `fallback` when there is none,
// or when the backend is not ready (a card that left the slot under an open file).
template <typename Result, typename Operation>
Result with_file(Storage* app, File* file, Result fallback, Operation operation) {
    StorageData* storage = storage_by_file(app, file);
    if(!storage) {
        file->error_id = FSE_INVALID_PARAMETER;
        return fallback;
    }
    if(!storage_data_status_is_ok(storage)) {
        file->error_id = FSE_NOT_READY;
        return fallback;
    }
    return operation(storage);
}

// Path counterpart of with_file: `operation` runs once the path is resolved on a ready storage,
// otherwise the resolve error is returned. The string lives until this function returns, so an
// operation must not store it.
template <typename Operation>
FS_Error with_path(Storage* app, const char* client_path, ZarnThreadId thread_id, bool create_folders,
    Operation operation) {
    PathString path;
    StorageData* storage = nullptr;
    const FS_Error error = resolve(app, client_path, thread_id, create_folders, path, &storage);
    return error == FSE_OK ? operation(storage, static_cast<ZarnString*>(path)) : error;
}

FS_Error common_remove(Storage* app, const SADataCPath& data) {
    return with_path(app, data.path, data.thread_id, false, [](StorageData* storage, ZarnString* path) {
        // An open file or directory is not removed, as its handle would go on using an entry that
        // no longer exists.
        if(storage_path_already_open(path, storage)) return FSE_ALREADY_OPEN;
        storage_data_timestamp(storage);
        return storage->fs_api->common.remove(storage, backend_path(path));
    });
}

FS_Error common_mkdir(Storage* app, const SADataCPath& data) {
    // `create_folders` is true here so that making "/data/sub" finds its parent, the application's
    // data folder. Removing and stat pass false and leave the card as it is.
    return with_path(app, data.path, data.thread_id, true, [](StorageData* storage, ZarnString* path) {
        storage_data_timestamp(storage);
        return storage->fs_api->common.mkdir(storage, backend_path(path));
    });
}

// The loop also ends on an empty string, so "/" becomes "", which storage_get_type_by_path later
// answers with ST_ERROR.
void strip_trailing_slashes(ZarnString* path) {
    while(zarn_string_end_with_str(path, "/")) zarn_string_left(path, zarn_string_size(path) - 1);
}

bool equivalent_path(Storage* app, const SADataCEquivPath& data) {
    PathString path1(data.path1);
    PathString path2(data.path2);
    strip_trailing_slashes(path1);
    strip_trailing_slashes(path2);
    apply_aliases(app, path1, data.thread_id, false);
    apply_aliases(app, path2, data.thread_id, false);
    const StorageType type = storage_get_type_by_path(path1);
    if(type != ST_EXT || storage_get_type_by_path(path2) != type) return false;
    if(!storage_path_normalize(path1) || !storage_path_normalize(path2)) return false;
    StorageData* storage = &app->storage[type];
    if(!storage_data_status_is_ok(storage)) return false;
    const auto same = [&](const char* other) {
        return storage->fs_api->common.equivalent_path(backend_path(path1), other);
    };
    if(!data.check_subdir) return same(backend_path(path2));
    // Inside when path1 is the object path2 names or one of the folders on its way, as the file
    // system resolves them: another spelling of a folder on the way counts too.
    std::string prefix = backend_path(path2);
    for(;;) {
        if(same(prefix.c_str())) return true;
        const size_t separator = prefix.rfind('/');
        if(separator == std::string::npos) return false;
        prefix.resize(separator);
    }
}

FS_Error sd_format(StorageData* ext) {
    if(ext->status == StorageStatusNotReady) return FSE_NOT_READY;
    // A file or folder still open would go on writing into the new file system.
    if(storage_has_open_records(ext)) return FSE_DENIED;
    const FS_Error error = sd_format_card(ext);
    storage_data_timestamp(ext);
    return error;
}

FS_Error sd_unmount(StorageData* ext) {
    if(ext->status == StorageStatusNotReady) return FSE_NOT_READY;
    // Unmounting is refused while records remain, because their FIL and DIR objects belong to the
    // mounted volume.
    if(storage_has_open_records(ext)) return FSE_DENIED;
    sd_unmount_card(ext);
    storage_data_timestamp(ext);
    return FSE_OK;
}

FS_Error sd_mount(StorageData* ext) {
    // Mounting is for the state that sd_unmount_card leaves behind. Any other status, including a
    // card already mounted, gives FSE_NOT_READY.
    if(ext->status != StorageStatusNotReady) return FSE_NOT_READY;
    const FS_Error error = sd_mount_card(ext, true);
    storage_data_timestamp(ext);
    return error;
}

FS_Error sd_info(StorageData* ext, SDInfo* info) {
    if(ext->status == StorageStatusNotReady) return FSE_NOT_READY;
    return sd_card_info(ext, info);
}

// Reduces the status to three answers: mounted, not ready, and FSE_INTERNAL for the rest, such as
// a missing file system or a failed mount.
FS_Error sd_status(const StorageData* ext) {
    switch(ext->status) {
    case StorageStatusOK:
        return FSE_OK;
    case StorageStatusNotReady:
        return FSE_NOT_READY;
    default:
        return FSE_INTERNAL;
    }
}

void process_file_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* out = message->return_data;
    switch(message->command) {
    case StorageCommandFileOpen:
        out->bool_value = file_open(app, data->fopen);
        break;
    case StorageCommandFileClose:
        out->bool_value = file_close(app, data->file.file, false);
        break;
    case StorageCommandFileRead:
        // The fallback also sets the template's result type, hence uint16_t(0) and not a plain 0,
        // which would deduce int. A handle without a record reads zero bytes and carries
        // FSE_INVALID_PARAMETER.
        out->uint16_value = with_file(app, data->fread.file, uint16_t(0), [&](StorageData* s) {
            return s->fs_api->file.read(s, data->fread.file, data->fread.buff, data->fread.bytes_to_read);
        });
        break;
    case StorageCommandFileWrite:
        out->uint16_value = with_file(app, data->fwrite.file, uint16_t(0), [&](StorageData* s) {
            // Write, truncate and sync refresh the storage's timestamp before the backend call,
            // whether or not that call succeeds. Read, seek, tell, size and eof do not.
            storage_data_timestamp(s);
            return s->fs_api->file.write(s, data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write);
        });
        break;
    case StorageCommandFileSeek:
        out->bool_value = with_file(app, data->fseek.file, false, [&](StorageData* s) {
            return s->fs_api->file.seek(s, data->fseek.file, data->fseek.offset, data->fseek.from_start);
        });
        break;
    case StorageCommandFileTell:
        out->uint64_value = with_file(app, data->file.file, uint64_t(0),
            [&](StorageData* s) { return s->fs_api->file.tell(s, data->file.file); });
        break;
    case StorageCommandFileTruncate:
        out->bool_value = with_file(app, data->file.file, false, [&](StorageData* s) {
            storage_data_timestamp(s);
            return s->fs_api->file.truncate(s, data->file.file);
        });
        break;
    case StorageCommandFileSize:
        out->uint64_value = with_file(app, data->file.file, uint64_t(0),
            [&](StorageData* s) { return s->fs_api->file.size(s, data->file.file); });
        break;
    case StorageCommandFileSync:
        out->bool_value = with_file(app, data->file.file, false, [&](StorageData* s) {
            storage_data_timestamp(s);
            return s->fs_api->file.sync(s, data->file.file);
        });
        break;
    case StorageCommandFileEof:
        out->bool_value = with_file(app, data->file.file, false,
            [&](StorageData* s) { return s->fs_api->file.eof(s, data->file.file); });
        break;
    default:
        // An unlisted command means that the command ranges and these switches disagree. Stopping
        // here keeps the client from receiving a result that nobody set.
        zarn_crash("unknown storage command");
    }
}

void process_dir_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* out = message->return_data;
    switch(message->command) {
    case StorageCommandDirOpen:
        out->bool_value = dir_open(app, data->dopen);
        break;
    case StorageCommandDirClose:
        // `true` selects the backend's directory close and the directory close event.
        out->bool_value = file_close(app, data->file.file, true);
        break;
    case StorageCommandDirRead:
        out->bool_value = with_file(app, data->dread.file, false, [&](StorageData* s) {
            return s->fs_api->dir.read(s, data->dread.file, data->dread.fileinfo, data->dread.name, data->dread.name_length);
        });
        break;
    case StorageCommandDirRewind:
        out->bool_value = with_file(app, data->file.file, false,
            [&](StorageData* s) { return s->fs_api->dir.rewind(s, data->file.file); });
        break;
    default:
        zarn_crash("unknown storage command");
    }
}

void process_common_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* out = message->return_data;
    StorageData* ext = &app->storage[ST_EXT];
    switch(message->command) {
    case StorageCommandCommonTimestamp:
        // The path just selects the storage: the value is the timestamp of the whole storage, not
        // of the named file. It is written when the path resolves and the storage is ready.
        out->error_value = with_path(app, data->ctimestamp.path, data->ctimestamp.thread_id, false,
            [&](StorageData* s, ZarnString*) {
                *data->ctimestamp.timestamp = storage_data_get_timestamp(s);
                return FSE_OK;
            });
        break;
    case StorageCommandCommonStat:
        out->error_value = with_path(app, data->cstat.path, data->cstat.thread_id, false,
            [&](StorageData* s, ZarnString* path) {
                return s->fs_api->common.stat(s, backend_path(path), data->cstat.fileinfo);
            });
        break;
    case StorageCommandCommonRemove:
        out->error_value = common_remove(app, data->cpath);
        break;
    case StorageCommandCommonMkDir:
        out->error_value = common_mkdir(app, data->cpath);
        break;
    case StorageCommandCommonFSInfo:
        out->error_value = with_path(app, data->cfsinfo.fs_path, data->cfsinfo.thread_id, false,
            [&](StorageData* s, ZarnString* path) {
                return s->fs_api->common.fs_info(
                    s, backend_path(path), data->cfsinfo.total_space, data->cfsinfo.free_space);
            });
        break;
    case StorageCommandCommonResolvePath:
        // Edits the caller's string in place and sets no result. The string is neither checked nor
        // normalized, so "/any" and doubled separators stay as they were.
        apply_aliases(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
        break;
    case StorageCommandCommonEquivalentPath:
        out->bool_value = equivalent_path(app, data->cequivpath);
        break;
    case StorageCommandSDFormat:
        out->error_value = sd_format(ext);
        break;
    case StorageCommandSDUnmount:
        out->error_value = sd_unmount(ext);
        break;
    case StorageCommandSDMount:
        out->error_value = sd_mount(ext);
        break;
    case StorageCommandSDInfo:
        out->error_value = sd_info(ext, data->sdinfo.info);
        break;
    case StorageCommandSDStatus:
        out->error_value = sd_status(ext);
        break;
    default:
        zarn_crash("unknown storage command");
    }
}

} // namespace

void storage_process_message(Storage* app, StorageMessage* message) {
    // The split relies on the order of the command values: file commands up to
    // StorageCommandFileEof, then directory commands up to StorageCommandDirRewind, then the rest.
    // A new command must be placed in the range of its handler.
    if(message->command <= StorageCommandFileEof) {
        process_file_message(app, message);
    } else if(message->command <= StorageCommandDirRewind) {
        process_dir_message(app, message);
    } else {
        process_common_message(app, message);
    }
    // This has to come last. It releases the client waiting on the lock, which may then read the
    // result and drop the message, so nothing here may touch the message afterwards.
    zarn_event_flag_set(message->lock, STORAGE_API_LOCK_DONE);
}
