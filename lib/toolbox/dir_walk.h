// Depth-first walk of a directory tree: each directory is returned before its contents.
#pragma once

#include "applications/services/storage/storage.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DirWalk DirWalk;

typedef enum {
    DirWalkOK = 0,
    DirWalkError = 1,
    DirWalkLast = 2,
} DirWalkResult;

// True to return the entry; a rejected directory is still walked into.
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* ctx);

DirWalk* dir_walk_alloc(Storage* storage);
void dir_walk_free(DirWalk* dir_walk);
// Into subdirectories (the default) or not.
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
ZARN_WARN_UNUSED bool dir_walk_open(DirWalk* dir_walk, const char* path);
// The next entry as directory path + "/" + name (names up to 255 bytes); either output may be NULL.
DirWalkResult dir_walk_read(DirWalk* dir_walk, ZarnString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
void dir_walk_close(DirWalk* dir_walk);

#ifdef __cplusplus
}
#endif
