// Formatting: FAT type by size, the partition table, interoperation with the host's FAT tools,
// labels and free space.
#include "test_disk.h"

#include <gtest/gtest.h>

using namespace fat_test;

namespace {

// TestDisk and f_mkfs sizes are counted in 512-byte sectors, so 2048 of them make 1 MiB; 32 * kMiB
// is 65536 sectors.
constexpr uint32_t kMiB = 2048; // sectors

// One format request and its outcome. `au` is the cluster size in bytes, with 0 leaving the choice
// to f_mkfs. `type` is compared only when `result` is FR_OK, so the refused rows carry 0 there.
struct MkfsCase {
    const char* name;
    uint32_t sectors;
    BYTE opt;
    DWORD au;
    FRESULT result;
    BYTE type;
};

class MkfsTest : public testing::TestWithParam<MkfsCase> {};

TEST_P(MkfsTest, ChoosesTypeAndPassesFsck) {
    const MkfsCase& c = GetParam();
    TempDir tmp;
    TestDisk disk(tmp.file("card.img"), c.sectors);
    BYTE work[4096];
    ASSERT_EQ(f_mkfs("0:/", c.opt, c.au, work, sizeof work), c.result);
    // A refused format leaves no volume to mount, so these cases end with the result code.
    if (c.result != FR_OK) return;

    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:/", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, c.type);
    // The request is in bytes but csize is in sectors: for the 4096 case csize must be 8, as 8 *
    // 512 = 4096.
    if (c.au) {
        EXPECT_EQ(fs.csize * 512u, c.au);
    }
    // Cluster numbers start at 2, so n_fatent counts two table entries that stand for no cluster.
    // They have to come off before it can be compared with the free count.
    DWORD free_clusters = 0;
    FATFS* v = nullptr;
    ASSERT_EQ(f_getfree("0:/", &free_clusters, &v), FR_OK);
    EXPECT_EQ(v, &fs);
    // Everything is free but the FAT32 root directory's cluster.
    EXPECT_EQ(free_clusters, fs.n_fatent - 2 - (c.type == FS_FAT32 ? 1 : 0));
    EXPECT_EQ(list_dir("/"), std::vector<std::string>{});
    // Unmount before the host tools open the image. The FATFS object itself stays in scope, and
    // volbase and csize are still read from it below.
    f_mount(nullptr, "0:/", 0);

    // The skip sits after the library's own checks, so those still run on a host without the
    // tools.
    if (!fat_tools_available()) GTEST_SKIP() << "dosfstools/mtools not installed";
    // volbase is a sector number while the tools take a byte offset. It is 0 for an FM_SFD volume,
    // which has no partition table; a partition at sector 2048 gives 1048576.
    const uint64_t offset = uint64_t(fs.volbase) * 512;
    std::string report;
    EXPECT_TRUE(fsck_clean(disk.path(), offset, &report)) << report;
    std::string minfo;
    ASSERT_EQ(run("minfo " + mtools_image(disk.path(), offset) + " ::", &minfo), 0) << minfo;
    EXPECT_NE(minfo.find("cluster size: " + std::to_string(fs.csize) + " sectors"), std::string::npos) << minfo;
}

// Each row's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores. In the boundary row, 8229 sectors at two per cluster give at most 4114
// clusters before the tables take their share, close to the FAT12 limit of 4084. The 1 MiB row has
// only 2048 sectors, far below the 65525 clusters FAT32 needs.
INSTANTIATE_TEST_SUITE_P(Sizes, MkfsTest,
    testing::Values(
        MkfsCase{"small_any_is_fat12", 2 * kMiB, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT12},
        MkfsCase{"medium_any_is_fat16", 32 * kMiB, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT16},
        MkfsCase{"partitioned_fat16", 48 * kMiB, FM_ANY, 0, FR_OK, FS_FAT16},
        MkfsCase{"fat32_only", 64 * kMiB, FM_FAT32 | FM_SFD, 0, FR_OK, FS_FAT32},
        MkfsCase{"large_any_is_fat32", 600 * kMiB, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT32},
        MkfsCase{"partitioned_fat32", 80 * kMiB, FM_FAT32, 0, FR_OK, FS_FAT32},
        MkfsCase{"cluster_size_given", 32 * kMiB, FM_FAT | FM_SFD, 4096, FR_OK, FS_FAT16},
        MkfsCase{"fat_only_on_fat32_size", 600 * kMiB, FM_FAT | FM_SFD, 0, FR_OK, FS_FAT16},
        // Around the FAT12/FAT16 boundary the count must land clearly on one side.
        MkfsCase{"fat12_boundary", 8229, FM_FAT | FM_SFD, 1024, FR_OK, FS_FAT12},
        MkfsCase{"too_small_for_fat32", 1 * kMiB, FM_FAT32, 0, FR_MKFS_ABORTED, 0},
        MkfsCase{"exfat_only_cannot_be_written", 64 * kMiB, FM_EXFAT, 0, FR_MKFS_ABORTED, 0},
        MkfsCase{"cluster_size_not_power_of_two", 32 * kMiB, FM_ANY, 3072, FR_INVALID_PARAMETER, 0},
        MkfsCase{"cluster_size_too_large", 32 * kMiB, FM_ANY, 131072, FR_INVALID_PARAMETER, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mkfs, PartitionTableDescribesTheVolume) {
    TempDir tmp;
    TestDisk disk(tmp.file("card.img"), 64 * kMiB);
    // The disk reports this through GET_BLOCK_SIZE, in sectors. The partition start expected below
    // follows from it, so the two 2048 values must change together.
    disk.set_block_size(2048);
    ASSERT_EQ(f_mkfs("0:/", FM_ANY, 0, nullptr, 0), FR_OK);
    // This reads the image file directly, without the library. The first partition entry begins at
    // byte 446, with the type at +4, the first sector at +8 and the sector count at +12, both
    // little-endian.
    const auto mbr = disk.read(0, 512);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    EXPECT_EQ(mbr[446 + 4], 0x06) << "FAT16 beyond 32 MiB";
    EXPECT_EQ(disk.read_u32(446 + 8), 2048u) << "aligned to the erase block";
    // The partition runs from its aligned start to the end of the disk: 131072 - 2048 = 129024
    // sectors.
    EXPECT_EQ(disk.read_u32(446 + 12), 64 * kMiB - 2048);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    EXPECT_EQ(fs.volbase, 2048u);
    f_mount(nullptr, "", 0);
}

TEST(Mkfs, WritesOnlyInsideTheDisk) {
    TempDir tmp;
    TestDisk disk(tmp.file("card.img"), 8 * kMiB);
    ASSERT_EQ(f_mkfs("", FM_ANY, 0, nullptr, 0), FR_OK);
    for (uint32_t s : disk.written()) ASSERT_LT(s, disk.sectors());
}

TEST(Mkfs, NotReadyDiskAndWriteFailure) {
    TempDir tmp;
    TestDisk disk(tmp.file("card.img"), 8 * kMiB);
    disk.set_ready(false);
    EXPECT_EQ(f_mkfs("0:", FM_ANY, 0, nullptr, 0), FR_NOT_READY);
    disk.set_ready(true);
    // The budget counts write calls, not sectors: three succeed and the fourth returns RES_ERROR,
    // which f_mkfs must pass on as FR_DISK_ERR.
    disk.fail_writes_after(3);
    EXPECT_EQ(f_mkfs("0:", FM_ANY, 0, nullptr, 0), FR_DISK_ERR);
    // The write fault is still armed here, so FR_INVALID_DRIVE also shows that the drive number is
    // checked before any write is tried.
    EXPECT_EQ(f_mkfs("1:", FM_ANY, 0, nullptr, 0), FR_INVALID_DRIVE);
}

TEST(Mkfs, InvalidatesTheMountedVolume) {
    TempDir tmp;
    TestDisk disk(tmp.file("card.img"), 8 * kMiB);
    ASSERT_EQ(f_mkfs("", FM_ANY, 0, nullptr, 0), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "/a.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    // The volume is formatted again while `f` is still open on it. From here the handle describes
    // a file that the new tables don't contain.
    ASSERT_EQ(f_mkfs("", FM_ANY, 0, nullptr, 0), FR_OK);
    UINT n = 0;
    // Both calls must refuse the stale handle. If either wrote through it, old cluster numbers or
    // an old directory entry would land in the new volume.
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    // `fs` is still registered, so this access mounts the new volume by itself. FR_NO_FILE, and
    // not a mount error, proves that the mount worked and that the old file is gone.
    FILINFO info;
    EXPECT_EQ(f_stat("/a.txt", &info), FR_NO_FILE) << "the volume mounts again on the next access";
    f_mount(nullptr, "", 0);
}

TEST(Mkfs, LargeCardGetsFat32WithLargeClusters) {
    TempDir tmp;
    // 64 GiB, sparse; only the tables are written.
    TestDisk disk(tmp.file("card.img"), 64u * 1024 * kMiB);
    BYTE work[32768];
    ASSERT_EQ(f_mkfs("0:/", FM_ANY, 0, work, sizeof work), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:/", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, FS_FAT32);
    // 64 sectors make clusters of 32 KiB.
    EXPECT_EQ(fs.csize, 64);
    DWORD free_clusters = 0;
    FATFS* v = nullptr;
    ASSERT_EQ(f_getfree("", &free_clusters, &v), FR_OK);
    // Of the three entries taken off, two are the reserved ones at the start of the table and one
    // is the root directory's cluster.
    EXPECT_EQ(free_clusters, fs.n_fatent - 3);
    f_mount(nullptr, "", 0);
}

// `stored` is the label expected back after a successful call. It is nullptr in the refused rows,
// so it must not be read before `result` has been checked.
struct LabelCase {
    const char* input;
    FRESULT result;
    const char* stored;
};

class LabelTest : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelTest, SetAndRead) {
    const LabelCase& c = GetParam();
    TempDir tmp;
    TestDisk disk(tmp.file("card.img"), 16 * kMiB);
    ASSERT_EQ(f_mkfs("", FM_ANY | FM_SFD, 0, nullptr, 0), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:/", 1), FR_OK);
    // A known label goes in first, so that a refused f_setlabel can be shown to leave the earlier
    // one in place.
    ASSERT_EQ(f_setlabel("OLD"), FR_OK);
    ASSERT_EQ(f_setlabel(c.input), c.result);
    char label[34];
    DWORD serial = 0;
    ASSERT_EQ(f_getlabel("0:/", label, &serial), FR_OK);
    EXPECT_STREQ(label, c.result == FR_OK ? c.stored : "OLD");
    EXPECT_NE(serial, 0u);
    f_mount(nullptr, "", 0);
    if (!fat_tools_available()) GTEST_SKIP() << "dosfstools/mtools not installed";
    std::string out;
    ASSERT_EQ(run("mlabel -s " + mtools_image(disk.path()) + " ::", &out), 0) << out;
    // The order of the conditions matters, because `stored` is null for refused labels. The empty
    // label is left out since there is no text to look for.
    if (c.result == FR_OK && c.stored[0]) {
        EXPECT_NE(out.find(std::string("Volume label is ") + c.stored), std::string::npos) << out;
    }
    std::string report;
    EXPECT_TRUE(fsck_clean(disk.path(), 0, &report)) << report;
}

// A label holds at most 11 characters, so "ELEVENCHARS" just fits and "TWELVE CHARS" is one too
// long. Lower case is stored as upper case, and a leading "0:" selects the drive without becoming
// part of the label.
INSTANTIATE_TEST_SUITE_P(Labels, LabelTest,
    testing::Values(LabelCase{"Korvex SD", FR_OK, "KORVEX SD"},
                    LabelCase{"0:Card", FR_OK, "CARD"},
                    LabelCase{"ELEVENCHARS", FR_OK, "ELEVENCHARS"},
                    LabelCase{"", FR_OK, ""},
                    LabelCase{"TWELVE CHARS", FR_INVALID_NAME, nullptr},
                    LabelCase{"A.B", FR_INVALID_NAME, nullptr},
                    LabelCase{"STAR*", FR_INVALID_NAME, nullptr},
                    LabelCase{"K\xC3\xB6rvex", FR_INVALID_NAME, nullptr},
                    LabelCase{"1:X", FR_INVALID_DRIVE, nullptr}));

TEST(Label, Fat32KeepsTheBootSectorBackupInStep) {
    TempDir tmp;
    TestDisk disk(tmp.file("card.img"), 68 * kMiB);
    ASSERT_EQ(f_mkfs("", FM_FAT32 | FM_SFD, 0, nullptr, 0), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    ASSERT_EQ(f_setlabel("Korvex SD"), FR_OK);
    f_mount(nullptr, "", 0);
    // In a FAT32 boot sector the label field is 11 bytes at offset 71, padded with spaces; "KORVEX
    // SD" has nine characters, hence the two trailing blanks.
    const auto label = disk.read(71, 11);
    EXPECT_EQ(std::string(label.begin(), label.end()), "KORVEX SD  ");
    // The backup is in sector 6. A label written to sector 0 alone would make the two sectors
    // differ.
    EXPECT_EQ(disk.read(6 * 512, 512), disk.read(0, 512)) << "backup boot sector";
    if (!fat_tools_available()) GTEST_SKIP() << "dosfstools not installed";
    std::string report;
    EXPECT_TRUE(fsck_clean(disk.path(), 0, &report)) << report;
}

TEST(Mount, NoFileSystemAndNotReady) {
    TempDir tmp;
    TestDisk disk(tmp.file("card.img"), 8 * kMiB);
    FATFS fs;
    // A new image reads as zeros, so there is no boot sector to recognise.
    EXPECT_EQ(f_mount(&fs, "0:/", 1), FR_NO_FILESYSTEM);
    disk.set_ready(false);
    EXPECT_EQ(f_mount(&fs, "0:/", 1), FR_NOT_READY);
    EXPECT_EQ(f_mount(&fs, "2:/", 1), FR_INVALID_DRIVE);
    f_mount(nullptr, "", 0);
    FILINFO info;
    // With the volume unregistered, a path lookup has no FATFS object to mount into, which is a
    // different error from a missing file.
    EXPECT_EQ(f_stat("/x", &info), FR_NOT_ENABLED);
}

TEST(Mount, ReadsVolumesMadeByMkfsFat) {
    if (!fat_tools_available()) GTEST_SKIP() << "dosfstools/mtools not installed";
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        TempDir tmp;
        const std::string img = tmp.file("card.img");
        std::string out;
        // mkfs.fat takes the size in units of 1024 bytes, so 66 * 1024 means 66 MiB. The image
        // must exist before TestDisk opens it, because that constructor takes the sector count
        // from the file's length.
        ASSERT_EQ(run("mkfs.fat -C -F " + std::to_string(bits) + " -n HOSTMADE '" + img + "' " +
                      std::to_string(bits == 32 ? 66 * 1024 : bits == 16 ? 16 * 1024 : 4 * 1024), &out), 0) << out;
        TestDisk disk(img);
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
        EXPECT_EQ(fs.fs_type, bits == 12 ? FS_FAT12 : bits == 16 ? FS_FAT16 : FS_FAT32);
        char label[34];
        ASSERT_EQ(f_getlabel("", label, nullptr), FR_OK);
        EXPECT_STREQ(label, "HOSTMADE");
        f_mount(nullptr, "", 0);
    }
}

} // namespace
