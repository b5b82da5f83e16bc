// Operations on named entries: mkdir, unlink, rename (also across directories), attributes, times.
#include "directory.h"

#include <algorithm>
#include <cstring>

using namespace fat;

namespace {

// The cluster a ".." entry stores for a parent directory: 0 for the root.
DWORD parent_link(const FATFS* fs, DWORD sclust) {
    // On FAT32 the root has a real cluster number, kept in dirbase, yet ".." entries on disk refer
    // to it as 0. For other FAT types the value passes through unchanged.
    return fs->fs_type == FS_FAT32 && sclust == fs->dirbase ? 0 : sclust;
}

void dot_entry(BYTE* e, const char* name, DWORD clust) {
    std::fill(e, e + kEntrySize, BYTE(0));
    std::fill(e, e + 11, BYTE(' '));
    std::copy(name, name + std::strlen(name), e);
    e[kDirAttr] = AM_DIR;
    entry_stamp(e, true);
    entry_set_cluster(e, clust);
}

// The root is refused because it has no directory entry of its own that a caller could edit,
// remove or rename.
FRESULT lookup_existing(const TCHAR* path, FATFS** fs, PathLookup& lookup) {
    FRESULT res = volume_find(&path, fs, true);
    if (res != FR_OK) return res;
    res = path_follow(*fs, path, lookup);
    if (res == FR_OK && lookup.root) return FR_INVALID_NAME;
    return res;
}

// Changes bytes of the entry at `path` in place.
template <typename Edit>
FRESULT entry_edit(const TCHAR* path, Edit edit) {
    FATFS* fs = nullptr;
    PathLookup lookup;
    FRESULT res = lookup_existing(path, &fs, lookup);
    if (res != FR_OK) return res;
    BYTE* e = nullptr;
    res = dir_entry(&lookup.dir, &e);
    if (res != FR_OK) return res;
    edit(e);
    // Marks the window as changed; without it volume_sync would not write the edited bytes.
    fs->wflag = 1;
    return volume_sync(fs);
}

} // namespace

// The new cluster is zeroed and given its dot entries before dir_register makes it reachable, so a
// failure on the way leaves no name pointing at an unprepared directory.
extern "C" FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs = nullptr;
    FRESULT res = volume_find(&path, &fs, true);
    if (res != FR_OK) return res;
    PathLookup lookup;
    res = path_follow(fs, path, lookup);
    if (res == FR_OK) return lookup.root ? FR_INVALID_NAME : FR_EXIST;
    // FR_NO_FILE is the result wanted here: lookup then supplies the parent directory and the new
    // name for dir_register.
    if (res != FR_NO_FILE) return res;
    DWORD clust = 0;
    res = chain_extend(fs, 0, &clust);
    if (res != FR_OK) return res;
    // A zero first byte ends a directory, so old data left in any sector of the cluster could be
    // read as entries.
    res = cluster_clear(fs, clust);
    if (res == FR_OK) res = window_move(fs, cluster_sector(fs, clust));
    if (res == FR_OK) {
        dot_entry(fs->win, ".", clust);
        dot_entry(fs->win + kEntrySize, "..", parent_link(fs, lookup.dir.obj.sclust));
        fs->wflag = 1;
        BYTE proto[kEntrySize] = {};
        proto[kDirAttr] = AM_DIR;
        entry_stamp(proto, true);
        entry_set_cluster(proto, clust);
        res = dir_register(&lookup.dir, lookup.name, proto, nullptr);
    }
    if (res != FR_OK) {
        // Best effort: the failure already reported matters more than a lost cluster.
        (void)chain_free(fs, clust);
        return res;
    }
    return volume_sync(fs);
}

extern "C" FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs = nullptr;
    PathLookup lookup;
    FRESULT res = lookup_existing(path, &fs, lookup);
    if (res != FR_OK) return res;
    const BYTE attr = lookup.item.sfn[kDirAttr];
    if (attr & AM_RDO) return FR_DENIED;
    const DWORD clust = entry_cluster(fs, lookup.item.sfn);
    // Cluster 0 is an empty file with nothing to free; any other value must lie inside the table
    // before it is followed.
    if (clust != 0 && !cluster_valid(fs, clust)) return FR_INT_ERR;
    if (attr & AM_DIR) {
        // A directory must own a cluster, and one whose link resolves to the root must not be
        // freed.
        if (clust == 0 || parent_link(fs, clust) == 0) return FR_INT_ERR;
        bool empty = false;
        res = dir_empty(fs, clust, &empty);
        if (res != FR_OK) return res;
        if (!empty) return FR_DENIED;
    }
    // The entry goes before the chain. A failure between the two steps leaves unreferenced
    // clusters rather than a name whose clusters may be handed out again.
    res = dir_remove(&lookup.dir, lookup.item);
    if (res == FR_OK && clust) res = chain_free(fs, clust);
    if (res != FR_OK) return res;
    return volume_sync(fs);
}

extern "C" FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    FATFS* fs = nullptr;
    PathLookup from;
    FRESULT res = lookup_existing(path_old, &fs, from);
    if (res != FR_OK) return res;
    res = drive_strip(&path_new);
    if (res != FR_OK) return res;
    const BYTE attr = from.item.sfn[kDirAttr];
    const bool is_dir = attr & AM_DIR;
    const DWORD clust = entry_cluster(fs, from.item.sfn);
    if (is_dir && !cluster_valid(fs, clust)) return FR_INT_ERR;

    PathLookup to;
    // Passing the moved directory's cluster lets the lookup report in to.passed whether the new
    // path runs through it; files pass 0.
    res = path_follow(fs, path_new, to, is_dir ? clust : 0);
    if (res == FR_OK) {
        if (to.root) return FR_INVALID_NAME;
        // Finding the source itself is allowed, so a name can change only in case, such as
        // "Readme" to "README". The directory's start cluster and the short entry's offset
        // identify an entry.
        const bool same_entry = to.dir.obj.sclust == from.dir.obj.sclust && to.item.sfn_ofs == from.item.sfn_ofs;
        if (!same_entry) return FR_EXIST;
    } else if (res != FR_NO_FILE) {
        return res;
    }
    // Moving "a" to "a/b" would hang the directory beneath itself and cut it off from the root.
    if (is_dir && to.passed) return FR_INVALID_NAME;

    BYTE proto[kEntrySize];
    std::copy(from.item.sfn, from.item.sfn + kEntrySize, proto);
    if (!is_dir) proto[kDirAttr] |= AM_ARC;
    const EntryRange own{from.dir.obj.sclust, from.item.first_ofs, from.item.sfn_ofs};
    // The new name is registered while the old one still exists, so an error in between can leave
    // two names for the chain but not none. own gives dir_register the range of the old entries.
    res = dir_register(&to.dir, to.name, proto, &own);
    if (res == FR_OK) res = dir_remove(&from.dir, from.item);
    if (res != FR_OK) return res;
    // Only a directory that changes parent needs this: its second entry, "..", still refers to the
    // old one. The bytes are checked before the link is replaced.
    if (is_dir && to.dir.obj.sclust != from.dir.obj.sclust) {
        res = window_move(fs, cluster_sector(fs, clust));
        if (res != FR_OK) return res;
        BYTE* dotdot = fs->win + kEntrySize;
        if (dotdot[0] == '.' && dotdot[1] == '.') {
            entry_set_cluster(dotdot, parent_link(fs, to.dir.obj.sclust));
            fs->wflag = 1;
        }
    }
    return volume_sync(fs);
}

extern "C" FRESULT f_chmod(const TCHAR* path, BYTE attr, BYTE mask) {
    // Restricts changes to these four bits, so a caller cannot turn a file into a directory. With
    // attr AM_RDO and mask AM_RDO | AM_HID, read-only is set, hidden is cleared and the rest stay.
    mask &= AM_RDO | AM_HID | AM_SYS | AM_ARC;
    return entry_edit(path, [&](BYTE* e) { e[kDirAttr] = BYTE((attr & mask) | (e[kDirAttr] & ~mask)); });
}

extern "C" FRESULT f_utime(const TCHAR* path, const FILINFO* fno) {
    if (!fno) return FR_INVALID_PARAMETER;
    // Only the last-write time and date change, copied in their packed on-disk form.
    return entry_edit(path, [&](BYTE* e) {
        st16(e + kDirWrtTime, fno->ftime);
        st16(e + kDirWrtDate, fno->fdate);
    });
}
