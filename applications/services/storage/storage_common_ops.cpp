// Composite storage operations, run in the caller's thread from the basic calls: copy, rename,
// merge, migrate, recursive remove and free file names.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "lib/toolbox/dir_walk.h"
#include "lib/toolbox/path.h"
#include "lib/toolbox/stream/file_stream.h"
#include "storage.h"
#include "storage_scoped_file.h"

namespace {

// Builds operations on whole files and trees out of single storage requests. No lock is held
// between the steps, so other threads can change the tree in the meantime. Copy, rename and merge
// stat the source and then take a directory or a file route. Rename and migrate are a copy or a
// merge followed by removal of the source, which is tried only when the first half succeeded.
// Merge descends through merge_dir, which calls it again for each entry. A failing entry ends the
// work, and what was copied before it stays in place.
constexpr size_t kCopyBlock = 512;
// Room for a 255-character name and its terminator.
constexpr uint16_t kNameLength = 256;
// Counts the terminator, so at most 15 characters of extension fit.
constexpr size_t kExtensionLength = 16;
constexpr uint8_t kMaxFilenameLength = 255;

// A ZarnString freed at the end of its scope.
class Text {
public:
    Text() : string_(zarn_string_alloc()) {}
    ~Text() { zarn_string_free(string_); }
    // Copying is disabled because two objects would free the same string.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    // Lends the string to calls that take a ZarnString pointer; ownership stays with this object.
    operator ZarnString*() const { return string_; }
    // Needed for %s, since the conversion operator is not applied to variadic arguments.
    const char* c_str() const { return zarn_string_get_cstr(string_); }

private:
    ZarnString* string_;
};

// The source's error first, then the destination's; a short copy without either is internal.
FS_Error copy_file(Storage* storage, const char* old_path, const char* new_path) {
    Stream* source = file_stream_alloc(storage);
    Stream* destination = file_stream_alloc(storage);
    FS_Error error = FSE_OK;
    if(!file_stream_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        error = file_stream_get_error(source);
    } else if(!file_stream_open(destination, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        // The create-new mode refuses an existing target, so a name that is already taken is
        // reported here.
        error = file_stream_get_error(destination);
    } else {
        // A count that differs from the source size means the copy stopped early, so both streams
        // are asked for the reason.
        if(stream_copy_full(source, destination) != stream_size(source)) {
            error = file_stream_get_error(source);
            if(error == FSE_OK) error = file_stream_get_error(destination);
            if(error == FSE_OK) error = FSE_INTERNAL;
        }
        // Closed explicitly, before stream_free, so that a failure while closing still reaches the
        // caller; an earlier error keeps priority.
        if(!file_stream_close(destination) && error == FSE_OK) error = file_stream_get_error(destination);
    }
    stream_free(destination);
    stream_free(source);
    return error;
}

// The new directory must not exist yet: a failing mkdir, FSE_EXIST included, ends the copy before
// the walk starts. Subdirectories are only created here, because the walk goes on to deliver their
// contents. That relies on a directory being reported before the entries inside it.
FS_Error copy_dir(Storage* storage, const char* old_path, const char* new_path) {
    FS_Error error = storage_common_mkdir(storage, new_path);
    if(error != FSE_OK) return error;
    DirWalk* walk = dir_walk_alloc(storage);
    if(dir_walk_open(walk, old_path)) {
        const size_t old_length = strlen(old_path);
        Text entry;
        Text target;
        FileInfo info;
        for(;;) {
            const DirWalkResult result = dir_walk_read(walk, entry, &info);
            if(result == DirWalkLast) break;
            if(result == DirWalkError) {
                error = dir_walk_get_error(walk);
                break;
            }
            // Swaps the leading old_path for new_path. With "/ext/a" copied to "/ext/b", the entry
            // "/ext/a/x/y.txt" leaves "/x/y.txt" after 6 characters and becomes "/ext/b/x/y.txt".
            zarn_string_printf(target, "%s%s", new_path, entry.c_str() + old_length);
            error = file_info_is_dir(&info) ? storage_common_mkdir(storage, target.c_str()) :
                                              storage_common_copy(storage, entry.c_str(), target.c_str());
            if(error != FSE_OK) break;
        }
    } else {
        error = dir_walk_get_error(walk);
    }
    dir_walk_free(walk);
    return error;
}

// dir/name<N>ext for the first N that is free.
void free_name_beside(Storage* storage, const char* path, ZarnString* out) {
    Text dirname;
    Text filename;
    Text next;
    char extension[kExtensionLength] = "";
    Text full;
    zarn_string_set_str(full, path);
    path_extract_dirname(path, dirname);
    // The name is wanted without its extension, so that the number can go between the two.
    path_extract_filename(full, filename, true);
    path_extract_extension(full, extension, sizeof(extension));
    storage_get_next_filename(storage, dirname.c_str(), filename.c_str(), extension, next, kMaxFilenameLength);
    // With the parts "/ext/a", "log" and ".txt", and with log.txt and log1.txt taken, next is
    // "log2" and out becomes "/ext/a/log2.txt". No dot is added here, so the extension has to
    // bring its own.
    zarn_string_printf(out, "%s/%s%s", dirname.c_str(), next.c_str(), extension);
}

FS_Error merge_dir(Storage* storage, const char* old_path, const char* new_path) {
    FS_Error error = storage_common_mkdir(storage, new_path);
    if(error != FSE_OK && error != FSE_EXIST) return error;
    error = FSE_OK;
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, false);
    if(dir_walk_open(walk, old_path)) {
        Text entry;
        Text name;
        Text target;
        FileInfo info;
        for(;;) {
            const DirWalkResult result = dir_walk_read(walk, entry, &info);
            if(result == DirWalkLast) break;
            if(result == DirWalkError) {
                error = dir_walk_get_error(walk);
                break;
            }
            // A folder that leads back up (a damaged card) would be merged into itself forever.
            if(file_info_is_dir(&info) && storage_common_is_subdir(storage, entry.c_str(), old_path)) {
                error = FSE_INTERNAL;
                break;
            }
            path_extract_basename(entry.c_str(), name);
            zarn_string_printf(target, "%s/%s", new_path, name.c_str());
            error = storage_common_merge(storage, entry.c_str(), target.c_str());
            if(error != FSE_OK) break;
        }
    } else {
        error = dir_walk_get_error(walk);
    }
    dir_walk_free(walk);
    return error;
}

} // namespace

// A source that cannot be statted returns its error before the target is touched. Existing targets
// are not replaced: files are created as new, and copy_dir needs its mkdir to succeed.
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    FileInfo info;
    const FS_Error error = storage_common_stat(storage, old_path, &info);
    if(error != FSE_OK) return error;
    if(file_info_is_dir(&info)) {
        // The walk would meet its own copies and never end.
        if(storage_common_is_subdir(storage, old_path, new_path)) return FSE_INVALID_NAME;
        return copy_dir(storage, old_path, new_path);
    }
    // Both ends would be one open file: the second open would wait for the first forever.
    if(storage_common_equivalent_path(storage, old_path, new_path)) return FSE_EXIST;
    return copy_file(storage, old_path, new_path);
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    FileInfo info;
    if(storage_common_stat(storage, old_path, &info) != FSE_OK) return FSE_INVALID_NAME;
    if(file_info_is_dir(&info)) {
        if(storage_file_exists(storage, new_path) || storage_common_is_subdir(storage, old_path, new_path)) {
            return FSE_INVALID_NAME;
        }
    } else if(storage_common_equivalent_path(storage, old_path, new_path)) {
        return FSE_OK;
    }
    // A file that cannot be removed stays in the way, and the copy then fails with FSE_EXIST.
    if(storage_file_exists(storage, new_path)) (void)storage_common_remove(storage, new_path);
    const FS_Error error = storage_common_copy(storage, old_path, new_path);
    if(error != FSE_OK) return error;
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

// Keeps existing files: a taken file name gets a number, while directories are joined entry by
// entry.
FS_Error storage_common_merge(Storage* storage, const char* old_path, const char* new_path) {
    FileInfo info;
    const FS_Error error = storage_common_stat(storage, old_path, &info);
    if(error != FSE_OK) return error;
    if(file_info_is_dir(&info)) {
        if(storage_common_is_subdir(storage, old_path, new_path)) return FSE_INVALID_NAME;
        return merge_dir(storage, old_path, new_path);
    }
    Text target;
    if(storage_common_exists(storage, new_path)) {
        free_name_beside(storage, new_path, target);
    } else {
        zarn_string_set_str(target, new_path);
    }
    return copy_file(storage, old_path, target.c_str());
}

FS_Error storage_common_migrate(Storage* storage, const char* source, const char* dest) {
    if(!storage_common_exists(storage, source)) return FSE_OK;
    const FS_Error error = storage_common_merge(storage, source, dest);
    if(error != FSE_OK) return error;
    // Everything is at its new place; what could not be removed is left over, not lost.
    (void)storage_simply_remove_recursive(storage, source);
    return FSE_OK;
}

// An absent path counts as removed, which suits callers that only need it gone.
bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

// FSE_EXIST counts as success, so the call can be used to make sure that a directory is there.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

// One handle and one path buffer: files are removed as they are listed, a subdirectory is entered,
// and an emptied directory is removed before its parent is listed again. A tree deeper than
// STORAGE_TREE_DEPTH_MAX, or a folder that leads back up (a damaged card), ends it with false.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    if(storage_simply_remove(storage, path)) return true;
    StorageScopedFile dir_handle(storage);
    File* dir = dir_handle.get();
    std::string current = path;
    size_t depth = 0;
    char name[kNameLength];
    FileInfo info;
    bool result = false;
    for(;;) {
        // Closing a directory has nothing to flush, so only its open and reads can fail.
        if(!storage_dir_open(dir, current.c_str())) {
            (void)storage_dir_close(dir);
            break;
        }
        bool entered = false;
        bool failed = false;
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            const std::string child = current + "/" + name;
            if(file_info_is_dir(&info)) {
                failed = depth == STORAGE_TREE_DEPTH_MAX ||
                         storage_common_is_subdir(storage, child.c_str(), current.c_str());
                if(failed) break;
                current = child;
                depth++;
                entered = true;
                break;
            }
            if(storage_common_remove(storage, child.c_str()) != FSE_OK) {
                failed = true;
                break;
            }
        }
        (void)storage_dir_close(dir);
        if(failed) break;
        if(entered) continue;
        if(storage_common_remove(storage, current.c_str()) != FSE_OK) break;
        if(current == path) {
            result = true;
            break;
        }
        current.resize(current.rfind('/'));
        depth--;
    }
    return result;
}

// The plain name is tried first, then numbers from 1 upwards. The result holds neither directory
// nor extension, so the caller puts the path together again.
void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    ZarnString* nextfilename,
    uint8_t max_len) {
    Text candidate;
    zarn_string_printf(candidate, "%s/%s%s", dirname, filename, fileextension);
    uint16_t number = 0;
    while(storage_common_stat(storage, candidate.c_str(), nullptr) == FSE_OK) {
        number++;
        zarn_string_printf(candidate, "%s/%s%u%s", dirname, filename, unsigned(number), fileextension);
    }
    // A number of 0 means that the plain name was free at the first try.
    if(number > 0 && strlen(filename) < max_len) {
        zarn_string_printf(nextfilename, "%s%u", filename, unsigned(number));
    } else {
        zarn_string_set_str(nextfilename, filename);
    }
}

// Copies from the current positions of both handles. A size of 0 succeeds without any transfer,
// and 1200 bytes go as blocks of 512, 512 and 176.
bool storage_file_copy_to_file(File* source, File* destination, size_t size) {
    const auto buffer = std::make_unique<uint8_t[]>(kCopyBlock);
    while(size > 0) {
        const size_t block = std::min(kCopyBlock, size);
        const size_t read = storage_file_read(source, buffer.get(), block);
        const size_t written = storage_file_write(destination, buffer.get(), read);
        // A short read is still written before this test, so the destination keeps those bytes
        // even though the call fails.
        if(read != block || written != read) return false;
        size -= block;
    }
    return true;
}
