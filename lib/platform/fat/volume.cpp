// Volume 0: registration, mounting from a boot sector or the first partition, the sector window.
#include "volume.h"

namespace fat {
namespace {

// Keeps one registered FATFS and mounts it on demand: f_mount stores the pointer, and volume_find
// runs volume_mount when fs_type is 0 or the disk reports STA_NOINIT. Mounting checks a boot
// sector into a Geometry before copying it to the FATFS, then reads the FSInfo hints. After that,
// window access shares the single buffer fs->win, tracked by winsect and wflag, so moving the
// window replaces the bytes a caller was looking at. A nonzero fs_type marks a live mount, and its
// id ties open objects to it.
FATFS* registered = nullptr;
DWORD mount_counter = 0;

constexpr DWORD kFsiLead = 0x41615252;
constexpr DWORD kFsiStruct = 0x61417272;
constexpr DWORD kFsiTrail = 0xAA550000;
constexpr BYTE kFsiDirty = 0x01;
constexpr BYTE kFsiNone = 0x80;

// Geometry read from a boot sector, checked before anything is taken from it.
struct Geometry {
    BYTE type;
    BYTE n_fats;
    WORD csize;
    WORD n_rootdir;
    DWORD fsize;
    DWORD clusters;
    DWORD reserved;
    DWORD total;
    DWORD root_sectors;
    DWORD root_clust;
    DWORD fsi_sect;
    BYTE active_fat;
};

bool power_of_two(DWORD v) { return v && !(v & (v - 1)); }

// A FAT boot sector whose fields describe a volume that fits in `room` sectors.
bool geometry_parse(const BYTE* bs, QWORD room, Geometry& g) {
    if (ld16(bs + 510) != 0xAA55) return false;
    if (!(bs[0] == 0xEB && bs[2] == 0x90) && bs[0] != 0xE9) return false;
    if (ld16(bs + 11) != kSectorSize) return false;
    g.csize = bs[13];
    if (!power_of_two(g.csize) || g.csize > 128) return false;
    g.reserved = ld16(bs + 14);
    g.n_fats = bs[16];
    if (g.reserved == 0 || g.n_fats < 1 || g.n_fats > 2) return false;
    g.n_rootdir = ld16(bs + 17);
    // The root directory must fill whole sectors: with 512-byte sectors the entry count has to be
    // a multiple of 16, so root_sectors below divides without a remainder.
    if (g.n_rootdir % (kSectorSize / 32)) return false;
    g.total = ld16(bs + 19) ? ld16(bs + 19) : ld32(bs + 32);
    g.fsize = ld16(bs + 22) ? ld16(bs + 22) : ld32(bs + 36);
    if (g.total == 0 || g.fsize == 0 || g.total > room) return false;
    g.root_sectors = g.n_rootdir * 32 / kSectorSize;
    // Summed in 64 bits because the table size comes from the disk: a DWORD product could wrap and
    // let an oversized FAT pass the next check.
    const QWORD meta = QWORD(g.reserved) + QWORD(g.n_fats) * g.fsize + g.root_sectors;
    if (meta >= g.total) return false;
    g.clusters = DWORD((g.total - meta) / g.csize);
    if (g.clusters == 0) return false;
    // The type follows from the cluster count alone. A 2880-sector volume with 1 reserved sector,
    // two 9-sector FATs, 14 root sectors and 1 sector per cluster has 2880 - 33 = 2847 clusters,
    // so it is FAT12. Its 2849 entries need 4274 bytes, which nine 512-byte sectors hold.
    g.type = g.clusters < 4085 ? FS_FAT12 : g.clusters < 65525 ? FS_FAT16 : FS_FAT32;
    const QWORD entries = QWORD(g.clusters) + 2;
    const QWORD fat_bytes = g.type == FS_FAT12 ? (entries * 3 + 1) / 2 : entries * (g.type == FS_FAT16 ? 2 : 4);
    if (QWORD(g.fsize) * kSectorSize < fat_bytes) return false;
    g.active_fat = 0;
    g.root_clust = 0;
    g.fsi_sect = 0;
    if (g.type == FS_FAT32) {
        if (g.n_rootdir != 0 || ld16(bs + 22) != 0 || ld16(bs + 42) != 0) return false;
        // Keeps the highest cluster number at 0x0FFFFFF6, just below the FAT32 bad-cluster mark
        // 0x0FFFFFF7.
        if (g.clusters > 0x0FFFFFF5) return false;
        g.root_clust = ld32(bs + 44);
        if (g.root_clust < 2 || g.root_clust >= entries) return false;
        const WORD ext_flags = ld16(bs + 40);
        if (ext_flags & 0x80) {
            g.active_fat = ext_flags & 0x0F;
            if (g.active_fat >= g.n_fats) return false;
        }
        g.fsi_sect = ld16(bs + 48);
    } else if (g.n_rootdir == 0) {
        return false;
    }
    return true;
}

FRESULT disk_sectors(DWORD* count) {
    const DRESULT r = disk_ioctl(0, GET_SECTOR_COUNT, count);
    // RES_PARERR is taken as "size unknown" and does not fail the mount; the largest DWORD then
    // stands in as the limit for the range checks.
    if (r == RES_PARERR) {
        *count = 0xFFFFFFFF;
        return FR_OK;
    }
    if (r == RES_NOTRDY) return FR_NOT_READY;
    return r == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT fsinfo_load(FATFS* fs) {
    fs->fsi_flag = kFsiNone;
    if (fs->fs_type != FS_FAT32 || fs->fsi_sect == 0) return FR_OK;
    const FRESULT res = window_move(fs, fs->fsi_sect);
    if (res != FR_OK) return res;
    const BYTE* w = fs->win;
    // A sector without the three signatures is no error. kFsiNone stays set, so fsinfo_store
    // leaves that sector alone.
    if (ld32(w) != kFsiLead || ld32(w + 484) != kFsiStruct || ld32(w + 508) != kFsiTrail) return FR_OK;
    const DWORD free_count = ld32(w + 488);
    const DWORD next_free = ld32(w + 492);
    // Both values are hints and are taken only when they fit the volume. A count of 0xFFFFFFFF
    // fails the test and leaves free_clst at the unknown mark set by volume_mount.
    if (free_count <= fs->n_fatent - 2) fs->free_clst = free_count;
    if (cluster_valid(fs, next_free)) fs->last_clust = next_free;
    fs->fsi_flag = 0;
    return FR_OK;
}

FRESULT volume_mount(FATFS* fs, bool write) {
    // Cleared first, so that any early return leaves the volume unmounted and the next volume_find
    // tries again.
    fs->fs_type = 0;
    const DSTATUS stat = disk_initialize(0);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (write && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
    DWORD disk_size = 0;
    FRESULT res = disk_sectors(&disk_size);
    if (res != FR_OK) return res;
    BYTE* w = fs->win;
    fs->winsect = kNoSector;
    fs->wflag = 0;
    if (disk_read(0, w, 0, 1) != RES_OK) return FR_DISK_ERR;

    Geometry g{};
    LBA_t base = 0;
    bool found = geometry_parse(w, disk_size, g);
    if (!found && ld16(w + 510) == 0xAA55) {
        LBA_t starts[4];
        // The four starts are copied out before probing, because each probe reads a boot sector
        // into the same buffer and overwrites the partition table.
        for (int i = 0; i < 4; i++) {
            const BYTE* pe = w + 446 + 16 * i;
            starts[i] = pe[4] ? ld32(pe + 8) : 0;
        }
        for (LBA_t start : starts) {
            if (start == 0 || start >= disk_size) continue;
            if (disk_read(0, w, start, 1) != RES_OK) return FR_DISK_ERR;
            if (geometry_parse(w, QWORD(disk_size) - start, g)) {
                base = start;
                found = true;
                break;
            }
        }
    }
    if (!found) return FR_NO_FILESYSTEM;

    fs->n_fats = g.n_fats;
    fs->csize = g.csize;
    fs->n_rootdir = g.n_rootdir;
    fs->n_fatent = g.clusters + 2;
    fs->fsize = g.fsize;
    fs->volbase = base;
    fs->volsize = g.total;
    fs->fatbase = base + g.reserved + LBA_t(g.active_fat) * g.fsize;
    // fatbase already points at the active copy. If copy 1 of 2 were active and n_fats stayed 2,
    // window_flush would mirror to fatbase + fsize, which is the first data sector.
    if (g.active_fat) fs->n_fats = 1;
    // Uses g.n_fats, since fs->n_fats may just have been reduced to 1 while the unused copies
    // still take up space on the disk.
    fs->database = base + g.reserved + g.n_fats * g.fsize + g.root_sectors;
    // On FAT32 dirbase holds a cluster number; on FAT12 and FAT16 it holds a sector number.
    fs->dirbase = g.type == FS_FAT32 ? g.root_clust : base + g.reserved + g.n_fats * g.fsize;
    fs->fsi_sect = g.fsi_sect && g.fsi_sect < g.reserved ? base + g.fsi_sect : 0;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clust = 1;
    fs->fs_type = g.type;
    // Reads through the window, so volbase and volsize must be set by now for the bounds check,
    // and fs_type for the FAT32 test.
    res = fsinfo_load(fs);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    // A new id makes objects opened under an earlier mount fail object_validate.
    fs->id = ++mount_counter;
    return FR_OK;
}

FRESULT fsinfo_store(FATFS* fs) {
    if (fs->fs_type != FS_FAT32 || !(fs->fsi_flag & kFsiDirty) || (fs->fsi_flag & kFsiNone)) return FR_OK;
    FRESULT res = window_move(fs, fs->fsi_sect);
    if (res != FR_OK) return res;
    st32(fs->win + 488, fs->free_clst);
    st32(fs->win + 492, fs->last_clust);
    fs->wflag = 1;
    res = window_flush(fs);
    if (res == FR_OK) fs->fsi_flag &= BYTE(~kFsiDirty);
    return res;
}

} // namespace

void volume_forget() {
    if (registered) registered->fs_type = 0;
}

static void volume_register(FATFS* fs) {
    volume_forget();
    registered = fs;
    if (fs) {
        fs->fs_type = 0;
        fs->winsect = kNoSector;
        fs->wflag = 0;
    }
}

FRESULT drive_strip(const TCHAR** path) {
    const TCHAR* p = *path;
    if (!p) return FR_INVALID_NAME;
    const TCHAR* q = p;
    while (*q >= '0' && *q <= '9') q++;
    if (*q != ':') return FR_OK;
    // Exactly one digit, '0', is accepted: "0:/a" becomes "/a", while "1:", "00:" and a bare ":"
    // are refused. Digits without a colon, as in "12ab", belong to the name.
    if (q - p != 1 || p[0] != '0') return FR_INVALID_DRIVE;
    *path = q + 1;
    return FR_OK;
}

FRESULT volume_find(const TCHAR** path, FATFS** fs, bool write) {
    *fs = nullptr;
    const FRESULT res = drive_strip(path);
    if (res != FR_OK) return res;
    FATFS* v = registered;
    *fs = v;
    if (!v) return FR_NOT_ENABLED;
    if (v->fs_type) {
        const DSTATUS stat = disk_status(0);
        if (!(stat & STA_NOINIT)) {
            if (write && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    return volume_mount(v, write);
}

FRESULT object_validate(const FATOBJ* obj, FATFS** fs) {
    *fs = nullptr;
    // Comparing obj->fs with the registered pointer comes before reading through it, so a pointer
    // to a replaced FATFS is not dereferenced.
    if (!obj || !obj->fs || obj->fs != registered || !obj->fs->fs_type || obj->fs->id != obj->id) {
        return FR_INVALID_OBJECT;
    }
    if (disk_status(0) & STA_NOINIT) return FR_INVALID_OBJECT;
    *fs = obj->fs;
    return FR_OK;
}

static bool in_volume(const FATFS* fs, LBA_t sector, UINT count) {
    // The 64-bit sum keeps sector + count from wrapping past the end test; a count of 0 is
    // refused.
    return count > 0 && sector >= fs->volbase && QWORD(sector) + count <= QWORD(fs->volbase) + fs->volsize;
}

// A disk that has gone (RES_NOTRDY) is FR_NOT_READY, any other failure FR_DISK_ERR.
static FRESULT transfer_result(DRESULT r) {
    return r == RES_OK ? FR_OK : r == RES_NOTRDY ? FR_NOT_READY : FR_DISK_ERR;
}

FRESULT sectors_read(FATFS* fs, BYTE* buff, LBA_t sector, UINT count) {
    if (!in_volume(fs, sector, count)) return FR_INT_ERR;
    return transfer_result(disk_read(0, buff, sector, count));
}

FRESULT sectors_write(FATFS* fs, const BYTE* buff, LBA_t sector, UINT count) {
    if (!in_volume(fs, sector, count)) return FR_INT_ERR;
    return transfer_result(disk_write(0, buff, sector, count));
}

FRESULT window_flush(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    FRESULT res = sectors_write(fs, fs->win, fs->winsect, 1);
    if (res != FR_OK) return res;
    // A window sector inside the first FAT is repeated at the same offset in the other copies,
    // fsize sectors apart.
    if (fs->winsect >= fs->fatbase && fs->winsect - fs->fatbase < fs->fsize) {
        for (BYTE i = 1; i < fs->n_fats; i++) {
            res = sectors_write(fs, fs->win, fs->winsect + i * fs->fsize, 1);
            if (res != FR_OK) return res;
        }
    }
    // Cleared after the last copy is written, so a failure part way keeps the window dirty and a
    // later flush repeats the writes.
    fs->wflag = 0;
    return FR_OK;
}

FRESULT window_move(FATFS* fs, LBA_t sector) {
    if (sector == fs->winsect) return FR_OK;
    FRESULT res = window_flush(fs);
    if (res != FR_OK) return res;
    res = sectors_read(fs, fs->win, sector, 1);
    // After a failed read the buffer contents are unknown, so no sector is claimed and the next
    // move reads again.
    fs->winsect = res == FR_OK ? sector : kNoSector;
    return res;
}

FRESULT volume_sync(FATFS* fs) {
    FRESULT res = window_flush(fs);
    // The window goes first, then FSInfo, which itself uses the window; the disk cache comes last
    // so that it covers both writes.
    if (res == FR_OK) res = fsinfo_store(fs);
    if (res == FR_OK && disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}

} // namespace fat

extern "C" FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* p = path ? path : "";
    const FRESULT res = fat::drive_strip(&p);
    if (res != FR_OK) return res;
    // Reached only with an acceptable drive, so a bad path leaves the previous registration in
    // place. A null fs just unregisters.
    fat::volume_register(fs);
    if (!fs || opt != 1) return FR_OK;
    FATFS* v = nullptr;
    return fat::volume_find(&p, &v, false);
}
