// Storage RPC handlers: list, read and write in chunks, delete, mkdir, MD5, stat, space, rename, the
// storage timestamp, the internal-storage backup and tar extraction, with one multi-part write at a time per session.
#include "rpc_i.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "applications/services/storage/storage.h"
#include "applications/services/storage/storage_scoped_file.h"
#include "lib/toolbox/md5_calc.h"
#include "lib/toolbox/path.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "lib/update_util/update_operation.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

namespace {

constexpr const char* TAG = "RpcStorage";
constexpr size_t kChunkSize = 512;
// The longest FAT name (255 UTF-8 bytes when it fits, else its short name) and its terminator.
constexpr size_t kListNameSize = 256;
// Taken from the generated array itself, so the batch size follows the message definition. The
// list handlers index that array without another bounds check, so a batch has to be sent as soon
// as it holds this many entries.
constexpr size_t kListBatch = sizeof(PB_Storage_ListResponse::file) / sizeof(PB_Storage_File);

enum RpcStorageState {
    RpcStorageStateIdle = 0,
    RpcStorageStateWriting = 1,
};

// Lives as long as the storage handlers' registration in the session. The file pointer is set only
// while the state is Writing, and current_command_id then names the write that owns it;
// close_write returns both the pointer and the state to idle together.
struct RpcStorageSystem {
    RpcSession* session;
    Storage* api;
    File* file;
    RpcStorageState state;
    uint32_t current_command_id;
    // A multi-part write that failed or was interrupted has had its one final reply: the parts the
    // host already sent after it are dropped, so none of them re-creates the file and reports OK.
    std::optional<uint32_t> failed_write_id;
};

// The switch has no default: an error value outside the listed ones falls out of it and becomes
// the general error, so it can never be reported as OK.
PB_CommandStatus status_of(FS_Error error) {
    switch(error) {
    case FSE_OK: return PB_CommandStatus_OK;
    case FSE_NOT_READY: return PB_CommandStatus_ERROR_STORAGE_NOT_READY;
    case FSE_EXIST: return PB_CommandStatus_ERROR_STORAGE_EXIST;
    case FSE_NOT_EXIST: return PB_CommandStatus_ERROR_STORAGE_NOT_EXIST;
    case FSE_INVALID_PARAMETER: return PB_CommandStatus_ERROR_STORAGE_INVALID_PARAMETER;
    case FSE_DENIED: return PB_CommandStatus_ERROR_STORAGE_DENIED;
    case FSE_INVALID_NAME: return PB_CommandStatus_ERROR_STORAGE_INVALID_NAME;
    case FSE_INTERNAL: return PB_CommandStatus_ERROR_STORAGE_INTERNAL;
    case FSE_NOT_IMPLEMENTED: return PB_CommandStatus_ERROR_STORAGE_NOT_IMPLEMENTED;
    case FSE_ALREADY_OPEN: return PB_CommandStatus_ERROR_STORAGE_ALREADY_OPEN;
    }
    return PB_CommandStatus_ERROR;
}

// For an operation that failed although the handle's error says OK (a short read or write).
PB_CommandStatus failure_status_of(FS_Error error) {
    // For example, a write that stores 100 of 512 bytes while the handle still reports FSE_OK
    // becomes an internal storage error. Plain status_of would tell the host that the part had
    // succeeded.
    const PB_CommandStatus status = status_of(error);
    return status == PB_CommandStatus_OK ? PB_CommandStatus_ERROR_STORAGE_INTERNAL : status;
}

void reply(RpcStorageSystem* storage, const PB_Main* request, PB_CommandStatus status) {
    rpc_send_and_release_empty(storage->session, request->command_id, status);
}

// Ends the ongoing write; its status is an error when the file could not be closed (the data is
// only complete on the card once it is).
PB_CommandStatus close_write(RpcStorageSystem* storage) {
    // The order matters: the close result and the handle's error have to be read before the handle
    // is freed. The handle is freed whether or not the close succeeded, so a failed close still
    // leaves the session idle and ready for the next write.
    const bool closed = storage_file_close(storage->file);
    const PB_CommandStatus status =
        closed ? PB_CommandStatus_OK : failure_status_of(storage_file_get_error(storage->file));
    storage_file_free(storage->file);
    storage->file = nullptr;
    storage->state = RpcStorageStateIdle;
    return status;
}

// Ends an unfinished multi-part write, with its interrupted-error reply when `send_error` is set.
void reset_state(RpcStorageSystem* storage, bool send_error) {
    // With no write open this does nothing, so handlers can call it unconditionally.
    if(storage->state == RpcStorageStateIdle) return;
    if(send_error) {
        // The reply carries the id of the interrupted write, not that of the request which
        // interrupted it, so the host can match it to the right command.
        rpc_send_and_release_empty(
            storage->session, storage->current_command_id, PB_CommandStatus_ERROR_CONTINUOUS_COMMAND_INTERRUPTED);
        storage->failed_write_id = storage->current_command_id;
    }
    // The close status is dropped on purpose here: the write has either just had its final error
    // reply or is being ended without one, and a second reply would not fit either case.
    close_write(storage);
}

// The start of every handler but write. True when the request carries a path.
bool begin(RpcStorageSystem* storage, const PB_Main* request, const char* name, const char* path) {
    ZARN_LOG_D(TAG, "%s", name);
    reset_state(storage, true);
    if(!path) {
        reply(storage, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
        return false;
    }
    // A path cut at a NUL names another file than the one sent.
    if(rpc_session_string_holds_nul(storage->session)) {
        reply(storage, request, PB_CommandStatus_ERROR_STORAGE_INVALID_NAME);
        return false;
    }
    return true;
}

// Starts from an all-zero message, so has_next is false, counts are zero and pointers are null
// until a handler fills them. That lets the release step free just what was really allocated.
PB_Main make_response(const PB_Main* request, pb_size_t content_tag) {
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    response.which_content = content_tag;
    return response;
}

// Sends what has been collected and rewinds the count, so the caller can fill the same response
// again from the first slot. The names in the batch are heap copies handed over with the message
// and must not be used afterwards.
void send_list_batch(RpcStorageSystem* storage, PB_Main* response, bool has_next) {
    response->has_next = has_next;
    rpc_send_and_release(storage->session, response);
    response->content.storage_list_response.file_count = 0;
}

// The root is answered from a fixed set of names without asking the storage service. Its three
// entries go out as a single final batch, so the response array must have room for at least three.
void list_root(RpcStorageSystem* storage, const PB_Main* request) {
    PB_Main response = make_response(request, PB_Main_storage_list_response_tag);
    PB_Storage_ListResponse& list = response.content.storage_list_response;
    for(const char* name : {"any", "int", "ext"}) {
        PB_Storage_File& entry = list.file[list.file_count++];
        entry.type = PB_Storage_File_FileType_DIR;
        // The names are duplicated because releasing the response frees its strings, and a literal
        // must not reach free.
        entry.name = strdup(name);
    }
    send_list_batch(storage, &response, false);
}


// Adds the directory's entries to `response`, sending every full batch on the way; the directory's
// error once it is read to its end or fails.
FS_Error list_entries(RpcStorageSystem* storage, const PB_Storage_ListRequest& list_request, File* dir,
    PB_Main* response) {
    PB_Storage_ListResponse& list = response->content.storage_list_response;
    StorageScopedFile hashed(storage->api);
    ZarnString* digest = zarn_string_alloc();
    FileInfo info;
    char name[kListNameSize];
    while(storage_dir_read(dir, &info, name, sizeof(name))) {
        if(!path_contains_only_ascii(name)) continue;
        if(list_request.filter_max_size && info.size > list_request.filter_max_size) continue;
        PB_Storage_File& entry = list.file[list.file_count++];
        entry.type = file_info_is_dir(&info) ? PB_Storage_File_FileType_DIR : PB_Storage_File_FileType_FILE;
        entry.name = strdup(name);
        entry.size = uint32_t(info.size);
        if(list_request.include_md5 && !file_info_is_dir(&info)) {
            const std::string path = std::string(list_request.path) + "/" + name;
            if(md5_string_calc_file(hashed.get(), path.c_str(), digest, nullptr)) {
                strncpy(entry.md5sum, zarn_string_get_cstr(digest), sizeof(entry.md5sum) - 1);
            }
        }
        if(list.file_count == kListBatch) send_list_batch(storage, response, true);
    }
    zarn_string_free(digest);
    return storage_file_get_error(dir);
}

void list(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const PB_Storage_ListRequest& list_request = request->content.storage_list_request;
    if(!begin(storage, request, "List", list_request.path)) return;
    if(strcmp(list_request.path, "/") == 0) return list_root(storage, request);

    PB_Main response = make_response(request, PB_Main_storage_list_response_tag);
    FS_Error error;
    {
        StorageScopedFile dir_handle(storage->api);
        File* dir = dir_handle.get();
        if(!storage_dir_open(dir, list_request.path)) {
            pb_release(PB_Main_fields, &response);
            return reply(storage, request, status_of(storage_file_get_error(dir)));
        }
        error = list_entries(storage, list_request, dir, &response);
    }

    // A directory that could not be read to its end is reported as such, not as a complete list.
    if(error == FSE_NOT_EXIST || error == FSE_OK) {
        send_list_batch(storage, &response, false);
    } else {
        pb_release(PB_Main_fields, &response);
        reply(storage, request, status_of(error));
    }
}


void read(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const char* path = request->content.storage_read_request.path;
    if(!begin(storage, request, "Read", path)) return;

    StorageScopedFile handle(storage->api);
    File* file = handle.get();
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        return reply(storage, request, status_of(storage_file_get_error(file)));
    }
    uint64_t remaining = storage_file_size(file);
    if(remaining == 0) {
        PB_Main response = make_response(request, PB_Main_storage_read_response_tag);
        response.content.storage_read_response.has_file = true;
        rpc_send_and_release(storage->session, &response);
    }
    while(remaining > 0) {
        const size_t chunk = size_t(std::min<uint64_t>(remaining, kChunkSize));
        PB_Main response = make_response(request, PB_Main_storage_read_response_tag);
        PB_Storage_File& out = response.content.storage_read_response.file;
        response.content.storage_read_response.has_file = true;
        out.data = static_cast<pb_bytes_array_t*>(malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(chunk)));
        out.data->size = pb_size_t(storage_file_read(file, out.data->bytes, chunk));
        if(out.data->size != chunk) {
            pb_release(PB_Main_fields, &response);
            reply(storage, request, failure_status_of(storage_file_get_error(file)));
            break;
        }
        remaining -= chunk;
        response.has_next = remaining > 0;
        rpc_send_and_release(storage->session, &response);
    }
}

// A part that fails answers the write; the parts the host sent after it are then dropped.
void fail_write(RpcStorageSystem* storage, const PB_Main* request, PB_CommandStatus status) {
    // The caller has worked out the status from the file's error before this call, so closing the
    // file afterwards cannot change what is reported. A failing last part has nothing after it to
    // drop, and so no id is remembered for it.
    reply(storage, request, status);
    if(storage->state != RpcStorageStateIdle) close_write(storage);
    if(request->has_next) storage->failed_write_id = request->command_id;
}

void write(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const PB_Storage_WriteRequest& write_request = request->content.storage_write_request;
    ZARN_LOG_D(TAG, "Write");

    if(storage->failed_write_id) {
        const bool same_command = *storage->failed_write_id == request->command_id;
        if(same_command && request->has_next) return;
        storage->failed_write_id.reset();
        if(same_command) return;
    }
    if(!path_contains_only_ascii(write_request.path) || rpc_session_string_holds_nul(storage->session)) {
        storage->current_command_id = request->command_id;
        return fail_write(storage, request, PB_CommandStatus_ERROR_STORAGE_INVALID_NAME);
    }
    if(storage->state == RpcStorageStateWriting && storage->current_command_id != request->command_id) {
        reset_state(storage, true);
    }
    if(storage->state == RpcStorageStateIdle) {
        storage->file = storage_file_alloc(storage->api);
        storage->current_command_id = request->command_id;
        storage->state = RpcStorageStateWriting;
        if(!storage_file_open(storage->file, write_request.path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            return fail_write(storage, request, failure_status_of(storage_file_get_error(storage->file)));
        }
    }
    const pb_bytes_array_t* data = write_request.has_file ? write_request.file.data : nullptr;
    if(data && data->size > 0 && storage_file_write(storage->file, data->bytes, data->size) != data->size) {
        return fail_write(storage, request, failure_status_of(storage_file_get_error(storage->file)));
    }
    if(request->has_next) return;

    reply(storage, request, close_write(storage));
}

// A directory that refused removal is non-empty when it holds at least one entry with a valid name.
bool dir_has_entries(RpcStorageSystem* storage, const char* path) {
    StorageScopedFile dir(storage->api);
    bool found = false;
    if(storage_dir_open(dir.get(), path)) {
        char name[kListNameSize];
        while(!found && storage_dir_read(dir.get(), nullptr, name, sizeof(name))) {
            found = path_contains_only_ascii(name);
        }
    }
    return found;
}

void remove(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const PB_Storage_DeleteRequest& remove_request = request->content.storage_delete_request;
    if(!begin(storage, request, "Delete", remove_request.path)) return;

    const FS_Error error = storage_common_remove(storage->api, remove_request.path);
    PB_CommandStatus status = status_of(error);
    // Deleting something that is already gone counts as success, so the host can repeat a delete
    // without getting an error.
    if(error == FSE_NOT_EXIST) {
        // The plain remove is tried first, and the tree is only walked when that was denied and
        // the directory proves to have entries. A denial for another reason keeps its own status.
        status = PB_CommandStatus_OK;
    } else if(error == FSE_DENIED && dir_has_entries(storage, remove_request.path)) {
        if(!remove_request.recursive) {
            status = PB_CommandStatus_ERROR_STORAGE_DIR_NOT_EMPTY;
        } else {
            status = storage_simply_remove_recursive(storage->api, remove_request.path) ? PB_CommandStatus_OK :
                                                                                           PB_CommandStatus_ERROR;
        }
    }
    reply(storage, request, status);
}

void mkdir(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const char* path = request->content.storage_mkdir_request.path;
    if(!begin(storage, request, "Mkdir", path)) return;
    if(!path_contains_only_ascii(path)) return reply(storage, request, PB_CommandStatus_ERROR_STORAGE_INVALID_NAME);
    reply(storage, request, status_of(storage_common_mkdir(storage->api, path)));
}

void md5sum(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const char* path = request->content.storage_md5sum_request.path;
    if(!begin(storage, request, "Md5sum", path)) return;

    StorageScopedFile file(storage->api);
    ZarnString* digest = zarn_string_alloc();
    FS_Error error = FSE_OK;
    if(md5_string_calc_file(file.get(), path, digest, &error)) {
        PB_Main response = make_response(request, PB_Main_storage_md5sum_response_tag);
        char* out = response.content.storage_md5sum_response.md5sum;
        strncpy(out, zarn_string_get_cstr(digest), sizeof(response.content.storage_md5sum_response.md5sum) - 1);
        rpc_send_and_release(storage->session, &response);
    } else {
        reply(storage, request, failure_status_of(error));
    }
    zarn_string_free(digest);
}

void stat(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const char* path = request->content.storage_stat_request.path;
    if(!begin(storage, request, "Stat", path)) return;

    FileInfo info;
    const FS_Error error = storage_common_stat(storage->api, path, &info);
    if(error != FSE_OK) return reply(storage, request, status_of(error));
    PB_Main response = make_response(request, PB_Main_storage_stat_response_tag);
    PB_Storage_StatResponse& stat_response = response.content.storage_stat_response;
    stat_response.has_file = true;
    stat_response.file.type = file_info_is_dir(&info) ? PB_Storage_File_FileType_DIR : PB_Storage_File_FileType_FILE;
    stat_response.file.size = uint32_t(info.size);
    rpc_send_and_release(storage->session, &response);
}

void info(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const char* path = request->content.storage_info_request.path;
    if(!begin(storage, request, "Info", path)) return;

    uint64_t total = 0;
    uint64_t free = 0;
    const FS_Error error = storage_common_fs_info(storage->api, path, &total, &free);
    if(error != FSE_OK) return reply(storage, request, status_of(error));
    PB_Main response = make_response(request, PB_Main_storage_info_response_tag);
    // Positional: total space first, then free space.
    response.content.storage_info_response = {total, free};
    rpc_send_and_release(storage->session, &response);
}

void timestamp(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const char* path = request->content.storage_timestamp_request.path;
    if(!begin(storage, request, "Timestamp", path)) return;

    uint32_t stamp = 0;
    const FS_Error error = storage_common_timestamp(storage->api, path, &stamp);
    if(error != FSE_OK) return reply(storage, request, status_of(error));
    PB_Main response = make_response(request, PB_Main_storage_timestamp_response_tag);
    response.content.storage_timestamp_response.timestamp = stamp;
    rpc_send_and_release(storage->session, &response);
}

void rename(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const PB_Storage_RenameRequest& rename_request = request->content.storage_rename_request;
    if(!begin(storage, request, "Rename", rename_request.old_path)) return;
    if(!rename_request.new_path) return reply(storage, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    // Only the new path is checked for ASCII here; the old path goes to the storage service as it
    // came.
    if(!path_contains_only_ascii(rename_request.new_path)) {
        return reply(storage, request, PB_CommandStatus_ERROR_STORAGE_INVALID_NAME);
    }
    reply(storage, request,
        status_of(storage_common_rename(storage->api, rename_request.old_path, rename_request.new_path)));
}

void backup_create(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const char* path = request->content.storage_backup_create_request.archive_path;
    if(!begin(storage, request, "BackupCreate", path)) return;
    reply(storage, request, int_backup_create(storage->api, path) ? PB_CommandStatus_OK : PB_CommandStatus_ERROR);
}

void backup_restore(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const char* path = request->content.storage_backup_restore_request.archive_path;
    if(!begin(storage, request, "BackupRestore", path)) return;
    reply(storage, request, int_backup_unpack(storage->api, path) ? PB_CommandStatus_OK : PB_CommandStatus_ERROR);
}

void tar_extract(const PB_Main* request, void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    const PB_Storage_TarExtractRequest& extract = request->content.storage_tar_extract_request;
    if(!begin(storage, request, "TarExtract", extract.tar_path)) return;
    if(!extract.out_path) return reply(storage, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    if(!path_contains_only_ascii(extract.out_path)) {
        return reply(storage, request, PB_CommandStatus_ERROR_STORAGE_INVALID_NAME);
    }
    TarArchive* archive = tar_archive_alloc(storage->api);
    PB_CommandStatus status = PB_CommandStatus_ERROR_STORAGE_INVALID_PARAMETER;
    if(tar_archive_open(archive, extract.tar_path, tar_archive_get_mode_for_path(extract.tar_path))) {
        status = tar_archive_unpack_to(archive, extract.out_path, nullptr) ? PB_CommandStatus_OK
                                                                           : PB_CommandStatus_ERROR_STORAGE_INTERNAL;
    }
    tar_archive_free(archive);
    reply(storage, request, status);
}

} // namespace

void* rpc_system_storage_alloc(RpcSession* session) {
    RpcStorageSystem* storage = new RpcStorageSystem{};
    storage->session = session;
    storage->api = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    storage->state = RpcStorageStateIdle;

    static constexpr RpcHandlerEntry handlers[] = {
        {PB_Main_storage_list_request_tag, list},
        {PB_Main_storage_read_request_tag, read},
        {PB_Main_storage_write_request_tag, write},
        {PB_Main_storage_delete_request_tag, remove},
        {PB_Main_storage_mkdir_request_tag, mkdir},
        {PB_Main_storage_md5sum_request_tag, md5sum},
        {PB_Main_storage_stat_request_tag, stat},
        {PB_Main_storage_info_request_tag, info},
        {PB_Main_storage_rename_request_tag, rename},
        {PB_Main_storage_timestamp_request_tag, timestamp},
        {PB_Main_storage_backup_create_request_tag, backup_create},
        {PB_Main_storage_backup_restore_request_tag, backup_restore},
        {PB_Main_storage_tar_extract_request_tag, tar_extract},
    };
    rpc_add_handlers(session, handlers, std::size(handlers), storage);
    return storage;
}

void rpc_system_storage_free(void* context) {
    RpcStorageSystem* storage = static_cast<RpcStorageSystem*>(context);
    // Ends an unfinished write without a reply, and before the storage record is closed, because
    // closing the file still needs the service.
    reset_state(storage, false);
    zarn_record_close(RECORD_STORAGE);
    delete storage;
}
