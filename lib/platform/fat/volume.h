// Volume internals: mounting, the sector window, bounded sector I/O and the cluster table.
#pragma once

#include "fat_fs.h"

#include <cstring>

namespace fat {

inline constexpr UINT kSectorSize = FAT_SECTOR_SIZE;
inline constexpr LBA_t kNoSector = 0xFFFFFFFF;
// chain_next answers this past the last cluster of a chain.
inline constexpr DWORD kChainEnd = 0xFFFFFFFF;

inline WORD ld16(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD ld32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
inline void st16(BYTE* p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
inline void st32(BYTE* p, DWORD v) { st16(p, WORD(v)); st16(p + 2, WORD(v >> 16)); }

// Strips an optional "0:" drive prefix; any other drive is FR_INVALID_DRIVE.
FRESULT drive_strip(const TCHAR** path);
// Strips an optional "0:" drive prefix, checks the registered volume and mounts it when needed
// (also after the disk reported a media change). `write` also refuses a write-protected disk.
FRESULT volume_find(const TCHAR** path, FATFS** fs, bool write);
// Checks that a file or directory belongs to the current mount of a ready volume.
FRESULT object_validate(const FATOBJ* obj, FATFS** fs);
// Invalidates the registered volume (handles of it become invalid).
void volume_forget();

// Sector I/O confined to the volume: a sector outside it is FR_INT_ERR, never a transfer.
FRESULT sectors_read(FATFS* fs, BYTE* buff, LBA_t sector, UINT count);
FRESULT sectors_write(FATFS* fs, const BYTE* buff, LBA_t sector, UINT count);

// Makes `sector` the window's sector, writing back unwritten changes first (to every FAT copy).
FRESULT window_move(FATFS* fs, LBA_t sector);
FRESULT window_flush(FATFS* fs);
// Window, FSInfo and the disk's own cache.
FRESULT volume_sync(FATFS* fs);

inline DWORD cluster_bytes(const FATFS* fs) { return DWORD(fs->csize) * kSectorSize; }
inline bool cluster_valid(const FATFS* fs, DWORD clust) { return clust >= 2 && clust < fs->n_fatent; }
inline LBA_t cluster_sector(const FATFS* fs, DWORD clust) { return fs->database + LBA_t(clust - 2) * fs->csize; }

// Raw table entry of a cluster in [2, n_fatent).
FRESULT fat_read(FATFS* fs, DWORD clust, DWORD* value);
FRESULT fat_write(FATFS* fs, DWORD clust, DWORD value);
// The cluster after `clust`, kChainEnd at the end of the chain; a free, bad or out-of-range link
// is FR_INT_ERR.
FRESULT chain_next(FATFS* fs, DWORD clust, DWORD* next);
// Follows a chain link by link and notices when it runs back into itself: it keeps one cluster it
// has passed and moves that mark on after 1, 2, 4, ... links, so a loop is met within about twice
// its length, long before a size that claims gigabytes would end the walk.
struct ChainWalk {
    DWORD mark;
    DWORD power = 1;
    DWORD steps = 0;
    explicit ChainWalk(DWORD start) : mark(start) {}
};
// chain_next from `clust`; FR_INT_ERR when the link closes a loop.
FRESULT chain_walk_next(FATFS* fs, ChainWalk& walk, DWORD clust, DWORD* next);
// Frees the chain starting at `first`.
FRESULT chain_free(FATFS* fs, DWORD first);
// Allocates a cluster and links it after `last` (0 starts a new chain). FR_DENIED when full.
FRESULT chain_extend(FATFS* fs, DWORD last, DWORD* added);
// Marks `clust` as the end of its chain.
FRESULT chain_terminate(FATFS* fs, DWORD clust);
// Free clusters, counted from the table when FSInfo did not give them.
FRESULT free_clusters(FATFS* fs, DWORD* count);
// Writes zeros over every sector of a cluster.
FRESULT cluster_clear(FATFS* fs, DWORD clust);

} // namespace fat
