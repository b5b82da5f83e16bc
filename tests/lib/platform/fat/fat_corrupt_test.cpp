// Damaged volumes: bad boot sectors, clusters outside the volume, broken and looping chains.
// Each gives an error result, ends in bounded time and never writes outside the volume.
#include "test_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace fat_test;

namespace {

// Where things are on the prepared volume, taken from the library's own mount.
struct Layout {
    // A copy of the volume object, kept for its geometry (volbase, fatbase, database, csize,
    // n_fatent); it is not itself mounted.
    FATFS fs;
    uint64_t root_offset; // byte offset of the root directory's first entry
    // First cluster of FILE.BIN. The cases reach its later clusters as file_cluster + 1 to + 4,
    // which relies on the five clusters lying in one run, as written to a fresh volume.
    uint32_t file_cluster;
    uint32_t dir_cluster;

    // volbase is a sector number on the disk, so the result is a byte offset from the start of the
    // image and includes the partition's own start.
    uint64_t volume_offset() const { return uint64_t(fs.volbase) * 512; }
    // Directory entries are 32 bytes: index 1 lies 32 bytes behind root_offset. No cluster chain
    // is followed, so the index has to stay within the root's first cluster.
    uint64_t entry_offset(int index) const { return root_offset + uint64_t(index) * 32; }
};

// What is done to the volume after a mount that succeeded. Mount stands for the cases where the
// mount itself has to fail.
enum class Op { Mount, ReadFile, ReadToTheEnd, OpenFile, AppendFile, UnlinkFile, ListDir, StatInDir };

// One damage and its outcome. apply runs on the unmounted image; expected is compared with the
// mount's result if the mount fails and with the result of op otherwise.
struct Corruption {
    const char* name;
    BYTE fat_opt;
    std::function<void(TestDisk&, const Layout&)> apply;
    Op op;
    FRESULT expected;
};

// Writes one FAT entry straight into the image, past the library. Entries are taken as 4 bytes on
// FAT32 and as 2 bytes otherwise, so this does not fit the packed 12-bit entries of FAT12.
void fat_set(TestDisk& disk, const Layout& l, uint32_t clust, uint32_t value) {
    // Both copies get the same value, so the damage is the same whichever copy is read. The copies
    // lie back to back, fsize sectors each.
    for (BYTE copy = 0; copy < 2; copy++) {
        const uint64_t base = (uint64_t(l.fs.fatbase) + copy * l.fs.fsize) * 512;
        if (l.fs.fs_type == FS_FAT32) {
            disk.write_u32(base + clust * 4ull, value);
        } else {
            disk.write_u16(base + clust * 2ull, uint16_t(value));
        }
    }
}

// The start cluster is split in the entry: low half at byte 26, high half at byte 20. For
// 0x0FFFFFF0 that is 0xFFF0 at 26 and 0x0FFF at 20.
void entry_set_cluster(TestDisk& disk, const Layout& l, int index, uint32_t clust) {
    disk.write_u16(l.entry_offset(index) + 26, uint16_t(clust));
    disk.write_u16(l.entry_offset(index) + 20, uint16_t(clust >> 16));
}

// The highest entry value marks the last cluster of a chain; FAT32 uses only 28 bits of its entry,
// hence the leading zero digit.
uint32_t end_of_chain(const Layout& l) { return l.fs.fs_type == FS_FAT32 ? 0x0FFFFFFF : 0xFFFF; }

class DamagedVolume : public testing::TestWithParam<Corruption> {
protected:
    // A partitioned volume with "FILE.BIN" (five clusters) and "DIR" as the first two root
    // entries, on a disk with spare room after the volume.
    void SetUp() override {
        const std::string image = tmp_.file("card.img");
        {
            // 139264 sectors are 68 MiB, enough for the at least 65525 clusters that make a volume
            // FAT32; the other cases use 32 MiB. The inner block closes this disk before the image
            // is resized and opened again.
            TestDisk disk(image, GetParam().fat_opt == FM_FAT32 ? 139264 : 65536);
            ASSERT_EQ(f_mkfs("", GetParam().fat_opt, 0, nullptr, 0), FR_OK);
            FATFS fs;
            ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
            // Exactly five full clusters: the last one has no room left, so an append has to take
            // a new cluster at once.
            ASSERT_EQ(write_file("/FILE.BIN", pattern(fs.csize * 512u * 5, 9)), FR_OK);
            ASSERT_EQ(f_mkdir("/DIR"), FR_OK);
            // Taken while the volume is mounted, because the fields are only sure to be filled in
            // then.
            layout_.fs = fs;
            f_mount(nullptr, "", 0);
        }
        // 2048 more sectors, 1 MiB, so that sectors behind the volume's end exist on the disk.
        std::filesystem::resize_file(image, std::filesystem::file_size(image) + 2048 * 512);
        disk_ = std::make_unique<TestDisk>(image);
        const FATFS& fs = layout_.fs;
        // dirbase is a cluster number on FAT32 and a sector number otherwise. Clusters count from
        // 2, so a FAT32 root in cluster 2 starts right at database.
        const uint64_t root_sector = fs.fs_type == FS_FAT32 ? fs.database + uint64_t(fs.dirbase - 2) * fs.csize : fs.dirbase;
        layout_.root_offset = root_sector * 512;
        // Puts the two halves of the start cluster together again, the reverse of
        // entry_set_cluster. Needs disk_ and root_offset, so both are set above.
        auto cluster_of = [&](int index) {
            return uint32_t(disk_->read_u16(layout_.entry_offset(index) + 26)) |
                   uint32_t(disk_->read_u16(layout_.entry_offset(index) + 20)) << 16;
        };
        // Stops here if something else, such as a label or a long name entry, came first: every
        // offset based on entry 0 or 1 would then damage the wrong entry. Names are stored as 8 +
        // 3 characters padded with spaces, without the dot.
        ASSERT_EQ(disk_->read(layout_.entry_offset(0), 11), std::vector<uint8_t>({'F', 'I', 'L', 'E', ' ', ' ', ' ', ' ', 'B', 'I', 'N'}));
        layout_.file_cluster = cluster_of(0);
        layout_.dir_cluster = cluster_of(1);
    }

    // Declared before disk_ and so destroyed after it: the image is closed before its directory
    // object goes.
    TempDir tmp_;
    std::unique_ptr<TestDisk> disk_;
    Layout layout_{};
};

// Does one operation on the mounted volume and returns its first error. Sizes come from the
// prepared layout, not from the damaged volume.
FRESULT run_op(Op op, const Layout& l) {
    switch (op) {
    // Only reached when the damaged volume did mount. The Mount cases expect FR_NO_FILESYSTEM, so
    // FR_OK makes them fail.
    case Op::Mount:
        return FR_OK;
    case Op::ReadFile: {
        FIL f;
        FRESULT res = f_open(&f, "/FILE.BIN", FA_READ);
        if (res != FR_OK) return res;
        // The whole file in one call, so the read has to follow all four links between its five
        // clusters.
        std::vector<uint8_t> buf(l.fs.csize * 512u * 5);
        UINT n = 0;
        res = f_read(&f, buf.data(), UINT(buf.size()), &n);
        (void)f_close(&f);
        // The byte count is not looked at: a short read without an error returns FR_OK and so
        // fails the cases that expect one.
        return res;
    }
    case Op::ReadToTheEnd: {
        // Reads cluster by cluster until the size says the file ends or an error comes; FR_TIMEOUT
        // once far more clusters than the file has were read.
        FIL f;
        FRESULT res = f_open(&f, "/FILE.BIN", FA_READ);
        if (res != FR_OK) return res;
        std::vector<uint8_t> buf(l.fs.csize * 512u);
        UINT n = 0;
        // Ends in three ways: an error from f_read, a read of 0 bytes at the file's end, or the
        // limit of 64 clusters.
        for (unsigned clusters = 0; res == FR_OK; clusters++) {
            // At the limit the read below is skipped and n keeps its last nonzero value, so the
            // loop ends through its condition and FR_TIMEOUT is returned.
            if (clusters == 64) res = FR_TIMEOUT;
            if (res == FR_OK) res = f_read(&f, buf.data(), UINT(buf.size()), &n);
            if (n == 0) break;
        }
        (void)f_close(&f);
        return res;
    }
    case Op::OpenFile: {
        FIL f;
        // No data is read, so an error here has to come from checking the entry's start cluster
        // and size at open.
        const FRESULT res = f_open(&f, "/FILE.BIN", FA_READ | FA_WRITE);
        if (res == FR_OK) (void)f_close(&f);
        return res;
    }
    case Op::AppendFile: {
        FIL f;
        // Opening for append goes to the end of the file, so the chain is already followed here
        // and a damaged one may be refused before any write.
        FRESULT res = f_open(&f, "/FILE.BIN", FA_WRITE | FA_OPEN_APPEND);
        if (res != FR_OK) return res;
        const std::vector<uint8_t> more(l.fs.csize * 512u * 2, 0x55);
        UINT n = 0;
        res = f_write(&f, more.data(), UINT(more.size()), &n);
        const FRESULT closed = f_close(&f);
        // The write's error goes first, as it is the cause. The close counts too, because it
        // writes back what is still pending for the file.
        return res != FR_OK ? res : closed;
    }
    case Op::UnlinkFile:
        return f_unlink("/FILE.BIN");
    case Op::ListDir: {
        DIR d;
        FRESULT res = f_opendir(&d, "/DIR");
        if (res != FR_OK) return res;
        FILINFO info;
        // An empty name marks the end of the listing; res then is FR_OK. An error ends the loop as
        // well and is returned.
        do {
            res = f_readdir(&d, &info);
        } while (res == FR_OK && info.fname[0]);
        (void)f_closedir(&d);
        return res;
    }
    case Op::StatInDir: {
        FILINFO info;
        // The name does not exist, so the search cannot stop early and has to walk the directory's
        // whole chain.
        return f_stat("/DIR/NOTHERE.TXT", &info);
    }
    }
    return FR_INT_ERR;
}

// Damages the volume, mounts it, runs the operation if the mount worked, then compares the result
// and goes through the written sectors.
TEST_P(DamagedVolume, GivesAnErrorAndWritesNothingOutside) {
    const Corruption& c = GetParam();
    c.apply(*disk_, layout_);
    // The damage goes through the same disk, and the partition table case even writes sector 0,
    // outside the volume. Without the reset those writes would count against the library.
    disk_->reset_write_log();
    FATFS fs;
    const FRESULT mounted = f_mount(&fs, "", 1);
    const FRESULT res = mounted == FR_OK ? run_op(c.op, layout_) : mounted;
    EXPECT_EQ(res, c.expected);
    // Unmounted before the checks: a failing ASSERT_TRUE leaves the function, and the library must
    // not keep a pointer to the local fs.
    f_mount(nullptr, "", 0);
    const uint64_t first = layout_.fs.volbase;
    // One past the last sector: the volume is the half-open range from first to end.
    const uint64_t end = first + layout_.fs.volsize;
    for (uint32_t s : disk_->written()) {
        ASSERT_TRUE(s >= first && s < end) << "wrote sector " << s << " outside [" << first << ", " << end << ")";
    }
    // A volume that was refused must be left exactly as it was, inside its own range too.
    if (mounted != FR_OK) {
        EXPECT_TRUE(disk_->written().empty());
    }
}

const uint64_t kBpb = 0; // boot sector fields are relative to the volume start

INSTANTIATE_TEST_SUITE_P(Corruptions, DamagedVolume,
    testing::Values(
        Corruption{"boot_signature_missing", FM_FAT,
                   [](TestDisk& d, const Layout& l) { d.write_u16(l.volume_offset() + kBpb + 510, 0); }, Op::Mount,
                   FR_NO_FILESYSTEM},
        Corruption{"sector_size_4096", FM_FAT,
                   [](TestDisk& d, const Layout& l) { d.write_u16(l.volume_offset() + 11, 4096); }, Op::Mount,
                   FR_NO_FILESYSTEM},
        Corruption{"cluster_size_3", FM_FAT,
                   [](TestDisk& d, const Layout& l) { d.write_u8(l.volume_offset() + 13, 3); }, Op::Mount,
                   FR_NO_FILESYSTEM},
        Corruption{"no_fat_copies", FM_FAT,
                   [](TestDisk& d, const Layout& l) { d.write_u8(l.volume_offset() + 16, 0); }, Op::Mount,
                   FR_NO_FILESYSTEM},
        Corruption{"fat_size_zero", FM_FAT,
                   [](TestDisk& d, const Layout& l) { d.write_u16(l.volume_offset() + 22, 0); }, Op::Mount,
                   FR_NO_FILESYSTEM},
        Corruption{"fat_too_small_for_clusters", FM_FAT,
                   [](TestDisk& d, const Layout& l) { d.write_u16(l.volume_offset() + 22, 2); }, Op::Mount,
                   FR_NO_FILESYSTEM},
        Corruption{"volume_larger_than_disk", FM_FAT,
                   [](TestDisk& d, const Layout& l) {
                       // The 16-bit sector count has to be 0 for the 32-bit count at offset 32 to
                       // be used.
                       d.write_u16(l.volume_offset() + 19, 0);
                       d.write_u32(l.volume_offset() + 32, 0x7FFFFFFF);
                   },
                   Op::Mount, FR_NO_FILESYSTEM},
        Corruption{"root_entries_not_whole_sectors", FM_FAT,
                   [](TestDisk& d, const Layout& l) { d.write_u16(l.volume_offset() + 17, 500); }, Op::Mount,
                   FR_NO_FILESYSTEM},
        Corruption{"reserved_area_covers_volume", FM_FAT,
                   [](TestDisk& d, const Layout& l) { d.write_u16(l.volume_offset() + 14, 0xFFFF); }, Op::Mount,
                   FR_NO_FILESYSTEM},
        Corruption{"partition_beyond_disk", FM_FAT,
                   [](TestDisk& d, const Layout&) { d.write_u32(446 + 8, 0xFFFFFF00); }, Op::Mount,
                   FR_NO_FILESYSTEM},
        Corruption{"fat32_root_cluster_outside", FM_FAT32,
                   [](TestDisk& d, const Layout& l) { d.write_u32(l.volume_offset() + 44, l.fs.n_fatent + 10); },
                   Op::Mount, FR_NO_FILESYSTEM},
        Corruption{"file_starts_outside_volume", FM_FAT,
                   [](TestDisk& d, const Layout& l) { entry_set_cluster(d, l, 0, l.fs.n_fatent + 100); }, Op::OpenFile,
                   FR_INT_ERR},
        Corruption{"fat32_file_starts_outside_volume", FM_FAT32,
                   [](TestDisk& d, const Layout& l) { entry_set_cluster(d, l, 0, 0x0FFFFFF0); }, Op::ReadFile,
                   FR_INT_ERR},
        Corruption{"file_chain_loops", FM_FAT,
                   [](TestDisk& d, const Layout& l) { fat_set(d, l, l.file_cluster + 2, l.file_cluster); },
                   Op::ReadFile, FR_INT_ERR},
        Corruption{"fat32_file_chain_loops_on_itself", FM_FAT32,
                   [](TestDisk& d, const Layout& l) { fat_set(d, l, l.file_cluster + 1, l.file_cluster + 1); },
                   Op::ReadFile, FR_INT_ERR},
        // A loop the size never ends: the chain is checked as it is followed, not against the size.
        Corruption{"loop_behind_a_size_of_4_gib", FM_FAT,
                   [](TestDisk& d, const Layout& l) {
                       // The chain becomes 0, 1, 2, 3, 1, 2, 3 and so on, counted from
                       // file_cluster; the fifth cluster and its end mark are never reached.
                       fat_set(d, l, l.file_cluster + 3, l.file_cluster + 1);
                       // Byte 28 of the entry is the file size. With the largest value, a reader
                       // that trusts the size would go round for about 4 GiB.
                       d.write_u32(l.entry_offset(0) + 28, 0xFFFFFFFF);
                   },
                   Op::ReadToTheEnd, FR_INT_ERR},
        Corruption{"fat32_loop_behind_a_size_of_4_gib", FM_FAT32,
                   [](TestDisk& d, const Layout& l) {
                       // The last cluster leads back to the first. This link is needed only for a
                       // sixth cluster, which the true size would never ask for; hence the larger
                       // size below.
                       fat_set(d, l, l.file_cluster + 4, l.file_cluster);
                       d.write_u32(l.entry_offset(0) + 28, 0xFFFFFFFF);
                   },
                   Op::ReadToTheEnd, FR_INT_ERR},
        Corruption{"file_chain_points_outside", FM_FAT,
                   [](TestDisk& d, const Layout& l) { fat_set(d, l, l.file_cluster + 1, l.fs.n_fatent + 5); },
                   Op::ReadFile, FR_INT_ERR},
        Corruption{"file_chain_marked_bad", FM_FAT32,
                   [](TestDisk& d, const Layout& l) { fat_set(d, l, l.file_cluster + 1, 0x0FFFFFF7); },
                   Op::ReadFile, FR_INT_ERR},
        Corruption{"file_chain_ends_early", FM_FAT,
                   [](TestDisk& d, const Layout& l) { fat_set(d, l, l.file_cluster + 1, end_of_chain(l)); },
                   Op::ReadFile, FR_INT_ERR},
        Corruption{"file_chain_reaches_free_cluster", FM_FAT,
                   [](TestDisk& d, const Layout& l) { fat_set(d, l, l.file_cluster + 1, 0); }, Op::ReadFile,
                   FR_INT_ERR},
        Corruption{"size_without_clusters", FM_FAT,
                   [](TestDisk& d, const Layout& l) { entry_set_cluster(d, l, 0, 0); }, Op::OpenFile, FR_INT_ERR},
        Corruption{"append_onto_last_cluster_looping", FM_FAT,
                   [](TestDisk& d, const Layout& l) { fat_set(d, l, l.file_cluster + 4, l.file_cluster + 4); },
                   Op::AppendFile, FR_INT_ERR},
        Corruption{"intact_volume_appends", FM_FAT, [](TestDisk&, const Layout&) {}, Op::AppendFile, FR_OK},
        Corruption{"unlink_of_looping_chain", FM_FAT,
                   [](TestDisk& d, const Layout& l) { fat_set(d, l, l.file_cluster + 3, l.file_cluster + 1); },
                   Op::UnlinkFile, FR_INT_ERR},
        Corruption{"unlink_of_chain_outside", FM_FAT32,
                   [](TestDisk& d, const Layout& l) { fat_set(d, l, l.file_cluster + 2, l.fs.n_fatent); },
                   Op::UnlinkFile, FR_INT_ERR},
        Corruption{"directory_starts_outside_volume", FM_FAT,
                   [](TestDisk& d, const Layout& l) { entry_set_cluster(d, l, 1, l.fs.n_fatent + 1); }, Op::ListDir,
                   FR_INT_ERR},
        Corruption{"directory_chain_loops", FM_FAT32,
                   [](TestDisk& d, const Layout& l) {
                       // Deleted entries fill the cluster (no end mark), and the chain comes back to it.
                       const uint64_t first = (uint64_t(l.fs.database) + uint64_t(l.dir_cluster - 2) * l.fs.csize) * 512;
                       // A sector holds 16 entries, so a cluster holds csize * 16; with 4 sectors
                       // that is entries 2 to 63. Entries 0 and 1 are "." and ".." and stay.
                       for (uint32_t i = 2; i < l.fs.csize * 16u; i++) d.write_u8(first + i * 32ull, 0xE5);
                       fat_set(d, l, l.dir_cluster, l.dir_cluster);
                   },
                   Op::ListDir, FR_INT_ERR},
        Corruption{"lookup_in_looping_directory", FM_FAT,
                   [](TestDisk& d, const Layout& l) {
                       // Byte offset of the directory's cluster; the data area begins with cluster
                       // 2. Widened to 64 bits before multiplying.
                       const uint64_t first = (uint64_t(l.fs.database) + uint64_t(l.dir_cluster - 2) * l.fs.csize) * 512;
                       // Without this the first unused entry, a zero byte, would end the search
                       // and the loop in the chain would never be met.
                       for (uint32_t i = 2; i < l.fs.csize * 16u; i++) d.write_u8(first + i * 32ull, 0xE5);
                       fat_set(d, l, l.dir_cluster, l.dir_cluster);
                   },
                   Op::StatInDir, FR_INT_ERR}),
    [](const auto& info) { return std::string(info.param.name); });

// A long name belongs to its short entry only if the checksums agree. With one checksum changed,
// the file must stay reachable under its short name alone.
TEST(DamagedEntries, LongNameWithWrongChecksumFallsBackToTheShortName) {
    TempDir tmp;
    TestDisk disk(tmp.file("card.img"), 8192);
    // FM_SFD puts the volume at sector 0 without a partition table.
    ASSERT_EQ(f_mkfs("", FM_FAT | FM_SFD, 0, nullptr, 0), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    ASSERT_EQ(write_file("/A long name.txt", {'q'}), FR_OK);
    // Read before the unmount. On this small volume dirbase is a sector number, so no cluster
    // arithmetic is needed.
    const uint64_t root = uint64_t(fs.dirbase) * 512;
    f_mount(nullptr, "", 0);
    // "A long name.txt" has 15 characters and a long entry holds 13, so two long entries stand
    // before the short one. Byte 13 of the first is its checksum; the XOR with 0xFF changes it
    // whatever its value was. The volume is unmounted, so no cached sector can hide the change.
    disk.write_u8(root + 13, disk.read(root + 13, 1)[0] ^ 0xFF);
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    // The alias drops the spaces, turns to upper case and keeps six characters before "~1":
    // ALONGNAME becomes ALONGN~1.
    EXPECT_EQ(list_dir("/"), std::vector<std::string>{"ALONGN~1.TXT"});
    std::vector<uint8_t> back;
    EXPECT_EQ(read_file("/ALONGN~1.TXT", &back), FR_OK);
    EXPECT_EQ(read_file("/A long name.txt", &back), FR_NO_FILE);
    f_mount(nullptr, "", 0);
}

} // namespace
