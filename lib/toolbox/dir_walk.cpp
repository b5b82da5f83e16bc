// Directory walker with one open handle: descending pushes the entry count read so far, and
// climbing back reopens the parent and skips that many entries (directory order is stable). The
// walk stops with an error below STORAGE_TREE_DEPTH_MAX folders or at a folder that leads back up.
#include "dir_walk.h"

#include <vector>

#include "zarn/core/check.h"

struct DirWalk {
    Storage* storage;
    File* file;
    ZarnString* path;
    std::vector<uint32_t> depth;
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
    // Why the walk stopped on its own: a tree too deep, or a folder that leads back up.
    FS_Error error;
};

namespace {

constexpr uint16_t kNameLength = 256;

// Closing a directory has nothing to flush, so only the open can fail here.
bool reopen(DirWalk* dir_walk) {
    (void)storage_dir_close(dir_walk->file);
    return storage_dir_open(dir_walk->file, zarn_string_get_cstr(dir_walk->path));
}

void give(ZarnString* out, FileInfo* out_info, const ZarnString* path, const char* name, const FileInfo& info) {
    if(out) zarn_string_printf(out, "%s/%s", zarn_string_get_cstr(path), name);
    if(out_info) *out_info = info;
}

// Back to the parent directory, just after the entry that was entered.
bool climb(DirWalk* dir_walk) {
    const uint32_t index = dir_walk->depth.back();
    dir_walk->depth.pop_back();
    // Cuts the last path component: "/a/b" becomes "/a". This must come before the reopen, which
    // uses the path.
    zarn_string_left(dir_walk->path, zarn_string_search_rchar(dir_walk->path, '/', 0));
    if(!reopen(dir_walk)) return false;
    // If the third entry was the one entered, 3 was pushed, so three reads are thrown away and the
    // next one yields the fourth.
    for(uint32_t i = 0; i < index; i++) {
        if(!storage_dir_read(dir_walk->file, nullptr, nullptr, 0)) return false;
    }
    dir_walk->current_index = index;
    return true;
}

// A subdirectory is entered only within the depth limit, and only when it is not the folder being
// listed or one above it: on a damaged card a folder can lead back up, and the walk would not end.
bool may_enter(DirWalk* dir_walk, const char* name) {
    if(dir_walk->depth.size() >= STORAGE_TREE_DEPTH_MAX) {
        dir_walk->error = FSE_INVALID_NAME;
        return false;
    }
    ZarnString* child = zarn_string_alloc_printf("%s/%s", zarn_string_get_cstr(dir_walk->path), name);
    const bool loop =
        storage_common_is_subdir(dir_walk->storage, zarn_string_get_cstr(child), zarn_string_get_cstr(dir_walk->path));
    zarn_string_free(child);
    if(loop) dir_walk->error = FSE_INTERNAL;
    return !loop;
}

} // namespace

DirWalk* dir_walk_alloc(Storage* storage) {
    zarn_check(storage);
    return new DirWalk{
        storage, storage_file_alloc(storage), zarn_string_alloc(), {}, 0, true, nullptr, nullptr, FSE_OK};
}

void dir_walk_free(DirWalk* dir_walk) {
    zarn_check(dir_walk);
    storage_file_free(dir_walk->file);
    zarn_string_free(dir_walk->path);
    delete dir_walk;
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    zarn_check(dir_walk);
    zarn_string_set_str(dir_walk->path, path);
    dir_walk->depth.clear();
    dir_walk->current_index = 0;
    dir_walk->error = FSE_OK;
    return storage_dir_open(dir_walk->file, path);
}

DirWalkResult dir_walk_read(DirWalk* dir_walk, ZarnString* return_path, FileInfo* fileinfo) {
    zarn_check(dir_walk);
    char name[kNameLength];
    FileInfo info;
    for(;;) {
        if(!storage_dir_read(dir_walk->file, &info, name, kNameLength)) {
            if(storage_file_get_error(dir_walk->file) != FSE_NOT_EXIST) return DirWalkError;
            if(dir_walk->depth.empty()) return DirWalkLast;
            if(!climb(dir_walk)) return DirWalkError;
            continue;
        }
        dir_walk->current_index++;
        const bool descend = dir_walk->recursive && file_info_is_dir(&info);
        if(descend && !may_enter(dir_walk, name)) return DirWalkError;
        const bool wanted = !dir_walk->filter_cb || dir_walk->filter_cb(name, &info, dir_walk->filter_context);
        if(wanted) give(return_path, fileinfo, dir_walk->path, name, info);
        if(descend) {
            dir_walk->depth.push_back(dir_walk->current_index);
            dir_walk->current_index = 0;
            zarn_string_cat_printf(dir_walk->path, "/%s", name);
            reopen(dir_walk);
        }
        if(wanted) return DirWalkOK;
    }
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    return dir_walk->error != FSE_OK ? dir_walk->error : storage_file_get_error(dir_walk->file);
}

void dir_walk_close(DirWalk* dir_walk) {
    if(storage_file_is_open(dir_walk->file)) (void)storage_dir_close(dir_walk->file);
    dir_walk->depth.clear();
}
