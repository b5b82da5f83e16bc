// Directories: walking entries, items with their long names, lookup by path, creating and
// removing entries.
#pragma once

#include "names.h"
#include "volume.h"

namespace fat {

inline constexpr UINT kEntrySize = 32;
// A directory holds at most 65536 entries.
inline constexpr DWORD kMaxDirBytes = 65536 * kEntrySize;
inline constexpr BYTE kAttrLfn = 0x0F;
inline constexpr BYTE kAttrVolume = 0x08;
inline constexpr BYTE kAttrMask = 0x3F;
inline constexpr BYTE kEntryDeleted = 0xE5;

// Short entry fields.
enum : UINT {
    kDirAttr = 11,
    kDirNtCase = 12,
    kDirCrtTimeTenth = 13,
    kDirCrtTime = 14,
    kDirCrtDate = 16,
    kDirAccDate = 18,
    kDirClusHi = 20,
    kDirWrtTime = 22,
    kDirWrtDate = 24,
    kDirClusLo = 26,
    kDirSize = 28,
};

DWORD entry_cluster(const FATFS* fs, const BYTE* entry);
void entry_set_cluster(BYTE* entry, DWORD clust);
// Stamps the modification (and with `created` the creation) time from get_fattime.
void entry_stamp(BYTE* entry, bool created);

// Positions dp at the first entry of the directory starting at sclust (0: the root).
FRESULT dir_start(DIR* dp, FATFS* fs, DWORD sclust);
// Positions dp at byte offset ofs of its directory.
FRESULT dir_seek(DIR* dp, DWORD ofs);
// Next entry; FR_NO_FILE past the last one. With `stretch` the directory grows by a cleared
// cluster instead (FR_DENIED when it cannot: full volume or the fixed FAT12/16 root).
FRESULT dir_next(DIR* dp, bool stretch);
// The current entry, in the volume's window.
FRESULT dir_entry(DIR* dp, BYTE** entry);

// One listed item: the short entry and, when its checksum matches, the long name before it.
struct DirItem {
    BYTE sfn[kEntrySize];
    LongName lfn;
    bool has_lfn;
    DWORD first_ofs; // first entry of the item (its long name, or the short entry)
    DWORD sfn_ofs;
};

// The next item at or after dp's position, leaving dp on its short entry; FR_NO_FILE at the end.
// Dot entries are skipped; volume labels are skipped, or with want_label the only items found.
FRESULT dir_read(DIR* dp, DirItem& item, bool want_label);
// Does the item answer to `name` (its long name, or its short name), ignoring case?
bool item_matches(const DirItem& item, const LongName& name);
void item_info(const DirItem& item, FILINFO* fno);

struct PathLookup {
    DIR dir;         // the directory holding the object (dp on its short entry when found)
    DirItem item;    // the object's entry, when found
    LongName name;   // the last component as written
    bool root;       // the path names the root
    bool passed;     // the walk went through the directory starting at `watch`
};
// Follows an absolute path: FR_OK (found or root), FR_NO_FILE (the last component is missing;
// dir is its parent), FR_NO_PATH (a directory on the way is missing or is a file), or an error.
FRESULT path_follow(FATFS* fs, const TCHAR* path, PathLookup& out, DWORD watch = 0);

// Entries of one item left out when a new short name is checked for collisions (rename).
struct EntryRange {
    DWORD sclust;
    DWORD from;
    DWORD to;
};
// Adds an item named `name` to dp's directory from the 32-byte short-entry prototype `proto`
// (attributes, times, cluster, size); leaves dp on the new short entry.
FRESULT dir_register(DIR* dp, const LongName& name, const BYTE* proto, const EntryRange* skip);
// Positions dp on the first of n consecutive free entries of its directory, growing it if needed.
FRESULT dir_alloc(DIR* dp, unsigned n);
// Marks the item's entries deleted.
FRESULT dir_remove(DIR* dp, const DirItem& item);
// Does the directory starting at sclust hold anything but its dot entries?
FRESULT dir_empty(FATFS* fs, DWORD sclust, bool* empty);

} // namespace fat
