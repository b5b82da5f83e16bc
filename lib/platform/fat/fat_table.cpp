// The cluster table: entries of all three widths, chains, allocation and the free count.
#include "volume.h"

namespace fat {
namespace {

constexpr BYTE kFsiDirty = 0x01;
const BYTE zero_sector[kSectorSize] = {};

DWORD end_mark(const FATFS* fs) {
    return fs->fs_type == FS_FAT12 ? 0xFFF : fs->fs_type == FS_FAT16 ? 0xFFFF : 0x0FFFFFFF;
}

DWORD end_threshold(const FATFS* fs) {
    return fs->fs_type == FS_FAT12 ? 0xFF8 : fs->fs_type == FS_FAT16 ? 0xFFF8 : 0x0FFFFFF8;
}

// The pointer leads into the volume's one shared window, so it holds only until the window next
// moves.
FRESULT byte_at(FATFS* fs, DWORD offset, BYTE** p) {
    const FRESULT res = window_move(fs, fs->fatbase + offset / kSectorSize);
    *p = fs->win + offset % kSectorSize;
    return res;
}

// An unknown count (0xFFFFFFFF) stays unknown. A sum below 0 or above the number of clusters shows
// the stored figure was wrong, so it becomes unknown and free_clusters counts afresh.
void free_count_add(FATFS* fs, long delta) {
    if (fs->free_clst > fs->n_fatent - 2) return;
    const long updated = long(fs->free_clst) + delta;
    if (updated < 0 || DWORD(updated) > fs->n_fatent - 2) {
        fs->free_clst = 0xFFFFFFFF;
    } else {
        fs->free_clst = DWORD(updated);
    }
    fs->fsi_flag |= kFsiDirty;
}

} // namespace

FRESULT fat_read(FATFS* fs, DWORD clust, DWORD* value) {
    if (!cluster_valid(fs, clust)) return FR_INT_ERR;
    BYTE* p = nullptr;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // A FAT12 entry takes 12 bits: cluster 5 starts at byte 7 and uses the high 12 bits of
        // bytes 7 and 8. Cluster 341 starts at byte 511 and ends in the next sector, which is why
        // the two bytes are fetched separately.
        const DWORD ofs = clust + clust / 2;
        res = byte_at(fs, ofs, &p);
        if (res != FR_OK) return res;
        const DWORD lo = *p;
        res = byte_at(fs, ofs + 1, &p);
        if (res != FR_OK) return res;
        const DWORD pair = lo | DWORD(*p) << 8;
        *value = clust & 1 ? pair >> 4 : pair & 0xFFF;
        return FR_OK;
    }
    case FS_FAT16:
        res = byte_at(fs, clust * 2, &p);
        if (res == FR_OK) *value = ld16(p);
        return res;
    default:
        res = byte_at(fs, clust * 4, &p);
        if (res == FR_OK) *value = ld32(p) & 0x0FFFFFFF;
        return res;
    }
}

FRESULT fat_write(FATFS* fs, DWORD clust, DWORD value) {
    if (!cluster_valid(fs, clust)) return FR_INT_ERR;
    BYTE* p = nullptr;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        const DWORD ofs = clust + clust / 2;
        res = byte_at(fs, ofs, &p);
        if (res != FR_OK) return res;
        *p = clust & 1 ? BYTE((*p & 0x0F) | (value << 4)) : BYTE(value);
        // Marked before the second byte_at, which may move the window off the sector holding the
        // first half.
        fs->wflag = 1;
        res = byte_at(fs, ofs + 1, &p);
        if (res != FR_OK) return res;
        *p = clust & 1 ? BYTE(value >> 4) : BYTE((*p & 0xF0) | ((value >> 8) & 0x0F));
        break;
    }
    case FS_FAT16:
        res = byte_at(fs, clust * 2, &p);
        if (res != FR_OK) return res;
        st16(p, WORD(value));
        break;
    default:
        res = byte_at(fs, clust * 4, &p);
        if (res != FR_OK) return res;
        // The top four bits of a FAT32 entry are not part of the cluster number and are kept as
        // found.
        st32(p, (ld32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
        break;
    }
    fs->wflag = 1;
    return FR_OK;
}

FRESULT chain_next(FATFS* fs, DWORD clust, DWORD* next) {
    DWORD raw = 0;
    const FRESULT res = fat_read(fs, clust, &raw);
    if (res != FR_OK) return res;
    if (raw >= end_threshold(fs)) {
        *next = kChainEnd;
        return FR_OK;
    }
    // A link that is neither an end value nor a valid cluster is damage, reported rather than
    // taken for the end.
    if (!cluster_valid(fs, raw)) return FR_INT_ERR;
    *next = raw;
    return FR_OK;
}

// Finds loops in constant memory by comparing each new cluster with a remembered one, which moves
// forward at doubling intervals. With power starting at 1, the mark moves at steps 1, 3 and 7; a
// loop of 5 clusters entered by then comes back to the step 7 mark at step 12.
FRESULT chain_walk_next(FATFS* fs, ChainWalk& walk, DWORD clust, DWORD* next) {
    const FRESULT res = chain_next(fs, clust, next);
    if (res != FR_OK || *next == kChainEnd) return res;
    if (*next == walk.mark) return FR_INT_ERR;
    if (++walk.steps == walk.power) {
        walk.mark = *next;
        walk.power *= 2;
        walk.steps = 0;
    }
    return FR_OK;
}

FRESULT chain_free(FATFS* fs, DWORD first) {
    // A loop or a cross-link meets an entry freed a moment ago, which ends the walk.
    DWORD clust = first;
    for (;;) {
        DWORD raw = 0;
        FRESULT res = fat_read(fs, clust, &raw);
        if (res != FR_OK) return res;
        if (raw == 0) return FR_INT_ERR;
        // The link is already in raw, since clearing the entry destroys it. Entries freed before
        // an error stay freed.
        res = fat_write(fs, clust, 0);
        if (res != FR_OK) return res;
        free_count_add(fs, 1);
        if (raw >= end_threshold(fs)) return FR_OK;
        if (!cluster_valid(fs, raw)) return FR_INT_ERR;
        clust = raw;
    }
}

FRESULT chain_extend(FATFS* fs, DWORD last, DWORD* added) {
    *added = 0;
    if (fs->free_clst == 0) return FR_DENIED;
    // The search begins just after the chain's last cluster, which favours contiguous files, or
    // else after the latest allocation; 1 makes cluster 2 the first probe.
    DWORD clust = cluster_valid(fs, last) ? last : fs->last_clust;
    if (!cluster_valid(fs, clust)) clust = 1;
    DWORD found = 0;
    for (DWORD n = fs->n_fatent - 2; n > 0; n--) {
        clust = clust + 1 < fs->n_fatent ? clust + 1 : 2;
        DWORD raw = 0;
        const FRESULT res = fat_read(fs, clust, &raw);
        if (res != FR_OK) return res;
        if (raw == 0) {
            found = clust;
            break;
        }
    }
    if (!found) {
        fs->free_clst = 0;
        fs->fsi_flag |= kFsiDirty;
        return FR_DENIED;
    }
    // The new cluster is terminated before it is linked, so a failure of the first write leaves
    // the old chain untouched.
    FRESULT res = fat_write(fs, found, end_mark(fs));
    if (res == FR_OK && last) res = fat_write(fs, last, found);
    if (res != FR_OK) return res;
    fs->last_clust = found;
    free_count_add(fs, -1);
    // Set here too because free_count_add returns early on an unknown count, although last_clust
    // has changed.
    fs->fsi_flag |= kFsiDirty;
    *added = found;
    return FR_OK;
}

FRESULT chain_terminate(FATFS* fs, DWORD clust) {
    return fat_write(fs, clust, end_mark(fs));
}

FRESULT free_clusters(FATFS* fs, DWORD* count) {
    if (fs->free_clst <= fs->n_fatent - 2) {
        *count = fs->free_clst;
        return FR_OK;
    }
    DWORD n = 0;
    for (DWORD clust = 2; clust < fs->n_fatent; clust++) {
        DWORD raw = 0;
        const FRESULT res = fat_read(fs, clust, &raw);
        if (res != FR_OK) return res;
        if (raw == 0) n++;
    }
    fs->free_clst = n;
    fs->fsi_flag |= kFsiDirty;
    *count = n;
    return FR_OK;
}

FRESULT cluster_clear(FATFS* fs, DWORD clust) {
    const LBA_t first = cluster_sector(fs, clust);
    // A copy of one of these sectors left in the window would be stale, and if dirty could later
    // be written over the zeros.
    if (fs->winsect != kNoSector && fs->winsect >= first && fs->winsect - first < fs->csize) {
        const FRESULT res = window_flush(fs);
        if (res != FR_OK) return res;
        fs->winsect = kNoSector;
    }
    for (WORD i = 0; i < fs->csize; i++) {
        const FRESULT res = sectors_write(fs, zero_sector, first + i, 1);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

} // namespace fat
