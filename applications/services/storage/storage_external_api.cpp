// Storage client: each call becomes one message to the service thread and waits for its answer.
#include <algorithm>

#include "storage.h"
#include "storage_i.h"
#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/thread.h"

namespace {

// Turns function calls into messages for the storage service and blocks the caller until each is
// answered. A call fills the SAData member that belongs to its command, and storage_send queues it
// and hands back the SAReturn member that the caller picks. File and directory handles carry their
// Storage pointer, so file_send needs no other context. Opening adds a retry loop driven by close
// events, and reading and writing are split into several messages when they are large. The service
// thread must not use these calls, since it would wait for an answer only it can give.
constexpr char TAG[] = "StorageApi";
// A transfer message moves at most this many bytes.
constexpr size_t kTransferChunk = 65535;
// Private to the event flag made in open_when_free and unrelated to the lock bit of a message.
constexpr uint32_t kClosedFlag = 1U << 0;

// The request data and the result live on the callers' stacks and are passed by pointer. The wait
// therefore has no timeout: returning early would leave the service with pointers into dead
// frames.
SAReturn storage_send(Storage* storage, StorageCommand command, SAData* data) {
    zarn_check(storage);
    // Each request gets its own flag, so threads calling at the same time cannot wake each other.
    ZarnEventFlag* lock = zarn_event_flag_alloc();
    SAReturn result{};
    StorageMessage message = {lock, command, data, &result};
    zarn_check(zarn_message_queue_put(storage->message_queue, &message, ZarnWaitForever) == ZarnStatusOk);
    zarn_event_flag_wait(lock, STORAGE_API_LOCK_DONE, ZarnFlagWaitAny, ZarnWaitForever);
    zarn_event_flag_free(lock);
    return result;
}

// The handle is checked first because its storage pointer is read on the next line.
SAReturn file_send(File* file, StorageCommand command, SAData* data) {
    zarn_check(file);
    return storage_send(file->storage, command, data);
}

// For commands that need nothing but the handle, such as tell, size or close.
SAReturn file_send(File* file, StorageCommand command) {
    SAData data;
    data.file = {file};
    return file_send(file, command, &data);
}

// Runs in the thread that publishes the event, so it only sets a flag and leaves the retry to the
// waiting thread.
void on_storage_event(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        zarn_event_flag_set(static_cast<ZarnEventFlag*>(context), kClosedFlag);
    }
}

// Sends the open request again after every close anywhere while the path is open elsewhere.
bool open_when_free(File* file, FileType type, StorageCommand command, SAData* data) {
    ZarnEventFlag* closed = zarn_event_flag_alloc();
    // Subscribing before the first attempt matters: a close that comes between a refused open and
    // the wait still sets the flag, so the wait ends at once instead of missing it.
    ZarnPubSubSubscription* subscription = zarn_pubsub_subscribe(file->storage->pubsub, on_storage_event, closed);
    bool result = false;
    for(;;) {
        file->type = type;
        result = file_send(file, command, data).bool_value;
        // Only FSE_ALREADY_OPEN is worth waiting for; other errors go straight back to the caller.
        if(result || file->error_id != FSE_ALREADY_OPEN) break;
        // The event may concern a different path, so waking up only means trying again. There is
        // no timeout, so a thread that itself holds the conflicting handle would never wake.
        zarn_event_flag_wait(closed, kClosedFlag, ZarnFlagWaitAny, ZarnWaitForever);
    }
    // Unsubscribing comes first, because a later event would otherwise set a flag that has been
    // freed.
    zarn_pubsub_unsubscribe(file->storage->pubsub, subscription);
    zarn_event_flag_free(closed);
    return result;
}

// Moves `size` bytes in messages of at most kTransferChunk, stopping at the first short or failed one.
template <typename Chunk>
size_t transfer(File* file, size_t size, Chunk chunk) {
    size_t total = 0;
    while(total < size) {
        // Sizes in a message are 16 bits wide, and the minimum keeps the cast from losing bits. A
        // request for 100000 bytes goes as 65535 and then 34465.
        const auto asked = uint16_t(std::min(size - total, kTransferChunk));
        const uint16_t moved = chunk(total, asked);
        total += moved;
        // A short count ends the loop even without an error, as at the end of a file, and the
        // bytes moved so far are still counted.
        if(file->error_id != FSE_OK || moved < asked) break;
    }
    return total;
}

FS_Error path_send(Storage* storage, StorageCommand command, const char* path) {
    SAData data;
    // The thread id is taken here, in the caller's thread; asked for in the service, it would be
    // the service's own.
    data.cpath = {path, zarn_thread_get_current_id()};
    return storage_send(storage, command, &data).error_value;
}

// With check_subdir set the order matters: path1 is the parent and path2 the possible child.
bool equivalent_send(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    zarn_check(path1);
    zarn_check(path2);
    SAData data;
    data.cequivpath = {path1, path2, check_subdir, zarn_thread_get_current_id()};
    return storage_send(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

} // namespace

ZarnPubSub* storage_get_pubsub(Storage* storage) {
    zarn_check(storage);
    return storage->pubsub;
}

// The handle starts closed and without an error. It keeps the storage pointer for its later
// requests, and the caller releases it with storage_file_free.
File* storage_file_alloc(Storage* storage) {
    zarn_check(storage);
    return new File{0, FileTypeClosed, FSE_OK, 0, storage};
}

void storage_file_free(File* file) {
    zarn_check(file);
    // A caller that needs to know whether its data reached the card closes the file itself first.
    if(storage_file_is_open(file)) {
        if(storage_file_is_dir(file)) {
            (void)storage_dir_close(file);
        } else {
            (void)storage_file_close(file);
        }
    }
    delete file;
}

// Answered from the handle alone, without a message to the service.
bool storage_file_is_open(File* file) {
    zarn_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    zarn_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    zarn_check(file);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return filesystem_api_error_get_desc(storage_file_get_error(file));
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

// Blocks for as long as the path is open elsewhere, so a false result stands for some other error,
// kept in the handle.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    zarn_check(file);
    zarn_check(path);
    SAData data;
    data.fopen = {file, path, access_mode, open_mode, zarn_thread_get_current_id()};
    const bool result = open_when_free(file, FileTypeOpenFile, StorageCommandFileOpen, &data);
    ZARN_LOG_T(TAG, "File %p - %p open (%s)", static_cast<void*>(file), reinterpret_cast<void*>(file->file_id), path);
    return result;
}

bool storage_file_close(File* file) {
    const bool result = file_send(file, StorageCommandFileClose).bool_value;
    ZARN_LOG_T(TAG, "File %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(file->file_id));
    // Marked closed even when the service reports a failure, so storage_file_free does not send a
    // second close.
    file->type = FileTypeClosed;
    return result;
}

// Returns the number of bytes read. A count below bytes_to_read means the end of the data or an
// error, and storage_file_get_error tells which.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    zarn_check(file);
    auto* bytes = static_cast<uint8_t*>(buff);
    return transfer(file, bytes_to_read, [&](size_t offset, uint16_t size) {
        SAData data;
        // Points into the caller's own buffer, so each chunk lands right behind the one before.
        data.fread = {file, bytes + offset, size};
        return file_send(file, StorageCommandFileRead, &data).uint16_value;
    });
}

// Stops at the first chunk that is not written in full and returns the total up to there, so
// callers compare it with bytes_to_write.
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    zarn_check(file);
    const auto* bytes = static_cast<const uint8_t*>(buff);
    return transfer(file, bytes_to_write, [&](size_t offset, uint16_t size) {
        SAData data;
        data.fwrite = {file, bytes + offset, size};
        return file_send(file, StorageCommandFileWrite, &data).uint16_value;
    });
}

// The offset has 32 bits, while storage_file_tell and storage_file_size return 64.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    SAData data;
    data.fseek = {file, offset, from_start};
    return file_send(file, StorageCommandFileSeek, &data).bool_value;
}

uint64_t storage_file_tell(File* file) {
    return file_send(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return file_send(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return file_send(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    return file_send(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    return file_send(file, StorageCommandFileEof).bool_value;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    // False for a directory and for a failed stat. The order of the tests matters, since info is
    // read only once the stat has succeeded.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

// Waits for a busy path in the same way as storage_file_open.
bool storage_dir_open(File* file, const char* path) {
    zarn_check(file);
    zarn_check(path);
    SAData data;
    data.dopen = {file, path, zarn_thread_get_current_id()};
    const bool result = open_when_free(file, FileTypeOpenDir, StorageCommandDirOpen, &data);
    ZARN_LOG_T(TAG, "Dir %p - %p open (%s)", static_cast<void*>(file), reinterpret_cast<void*>(file->file_id), path);
    return result;
}

bool storage_dir_close(File* file) {
    const bool result = file_send(file, StorageCommandDirClose).bool_value;
    ZARN_LOG_T(TAG, "Dir %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(file->file_id));
    file->type = FileTypeClosed;
    return result;
}

// Fills the caller's name buffer and FileInfo with one entry per call; callers loop until it
// returns false.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    SAData data;
    data.dread = {file, fileinfo, name, name_length};
    return file_send(file, StorageCommandDirRead, &data).bool_value;
}

bool storage_dir_rewind(File* file) {
    return file_send(file, StorageCommandDirRewind).bool_value;
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    zarn_check(timestamp);
    SAData data;
    data.ctimestamp = {path, timestamp, zarn_thread_get_current_id()};
    return storage_send(storage, StorageCommandCommonTimestamp, &data).error_value;
}

// A null fileinfo asks only whether the path can be statted, which is how storage_common_exists
// uses it.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data;
    data.cstat = {path, fileinfo, zarn_thread_get_current_id()};
    return storage_send(storage, StorageCommandCommonStat, &data).error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_send(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_send(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    SAData data;
    data.cfsinfo = {fs_path, total_space, free_space, zarn_thread_get_current_id()};
    return storage_send(storage, StorageCommandCommonFSInfo, &data).error_value;
}

// True for files and directories alike; any stat error gives false, not only a missing entry.
bool storage_common_exists(Storage* storage, const char* path) {
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

// The outcome is found in the string itself, as the answer of the service is not passed on.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, ZarnString* path) {
    zarn_check(path);
    SAData data;
    data.cresolvepath = {path, zarn_thread_get_current_id()};
    storage_send(storage, StorageCommandCommonResolvePath, &data);
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return equivalent_send(storage, path1, path2, false);
}

bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child) {
    return equivalent_send(storage, parent, child, true);
}

// The card commands without arguments send a null data pointer, so their handling must not read
// it.
FS_Error storage_sd_format(Storage* storage) {
    return storage_send(storage, StorageCommandSDFormat, nullptr).error_value;
}

FS_Error storage_sd_unmount(Storage* storage) {
    return storage_send(storage, StorageCommandSDUnmount, nullptr).error_value;
}

FS_Error storage_sd_mount(Storage* storage) {
    return storage_send(storage, StorageCommandSDMount, nullptr).error_value;
}

FS_Error storage_sd_info(Storage* storage, SDInfo* info) {
    zarn_check(info);
    SAData data;
    data.sdinfo = {info};
    return storage_send(storage, StorageCommandSDInfo, &data).error_value;
}

FS_Error storage_sd_status(Storage* storage) {
    return storage_send(storage, StorageCommandSDStatus, nullptr).error_value;
}
