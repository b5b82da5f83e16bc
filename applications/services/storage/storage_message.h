// Requests from the storage client to the service thread, with their data and result unions.
#pragma once

#include "filesystem_api_internal.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// Defines what travels between a calling thread and the storage service. A StorageMessage names a
// command and points to an SAData, whose member for that command holds the arguments, and to an
// SAReturn for the answer. These are pointers into the caller's memory, valid only until the
// service sets the lock bit. The structures for requests that name a path also carry the id of the
// calling thread.
typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    ZarnThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    // 16 bits wide, so the client splits longer transfers into several messages.
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    ZarnThreadId thread_id;
} SADataDOpen;

// The service writes through fileinfo and name; name_length is the size of the buffer, 256 in the
// recursive remove.
typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    ZarnThreadId thread_id;
} SADataCTimestamp;

// fileinfo may be null when only the existence of the path matters.
typedef struct {
    const char* path;
    FileInfo* fileinfo;
    ZarnThreadId thread_id;
} SADataCStat;

// Shared by the remove and mkdir commands, which need nothing beyond a path.
typedef struct {
    const char* path;
    ZarnThreadId thread_id;
} SADataCPath;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    ZarnThreadId thread_id;
} SADataCFSInfo;

// The string is both input and output, hence not const.
typedef struct {
    ZarnString* path;
    ZarnThreadId thread_id;
} SADataCResolvePath;

// check_subdir turns the test for equal paths into a test whether path2 lies under path1.
typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    ZarnThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    SDInfo* info;
} SADataSDInfo;

typedef struct {
    File* file;
} SADataFile;

// Carries no tag of its own: the command in the message decides which member is valid, so sender
// and handler must agree on it.
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCPath cpath;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataSDInfo sdinfo;
    SADataFile file;
} SAData;

// The command decides the valid member here too: opening gives bool_value, reading and writing
// give uint16_value, and tell and size give uint64_value.
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

// The numbers run from 0 to 25 without a gap, though not grouped by kind: mount is 24, while the
// other card commands are 19 to 22.
typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDUnmount = 20,
    StorageCommandSDInfo = 21,
    StorageCommandSDStatus = 22,
    StorageCommandCommonResolvePath = 23,
    StorageCommandSDMount = 24,
    StorageCommandCommonEquivalentPath = 25,
} StorageCommand;

// The service sets bit 0 of `lock` (a one-shot API lock) when the request is done.
typedef struct {
    // Created and freed by the sender, so the service must not touch it after setting the bit.
    ZarnEventFlag* lock;
    StorageCommand command;
    // Null for the card commands that take no arguments.
    SAData* data;
    // Has to be written before the lock bit is set, as the sender reads it right after waking.
    SAReturn* return_data;
} StorageMessage;

#define STORAGE_API_LOCK_DONE (1U << 0)

#ifdef __cplusplus
}
#endif
