// Formatting: FAT type and cluster size by volume size, then the partition table, boot sectors,
// FSInfo, cleared FATs and an empty root directory.
#include "volume.h"

#include <algorithm>
#include <array>

using namespace fat;

namespace {

// The cluster count alone decides the FAT type, so these limits must match those used when a
// volume is mounted: 4084 clusters make FAT12, 4085 make FAT16.
constexpr DWORD kFat12MaxClusters = 4084;
constexpr DWORD kFat16MaxClusters = 65524;
// Cluster numbers start at 2, so the highest is 0x0FFFFFF6, just below the bad-cluster mark
// 0x0FFFFFF7.
constexpr DWORD kFat32MaxClusters = 0x0FFFFFF5;
constexpr DWORD kMinClusters = 16;
constexpr WORD kRootEntries = 512;
constexpr DWORD kRootSectors = kRootEntries * 32 / kSectorSize;
constexpr DWORD kFat32Reserved = 32;
constexpr WORD kMaxClusterSectors = 128;
// FAT32 volumes from this size up when both kinds are allowed (512 MiB).
constexpr DWORD kFat32FromSectors = 1048576;
constexpr LBA_t kFirstPartitionSector = 63;
constexpr BYTE kMedia = 0xF8;

// Sizes are in sectors, except for the counts n_root and clusters. On disk the order is reserved
// sectors, two FATs of fsize each, the fixed root directory (none on FAT32), then the clusters.
struct Layout {
    BYTE type;
    WORD csize;
    WORD n_root;
    DWORD reserved;
    DWORD fsize;
    DWORD clusters;
    DWORD total;

    DWORD root_sectors() const { return n_root * 32 / kSectorSize; }
    DWORD data_start() const { return reserved + 2 * fsize + root_sectors(); }
};

BYTE type_by_count(DWORD clusters) {
    return clusters <= kFat12MaxClusters ? FS_FAT12 : clusters <= kFat16MaxClusters ? FS_FAT16 : FS_FAT32;
}

// Entries 0 and 1 belong to no cluster, hence the 2 extra. For FAT12 with 4084 clusters, 4086
// entries take 6129 bytes, which rounds up to 12 sectors. The 64-bit arithmetic keeps the products
// from wrapping.
DWORD fat_sectors(BYTE type, DWORD clusters) {
    const QWORD entries = QWORD(clusters) + 2;
    const QWORD bytes = type == FS_FAT12 ? (entries * 3 + 1) / 2 : entries * (type == FS_FAT16 ? 2 : 4);
    return DWORD((bytes + kSectorSize - 1) / kSectorSize);
}

// Cluster sizes by volume size, after the tables Microsoft published for its own formatter.
WORD default_csize_fat16(DWORD vol) {
    constexpr std::array<std::pair<DWORD, WORD>, 7> table{{
        {8400, 1}, {32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 64},
    }};
    for (const auto& [limit, csize] : table) {
        // Limits are inclusive and the first match wins: 32680 sectors give 2 per cluster, 32681
        // give 4.
        if (vol <= limit) return csize;
    }
    return kMaxClusterSectors;
}

WORD default_csize_fat32(DWORD vol) {
    constexpr std::array<std::pair<DWORD, WORD>, 4> table{{
        {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32},
    }};
    for (const auto& [limit, csize] : table) {
        if (vol <= limit) return csize;
    }
    return 64;
}

// FAT12 or FAT16, whichever the resulting cluster count makes it.
bool plan_fat16(DWORD vol, WORD csize, Layout& l) {
    l.reserved = 1;
    l.n_root = kRootEntries;
    l.csize = csize;
    l.clusters = 0;
    // The 2 stands for the smallest pair of FATs. This test also keeps the next subtraction from
    // wrapping.
    if (vol <= l.reserved + kRootSectors + 2) return false;
    const DWORD room = vol - l.reserved - kRootSectors;
    // Ignores the space the FATs take, so it is too high and the table sized from it is large
    // enough for the real count.
    const DWORD estimate = room / csize;
    for (BYTE type : {BYTE(FS_FAT12), BYTE(FS_FAT16)}) {
        l.fsize = fat_sectors(type, estimate);
        if (2 * l.fsize >= room) return false;
        l.clusters = (room - 2 * l.fsize) / csize;
        l.total = vol;
        l.type = type_by_count(l.clusters);
        if (l.type == type) return l.clusters >= kMinClusters;
        if (l.type == FS_FAT32) return false;
        // For example, 4144 sectors with 1 per cluster leave room 4111. FAT12 tables of 13 sectors
        // give 4085 clusters, too many for FAT12; FAT16 tables of 17 give 4077, too few for FAT16.
        // The result is 4084 clusters, 12-sector tables and a total of 4141.
        if (type == FS_FAT16) {
            // The larger FAT16 table pushed the count below the FAT16 minimum: FAT12 with its
            // largest count instead, leaving the last sectors unused.
            l.clusters = kFat12MaxClusters;
            l.fsize = fat_sectors(FS_FAT12, l.clusters);
            l.total = l.data_start() + l.clusters * csize;
            return true;
        }
    }
    return false;
}

bool plan_fat32(DWORD vol, WORD csize, Layout& l) {
    l.n_root = 0;
    l.csize = csize;
    // plan reads this after a failure; 0 on an early return tells it that the volume is too small.
    l.clusters = 0;
    if (vol <= kFat32Reserved + 2) return false;
    l.fsize = fat_sectors(FS_FAT32, (vol - kFat32Reserved) / csize);
    const DWORD meta = kFat32Reserved + 2 * l.fsize;
    // Clusters start on a multiple of the cluster size from the volume start.
    l.reserved = kFat32Reserved + (csize - meta % csize) % csize;
    if (QWORD(l.reserved) + 2 * l.fsize >= vol) return false;
    l.clusters = (vol - l.reserved - 2 * l.fsize) / csize;
    l.total = vol;
    l.type = FS_FAT32;
    return l.clusters > kFat16MaxClusters && l.clusters <= kFat32MaxClusters;
}

FRESULT plan(DWORD vol, BYTE opt, WORD au, Layout& l) {
    const bool fat16 = opt & FM_FAT;
    const bool fat32 = opt & FM_FAT32;
    auto try_fat16 = [&] {
        // Doubling the cluster size cures a count that is too high. A size given by the caller is
        // tried once and never changed.
        for (WORD csize = au ? au : default_csize_fat16(vol); csize <= kMaxClusterSectors; csize *= 2) {
            if (plan_fat16(vol, csize, l)) return true;
            if (au) break;
        }
        return false;
    };
    auto try_fat32 = [&] {
        for (WORD csize = au ? au : default_csize_fat32(vol); csize <= kMaxClusterSectors; csize *= 2) {
            if (plan_fat32(vol, csize, l)) return true;
            // Larger clusters only lower the count, so once it is too low for FAT32 no further
            // size can help.
            if (au || l.clusters <= kFat16MaxClusters) break;
        }
        return false;
    };
    // When both kinds are allowed the volume size picks which is tried first, and the other is the
    // fallback. Each attempt overwrites `l`, so after success it holds the plan that worked.
    const bool prefer_fat32 = fat32 && (!fat16 || vol >= kFat32FromSectors);
    const bool ok = prefer_fat32 ? try_fat32() || (fat16 && try_fat16()) : (fat16 && try_fat16()) || (fat32 && try_fat32());
    return ok ? FR_OK : FR_MKFS_ABORTED;
}

// Writes sectors through the caller's work buffer, refusing anything past the disk's end.
class SectorWriter {
public:
    // `sectors` must be at least 1, or the loop in zero would make no progress; f_mkfs ensures
    // this by passing at least one sector of buffer.
    SectorWriter(BYTE* buffer, UINT sectors, DWORD disk_size) : buf_(buffer), sectors_(sectors), disk_(disk_size) {}

    BYTE* sector() { return buf_; }

    FRESULT zero(LBA_t first, DWORD count) {
        std::fill(buf_, buf_ + sectors_ * kSectorSize, BYTE(0));
        while (count > 0) {
            const UINT n = UINT(std::min<DWORD>(count, sectors_));
            const FRESULT res = put(first, n);
            if (res != FR_OK) return res;
            first += n;
            count -= n;
        }
        return FR_OK;
    }

    // Writes the first sector of the buffer.
    FRESULT put(LBA_t sector, UINT count = 1) {
        // Added in 64 bits, so a sector number near the top of the range can't wrap past the test.
        if (QWORD(sector) + count > disk_) return FR_INT_ERR;
        return disk_write(0, buf_, sector, count) == RES_OK ? FR_OK : FR_DISK_ERR;
    }

    void clear() { std::fill(buf_, buf_ + kSectorSize, BYTE(0)); }

private:
    BYTE* buf_;
    UINT sectors_;
    DWORD disk_;
};

// The buffer must be cleared first: fields that don't apply to the type are not written and have
// to read as 0. `base` goes into the hidden sectors field.
void boot_sector_fill(BYTE* bs, const Layout& l, LBA_t base, DWORD serial) {
    const bool fat32 = l.type == FS_FAT32;
    // A short jump over the parameter fields: 2 + 0x58 = 90 on FAT32 and 2 + 0x3C = 62 otherwise,
    // which is where the type string ends.
    bs[0] = 0xEB;
    bs[1] = fat32 ? 0x58 : 0x3C;
    bs[2] = 0x90;
    std::copy_n("MSWIN4.1", 8, bs + 3);
    st16(bs + 11, kSectorSize);
    bs[13] = BYTE(l.csize);
    st16(bs + 14, WORD(l.reserved));
    bs[16] = 2;
    st16(bs + 17, l.n_root);
    // The 16-bit total is used only when it fits and the type isn't FAT32; otherwise it stays 0
    // and the 32-bit field counts.
    if (l.total < 0x10000 && !fat32) {
        st16(bs + 19, WORD(l.total));
    } else {
        st32(bs + 32, l.total);
    }
    bs[21] = kMedia;
    if (!fat32) st16(bs + 22, WORD(l.fsize));
    st16(bs + 24, 63);
    st16(bs + 26, 255);
    st32(bs + 28, base);
    BYTE* ext = bs + 36;
    if (fat32) {
        st32(bs + 36, l.fsize);
        // Root directory in cluster 2, FSInfo in sector 1, backup boot sector in sector 6. These
        // must agree with where format writes them.
        st32(bs + 44, 2);
        st16(bs + 48, 1);
        st16(bs + 50, 6);
        ext = bs + 64;
    }
    ext[0] = 0x80;
    ext[2] = 0x29;
    st32(ext + 3, serial);
    std::copy_n("NO NAME    ", 11, ext + 7);
    std::copy_n(fat32 ? "FAT32   " : l.type == FS_FAT16 ? "FAT16   " : "FAT12   ", 8, ext + 18);
    st16(bs + 510, 0xAA55);
}

void fsinfo_fill(BYTE* s, const Layout& l) {
    st32(s, 0x41615252);
    st32(s + 484, 0x61417272);
    // One cluster is already taken by the root directory, and cluster 2 is recorded as the last
    // one allocated.
    st32(s + 488, l.clusters - 1);
    st32(s + 492, 2);
    st32(s + 508, 0xAA550000);
}

void partition_table_fill(BYTE* s, const Layout& l, LBA_t base, DWORD size) {
    BYTE* pe = s + 446;
    // FE FF FF in the cylinder, head and sector fields marks an address they can't express;
    // readers use the sector numbers at offsets 8 and 12.
    pe[1] = 0xFE;
    pe[2] = 0xFF;
    pe[3] = 0xFF;
    // FAT16 gets type 0x04 only if the partition ends below sector 65536, so its position counts
    // as well as its size.
    pe[4] = l.type == FS_FAT32 ? 0x0C : l.type == FS_FAT16 ? (base + size < 0x10000 ? 0x04 : 0x06) : 0x01;
    pe[5] = 0xFE;
    pe[6] = 0xFF;
    pe[7] = 0xFF;
    st32(pe + 8, base);
    st32(pe + 12, size);
    st16(s + 510, 0xAA55);
}

FRESULT disk_geometry(DWORD* sectors, DWORD* align) {
    const DRESULT r = disk_ioctl(0, GET_SECTOR_COUNT, sectors);
    if (r == RES_NOTRDY) return FR_NOT_READY;
    if (r != RES_OK) return FR_DISK_ERR;
    DWORD block = 1;
    // An unusable block size isn't fatal and only drops the alignment to 1. block & (block - 1) is
    // nonzero unless block is a power of two: 6 & 5 = 4.
    if (disk_ioctl(0, GET_BLOCK_SIZE, &block) != RES_OK || block == 0 || block > 32768 || (block & (block - 1))) {
        block = 1;
    }
    *align = block;
    return FR_OK;
}

FRESULT format(BYTE opt, DWORD au, BYTE* work, UINT len) {
    // `au` is in bytes, and 0 leaves the choice to plan. 4096 passes and becomes 8 sectors; 3072
    // fails because 3072 & 3071 = 2048; the largest is 65536.
    if (au % kSectorSize || (au & (au - 1)) || au / kSectorSize > kMaxClusterSectors) return FR_INVALID_PARAMETER;
    if ((opt & FM_ANY) == 0) opt |= FM_ANY;
    const DSTATUS stat = disk_initialize(0);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;
    DWORD disk = 0;
    DWORD align = 1;
    FRESULT res = disk_geometry(&disk, &align);
    if (res != FR_OK) return res;

    LBA_t base = 0;
    if (!(opt & FM_SFD)) {
        base = std::max<LBA_t>(align, kFirstPartitionSector);
        // Alignment is given up when it would cost more than a quarter of the disk: a block of
        // 8192 sectors on a disk of 30000 puts the partition at 63.
        if (QWORD(base) * 4 > disk) base = kFirstPartitionSector;
        if (base >= disk) return FR_MKFS_ABORTED;
    }
    const DWORD vol = disk - base;
    Layout l{};
    res = plan(vol, opt, WORD(au / kSectorSize), l);
    if (res != FR_OK) return res;

    SectorWriter out(work, len / kSectorSize, disk);
    const LBA_t fat = base + l.reserved;
    const LBA_t data = base + l.data_start();
    res = out.zero(base, l.reserved + 2 * l.fsize + l.root_sectors());
    // The FAT32 root directory is an ordinary cluster behind the FATs, so it needs clearing
    // separately.
    if (res == FR_OK && l.type == FS_FAT32) res = out.zero(data, l.csize);
    if (res != FR_OK) return res;

    // Both copies start alike: entry 0 carries the media byte and entry 1 is an end mark. On FAT32
    // entry 2 ends the one-cluster chain of the root directory.
    for (DWORD copy = 0; copy < 2 && res == FR_OK; copy++) {
        out.clear();
        BYTE* s = out.sector();
        if (l.type == FS_FAT32) {
            st32(s, 0x0FFFFF00 | kMedia);
            st32(s + 4, 0x0FFFFFFF);
            st32(s + 8, 0x0FFFFFFF);
        } else {
            s[0] = kMedia;
            s[1] = 0xFF;
            s[2] = 0xFF;
            if (l.type == FS_FAT16) s[3] = 0xFF;
        }
        res = out.put(fat + copy * l.fsize);
    }
    const DWORD serial = get_fattime();
    if (res == FR_OK && l.type == FS_FAT32) {
        out.clear();
        fsinfo_fill(out.sector(), l);
        res = out.put(base + 1);
        // Sector 7 is the FSInfo copy that goes with the backup boot sector in 6. Both are written
        // before the buffer is reused.
        if (res == FR_OK) res = out.put(base + 7);
        out.clear();
        boot_sector_fill(out.sector(), l, base, serial);
        if (res == FR_OK) res = out.put(base + 6);
    }
    // The main boot sector comes after the tables and FSInfo, and the partition entry last, so
    // neither is written before what it describes.
    if (res == FR_OK) {
        out.clear();
        boot_sector_fill(out.sector(), l, base, serial);
        res = out.put(base);
    }
    if (res == FR_OK && base) {
        out.clear();
        partition_table_fill(out.sector(), l, base, vol);
        res = out.put(0);
    }
    if (res == FR_OK && disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}

} // namespace

extern "C" FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len) {
    FRESULT res = drive_strip(&path);
    if (res != FR_OK) return res;
    // The mounted state is dropped before anything is written, and stays dropped if formatting
    // then fails.
    volume_forget();
    BYTE local[kSectorSize];
    BYTE* buffer = static_cast<BYTE*>(work);
    // Without a usable work buffer one sector on the stack serves, so clearing goes one sector per
    // write; a larger buffer makes it faster.
    if (!buffer || len < kSectorSize) {
        buffer = local;
        len = kSectorSize;
    }
    return format(opt, au, buffer, len);
}
