// Directories: walking entries, items with their long names, lookup by path, creating and
// removing entries.
#include "directory.h"

#include <algorithm>
#include <vector>

namespace fat {
namespace {

// Where the 13 UTF-16 units of a long-name entry sit.
constexpr UINT kLfnPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr BYTE kLfnLast = 0x40;
// 20 pieces of 13 units hold 260, enough for the 255-unit limit; 19 would hold only 247.
constexpr unsigned kLfnMaxPieces = 20;
constexpr DWORD kMaxTail = 999999;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Copies the units of long-name piece `seq` into `name`; false if the piece is malformed.
bool lfn_piece_take(const BYTE* e, unsigned seq, bool highest, LongName& name) {
    const unsigned base = (seq - 1) * 13;
    for (unsigned k = 0; k < 13; k++) {
        const WCHAR c = ld16(e + kLfnPos[k]);
        const unsigned idx = base + k;
        // A terminator is accepted only in the highest piece, which holds the end of the name, and
        // not as its very first unit. Units after it are padding and are not read.
        if (c == 0) {
            if (!highest) return false;
            name.length = idx;
            return idx > 0;
        }
        if (idx >= FAT_MAX_NAME) return false;
        name.text[idx] = c;
    }
    // No terminator was met: the name fills its last piece exactly, as with 13 or 26 units.
    if (highest) name.length = base + 13;
    return name.length <= FAT_MAX_NAME;
}

// Builds one long-name entry. The text is followed by a single 0x0000 and then 0xFFFF padding; a
// name of exactly 13 units fills its piece and gets neither. `sum` ties the piece to its short
// entry, which dir_read checks.
void lfn_piece_put(BYTE* e, const LongName& name, unsigned seq, bool highest, BYTE sum) {
    std::fill(e, e + kEntrySize, BYTE(0));
    e[0] = BYTE(seq | (highest ? kLfnLast : 0));
    e[kDirAttr] = kAttrLfn;
    e[13] = sum;
    const unsigned base = (seq - 1) * 13;
    for (unsigned k = 0; k < 13; k++) {
        const unsigned idx = base + k;
        const WCHAR c = idx < name.length ? name.text[idx] : idx == name.length ? 0x0000 : 0xFFFF;
        st16(e + kLfnPos[k], c);
    }
}

// Long-name entries carry the volume bit too, so they are ruled out first by their exact attribute
// value.
bool is_label(const BYTE* e) {
    const BYTE a = e[kDirAttr] & kAttrMask;
    return a != kAttrLfn && (a & kAttrVolume) && !(a & AM_DIR);
}

// Finds `name` in the directory dp was started on.
FRESULT dir_find(DIR* dp, const LongName& name, DirItem& item) {
    for (;;) {
        FRESULT res = dir_read(dp, item, false);
        if (res != FR_OK) return res;
        if (item_matches(item, name)) return FR_OK;
        // dir_read stops on the short entry, so step past it before searching on.
        res = dir_next(dp, false);
        if (res != FR_OK) return res;
    }
}

// The short name for a new entry: the plain conversion when it is lossless and free, else the
// lowest free numeric tail.
FRESULT short_name_pick(DIR* dp, const ShortName& sn, const EntryRange* skip, std::array<BYTE, 11>& out) {
    DIR scan{};
    FRESULT res = dir_start(&scan, dp->obj.fs, dp->obj.sclust);
    if (res != FR_OK) return res;
    bool plain_taken = false;
    std::vector<DWORD> tails;
    for (;;) {
        BYTE* e = nullptr;
        res = dir_entry(&scan, &e);
        if (res != FR_OK) return res;
        if (e[0] == 0) break;
        // During a rename the item's old entries are still in place; leaving them out keeps it
        // from colliding with its own short name.
        const bool skipped = skip && skip->sclust == scan.obj.sclust && scan.dptr >= skip->from && scan.dptr <= skip->to;
        if (e[0] != kEntryDeleted && (e[kDirAttr] & kAttrMask) != kAttrLfn && !is_label(e) && !skipped) {
            if (std::equal(sn.raw.begin(), sn.raw.end(), e)) plain_taken = true;
            const DWORD tail = short_name_tail_of(e, sn.raw);
            if (tail) tails.push_back(tail);
        }
        res = dir_next(&scan, false);
        if (res == FR_NO_FILE) break;
        if (res != FR_OK) return res;
    }
    if (!sn.lossy && !plain_taken) {
        out = sn.raw;
        return FR_OK;
    }
    // Sorting exposes the first gap: with tails 1, 2, 2, 4, n moves to 2, then 3, ignores the
    // duplicate and stops at 4, giving 3.
    std::sort(tails.begin(), tails.end());
    DWORD n = 1;
    for (DWORD t : tails) {
        if (t == n) n++;
        else if (t > n) break;
    }
    if (n > kMaxTail) return FR_DENIED;
    out = short_name_with_tail(sn.raw, n);
    return FR_OK;
}

} // namespace

// The high half counts only on FAT32; on FAT12/16 those two bytes are ignored.
DWORD entry_cluster(const FATFS* fs, const BYTE* entry) {
    DWORD clust = ld16(entry + kDirClusLo);
    if (fs->fs_type == FS_FAT32) clust |= DWORD(ld16(entry + kDirClusHi)) << 16;
    return clust;
}

void entry_set_cluster(BYTE* entry, DWORD clust) {
    st16(entry + kDirClusLo, WORD(clust));
    st16(entry + kDirClusHi, WORD(clust >> 16));
}

void entry_stamp(BYTE* entry, bool created) {
    const DWORD now = get_fattime();
    st16(entry + kDirWrtTime, WORD(now));
    st16(entry + kDirWrtDate, WORD(now >> 16));
    st16(entry + kDirAccDate, WORD(now >> 16));
    if (created) {
        entry[kDirCrtTimeTenth] = 0;
        st16(entry + kDirCrtTime, WORD(now));
        st16(entry + kDirCrtDate, WORD(now >> 16));
    }
}

// The FAT32 root is stored under its real cluster, so clust is 0 only for the fixed FAT12/16 root.
// dir_seek and dir_next rely on this to tell a plain run of sectors from a cluster chain.
FRESULT dir_start(DIR* dp, FATFS* fs, DWORD sclust) {
    if (sclust == 0 && fs->fs_type == FS_FAT32) sclust = fs->dirbase;
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->obj.sclust = sclust;
    dp->dptr = 0;
    dp->clust = sclust;
    if (sclust == 0) {
        dp->sect = fs->dirbase;
        return FR_OK;
    }
    if (!cluster_valid(fs, sclust)) return FR_INT_ERR;
    dp->sect = cluster_sector(fs, sclust);
    return FR_OK;
}

// Follows the chain from its start, since FAT links only lead forward. With 4096-byte clusters,
// offset 9728 takes two links and lands 1536 bytes into the cluster, at its sector 3 (counted from
// 0).
FRESULT dir_seek(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_start(dp, fs, dp->obj.sclust);
    if (res != FR_OK) return res;
    if (dp->clust == 0) {
        if (ofs / kEntrySize >= fs->n_rootdir) return FR_INT_ERR;
        dp->sect = fs->dirbase + ofs / kSectorSize;
    } else {
        if (ofs >= kMaxDirBytes) return FR_INT_ERR;
        for (DWORD n = ofs / cluster_bytes(fs); n > 0; n--) {
            DWORD next = 0;
            res = chain_next(fs, dp->clust, &next);
            if (res != FR_OK) return res;
            if (next == kChainEnd) return FR_INT_ERR;
            dp->clust = next;
        }
        dp->sect = cluster_sector(fs, dp->clust) + (ofs % cluster_bytes(fs)) / kSectorSize;
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Sector and cluster change only when the new offset reaches a sector boundary. dp is updated once
// the step has succeeded, so a failed call leaves it on the old entry.
FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    if (dp->sect == 0) return FR_NO_FILE;
    const DWORD ofs = dp->dptr + kEntrySize;
    if (ofs % kSectorSize == 0) {
        if (dp->clust == 0) {
            if (ofs / kEntrySize >= fs->n_rootdir) return stretch ? FR_DENIED : FR_NO_FILE;
            dp->sect++;
        } else if ((ofs / kSectorSize) % fs->csize == 0) {
            DWORD next = 0;
            FRESULT res = chain_next(fs, dp->clust, &next);
            if (res != FR_OK) return res;
            if (next == kChainEnd) {
                if (!stretch) return FR_NO_FILE;
                if (ofs >= kMaxDirBytes) return FR_DENIED;
                res = chain_extend(fs, dp->clust, &next);
                // The new cluster must read as zeros, because a first byte of 0 ends a listing;
                // old contents would show up as entries.
                if (res == FR_OK) res = cluster_clear(fs, next);
                if (res != FR_OK) return res;
            } else if (ofs >= kMaxDirBytes) {
                // A chain running past the largest possible directory is a loop or garbage.
                return FR_INT_ERR;
            }
            dp->clust = next;
            dp->sect = cluster_sector(fs, next);
        } else {
            dp->sect++;
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// The pointer aims into the volume's single window and goes stale once another sector is loaded.
// Whoever changes the entry must set wflag before that happens.
FRESULT dir_entry(DIR* dp, BYTE** entry) {
    const FRESULT res = window_move(dp->obj.fs, dp->sect);
    *entry = dp->obj.fs->win + dp->dptr % kSectorSize;
    return res;
}

// Long-name pieces precede their short entry, highest number first. For a 20-unit name, 0x42 sets
// expect to 1, piece 1 brings it to 0 and sets complete, and the short entry then takes the long
// name if the checksum agrees. A break in the sequence drops the long name, not the short entry.
FRESULT dir_read(DIR* dp, DirItem& item, bool want_label) {
    unsigned expect = 0;
    bool complete = false;
    BYTE sum = 0;
    DWORD lfn_start = 0;
    for (;;) {
        BYTE* e = nullptr;
        FRESULT res = dir_entry(dp, &e);
        if (res != FR_OK) return res;
        const BYTE b = e[0];
        if (b == 0) return FR_NO_FILE;
        const BYTE attr = e[kDirAttr] & kAttrMask;
        if (b == kEntryDeleted) {
            expect = 0;
            complete = false;
        } else if (attr == kAttrLfn) {
            const unsigned seq = b & 0x3F;
            if (b & kLfnLast) {
                complete = false;
                expect = 0;
                if (seq >= 1 && seq <= kLfnMaxPieces && lfn_piece_take(e, seq, true, item.lfn)) {
                    sum = e[13];
                    lfn_start = dp->dptr;
                    expect = seq - 1;
                    complete = expect == 0;
                }
            } else if (expect && seq == expect && e[13] == sum && lfn_piece_take(e, seq, false, item.lfn)) {
                expect--;
                complete = expect == 0;
            } else {
                expect = 0;
                complete = false;
            }
        } else {
            const bool label = is_label(e);
            if (b != '.' && label == want_label) {
                std::copy(e, e + kEntrySize, item.sfn);
                // Software unaware of long names can replace a short entry and leave the old
                // pieces before it; the checksum exposes such leftovers.
                item.has_lfn = !label && complete && sum == short_name_checksum(e);
                item.sfn_ofs = dp->dptr;
                item.first_ofs = item.has_lfn ? lfn_start : dp->dptr;
                return FR_OK;
            }
            expect = 0;
            complete = false;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) return res;
    }
}

bool item_matches(const DirItem& item, const LongName& name) {
    if (item.has_lfn && names_equal(item.lfn.text.data(), item.lfn.length, name.text.data(), name.length)) {
        return true;
    }
    WCHAR short_text[13];
    const unsigned n = short_name_text(item.sfn, 0, short_text);
    return names_equal(short_text, n, name.text.data(), name.length);
}

void item_info(const DirItem& item, FILINFO* fno) {
    const BYTE attr = item.sfn[kDirAttr] & kAttrMask;
    fno->fattrib = attr;
    fno->fsize = attr & AM_DIR ? 0 : ld32(item.sfn + kDirSize);
    fno->ftime = ld16(item.sfn + kDirWrtTime);
    fno->fdate = ld16(item.sfn + kDirWrtDate);
    WCHAR short_text[13];
    const unsigned n = short_name_text(item.sfn, item.sfn[kDirNtCase], short_text);
    if (!utf16_to_utf8(short_text, n, fno->altname, sizeof fno->altname)) fno->altname[0] = 0;
    if (item.has_lfn && utf16_to_utf8(item.lfn.text.data(), item.lfn.length, fno->fname, sizeof fno->fname)) {
        return;
    }
    // Reached when there is no long name or it does not fit fname. The short name stands in, or
    // "?" if even that cannot be converted.
    if (!utf16_to_utf8(short_text, n, fno->fname, sizeof fno->fname)) fno->fname[0] = '?', fno->fname[1] = 0;
}

// Each component is looked up in the directory reached so far, then out.dir restarts on the
// directory found. After FR_NO_FILE, out.dir still belongs to the parent and out.name holds the
// missing component, which is what dir_register needs to create it.
FRESULT path_follow(FATFS* fs, const TCHAR* path, PathLookup& out, DWORD watch) {
    out.root = false;
    out.passed = false;
    while (is_separator(*path)) path++;
    FRESULT res = dir_start(&out.dir, fs, 0);
    if (res != FR_OK) return res;
    if (*path == 0) {
        out.root = true;
        return FR_OK;
    }
    for (;;) {
        bool last = false;
        res = name_parse(path, out.name, last);
        if (res != FR_OK) return res;
        res = dir_find(&out.dir, out.name, out.item);
        if (res == FR_NO_FILE) return last ? FR_NO_FILE : FR_NO_PATH;
        if (res != FR_OK || last) return res;
        if (!(out.item.sfn[kDirAttr] & AM_DIR)) return FR_NO_PATH;
        const DWORD clust = entry_cluster(fs, out.item.sfn);
        if (clust == 0) return FR_INT_ERR;
        res = dir_start(&out.dir, fs, clust);
        if (res != FR_OK) return res;
        // The last component returns before this test, so `passed` covers only the directories
        // entered on the way.
        if (watch && clust == watch) out.passed = true;
    }
}

// Searches from the directory's start, counting deleted and unused entries alike; a used entry
// resets the count. The run may cross sectors and clusters, so the whole DIR state at its first
// entry is saved and restored.
FRESULT dir_alloc(DIR* dp, unsigned n) {
    FRESULT res = dir_start(dp, dp->obj.fs, dp->obj.sclust);
    if (res != FR_OK) return res;
    unsigned count = 0;
    DIR first = *dp;
    for (;;) {
        BYTE* e = nullptr;
        res = dir_entry(dp, &e);
        if (res != FR_OK) return res;
        if (e[0] == 0 || e[0] == kEntryDeleted) {
            if (count == 0) first = *dp;
            if (++count == n) {
                *dp = first;
                return FR_OK;
            }
        } else {
            count = 0;
        }
        res = dir_next(dp, true);
        if (res != FR_OK) return res;
    }
}

// The short name is chosen first: its checksum goes into each long-name piece, and it helps decide
// how many entries to reserve. A 20-unit name takes (20 + 12) / 13 = 2 pieces plus the short
// entry. `proto` must not point into the window, which can be reloaded before the copy.
FRESULT dir_register(DIR* dp, const LongName& name, const BYTE* proto, const EntryRange* skip) {
    const ShortName sn = short_name_make(name);
    std::array<BYTE, 11> raw{};
    FRESULT res = short_name_pick(dp, sn, skip, raw);
    if (res != FR_OK) return res;
    // A numeric tail alone calls for a long name, or the name as written would be lost.
    const bool with_lfn = sn.needs_lfn || raw != sn.raw;
    const unsigned pieces = with_lfn ? (name.length + 12) / 13 : 0;
    res = dir_alloc(dp, pieces + 1);
    if (res != FR_OK) return res;
    const BYTE sum = short_name_checksum(raw.data());
    BYTE* e = nullptr;
    for (unsigned seq = pieces; seq >= 1; seq--) {
        res = dir_entry(dp, &e);
        if (res != FR_OK) return res;
        lfn_piece_put(e, name, seq, seq == pieces, sum);
        dp->obj.fs->wflag = 1;
        res = dir_next(dp, false);
        // The run is already reserved, so meeting the directory's end inside it is an
        // inconsistency, not a missing file.
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    res = dir_entry(dp, &e);
    if (res != FR_OK) return res;
    std::copy(proto, proto + kEntrySize, e);
    // Replaces the name bytes of `proto`, whose own name field therefore has no effect.
    std::copy(raw.begin(), raw.end(), e);
    e[kDirNtCase] = 0;
    dp->obj.fs->wflag = 1;
    return FR_OK;
}

// Marks everything from the first long-name piece through the short entry. The offsets come from
// dir_read, so dp must belong to the directory the item was read from. The item's cluster chain is
// not touched.
FRESULT dir_remove(DIR* dp, const DirItem& item) {
    FRESULT res = dir_seek(dp, item.first_ofs);
    for (;;) {
        if (res != FR_OK) return res;
        BYTE* e = nullptr;
        res = dir_entry(dp, &e);
        if (res != FR_OK) return res;
        e[0] = kEntryDeleted;
        dp->obj.fs->wflag = 1;
        if (dp->dptr >= item.sfn_ofs) return FR_OK;
        res = dir_next(dp, false);
    }
}

// Stops at the first real item. Deleted entries, dot entries, labels and long-name pieces without
// a short entry do not count. On an error *empty stays false.
FRESULT dir_empty(FATFS* fs, DWORD sclust, bool* empty) {
    DIR dp{};
    FRESULT res = dir_start(&dp, fs, sclust);
    *empty = false;
    for (;;) {
        if (res != FR_OK) return res;
        BYTE* e = nullptr;
        res = dir_entry(&dp, &e);
        if (res != FR_OK) return res;
        if (e[0] == 0) break;
        const BYTE attr = e[kDirAttr] & kAttrMask;
        if (e[0] != kEntryDeleted && e[0] != '.' && attr != kAttrLfn && !is_label(e)) return FR_OK;
        res = dir_next(&dp, false);
        if (res == FR_NO_FILE) break;
    }
    *empty = true;
    return FR_OK;
}

} // namespace fat
