// Files and directories on all three FAT types: open modes, growth over many clusters, seeking,
// truncation, names, listing while deleting, rename, free space; results checked by fsck.fat.
#include "test_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace fat_test;

namespace {

// One volume to run the whole suite on. opt is what is asked of f_mkfs, type is what the mount has
// to find.
struct Volume {
    const char* name;
    // Decides between FAT12 and FAT16, as both are made with the same FM_FAT: 4096 sectors are 2
    // MiB, 65536 are 32 MiB.
    uint32_t sectors;
    BYTE opt;
    BYTE type;
};

class FatFiles : public testing::TestWithParam<Volume> {
protected:
    // Each test gets a freshly formatted, mounted volume of its own. FM_SFD leaves out the
    // partition table, so the volume starts at sector 0.
    void SetUp() override {
        disk_ = std::make_unique<TestDisk>(tmp_.file("card.img"), GetParam().sectors);
        ASSERT_EQ(f_mkfs("0:/", GetParam().opt | FM_SFD, 0, nullptr, 0), FR_OK);
        ASSERT_EQ(f_mount(&fs_, "0:/", 1), FR_OK);
        // If f_mkfs picked another type, the tests would run on the wrong FAT format without
        // anyone noticing.
        ASSERT_EQ(fs_.fs_type, GetParam().type);
    }

    // Each test that passed also has its volume checked by fsck, so a test may only leave a
    // consistent volume behind.
    void TearDown() override {
        // First, so that nothing is still held back when fsck reads the image. Tests may leave the
        // volume mounted or not.
        f_mount(nullptr, "0:/", 0);
        // After a failure the volume may be half changed, and a second report would only hide the
        // first one.
        if (HasFailure() || !fat_tools_available()) return;
        std::string report;
        EXPECT_TRUE(fsck_clean(disk_->path(), 0, &report)) << report;
    }

    // Needs a mounted volume. Uses EXPECT because ASSERT works only in functions returning void;
    // on an error the test is marked failed and n stays at its start value unless the call set it.
    DWORD free_clusters() {
        DWORD n = 0;
        FATFS* v = nullptr;
        EXPECT_EQ(f_getfree("", &n, &v), FR_OK);
        return n;
    }

    // Unmounts and mounts again so nothing comes from cached state.
    void remount() {
        // Also ends the handles opened so far: files have to be closed before.
        f_mount(nullptr, "", 0);
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
    }

    // Reads a file with the host's mtools instead of the library. The single quotes let the path
    // hold spaces but not a single quote. Unmount first, so that the image is complete.
    std::string mtools_read(const std::string& path) {
        std::string out;
        EXPECT_EQ(run("mtype " + mtools_image(disk_->path()) + " '::" + path + "'", &out), 0) << out;
        return out;
    }

    TempDir tmp_;
    // Destroyed before tmp_, which is declared above it, so the image is closed before its
    // directory object goes.
    std::unique_ptr<TestDisk> disk_;
    FATFS fs_{};
};

INSTANTIATE_TEST_SUITE_P(Types, FatFiles,
    testing::Values(Volume{"fat12", 4096, FM_FAT, FS_FAT12}, Volume{"fat16", 65536, FM_FAT, FS_FAT16},
                    Volume{"fat32", 139264, FM_FAT32, FS_FAT32}),
    [](const auto& info) { return std::string(info.param.name); });

// size_after_open and position_after_open are looked at only when result is FR_OK; refused modes
// just carry zeros.
struct OpenCase {
    BYTE mode;
    bool exists;
    FRESULT result;
    FSIZE_t size_after_open;
    FSIZE_t position_after_open;
};

// Runs each mode against a missing file or one of 5 bytes. Append shows as position 5,
// create-always as size 0.
TEST_P(FatFiles, OpenModes) {
    const OpenCase cases[] = {
        {FA_READ, false, FR_NO_FILE, 0, 0},
        {FA_READ, true, FR_OK, 5, 0},
        {FA_WRITE | FA_CREATE_NEW, false, FR_OK, 0, 0},
        {FA_WRITE | FA_CREATE_NEW, true, FR_EXIST, 0, 0},
        {FA_WRITE | FA_CREATE_ALWAYS, true, FR_OK, 0, 0},
        {FA_WRITE | FA_OPEN_ALWAYS, false, FR_OK, 0, 0},
        {FA_WRITE | FA_OPEN_ALWAYS, true, FR_OK, 5, 0},
        {FA_WRITE | FA_OPEN_APPEND, true, FR_OK, 5, 5},
        {FA_WRITE | FA_OPEN_APPEND, false, FR_OK, 0, 0},
        {FA_READ | FA_WRITE, true, FR_OK, 5, 0},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " exists " << c.exists);
        // The result is ignored, as the first case has no file to delete. Without it, a file made
        // by one case would exist in the next.
        f_unlink("/f.txt");
        if (c.exists) {
            ASSERT_EQ(write_file("/f.txt", {'h', 'e', 'l', 'l', 'o'}), FR_OK);
        }
        FIL f;
        ASSERT_EQ(f_open(&f, "/f.txt", c.mode), c.result);
        if (c.result != FR_OK) {
            // f has to be marked invalid by the failed open itself: it still holds the state of
            // the previous case or nothing defined at all.
            EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT) << "a failed open leaves no usable handle";
            continue;
        }
        EXPECT_EQ(f_size(&f), c.size_after_open);
        EXPECT_EQ(f_tell(&f), c.position_after_open);
        UINT n = 0;
        // Tried in every mode that opened: a handle without FA_WRITE has to refuse it.
        const FRESULT wrote = f_write(&f, "!", 1, &n);
        EXPECT_EQ(wrote, (c.mode & FA_WRITE) ? FR_OK : FR_DENIED);
        char buf[8];
        if (!(c.mode & FA_READ)) {
            // The reverse: FA_WRITE alone gives no right to read.
            EXPECT_EQ(f_read(&f, buf, 1, &n), FR_DENIED);
        }
        // A refused read or write does not stay with the handle the way a disk error does, so the
        // close still succeeds.
        EXPECT_EQ(f_close(&f), FR_OK);
    }
}

TEST_P(FatFiles, OpeningDirectoriesReadOnlyFilesAndTheRoot) {
    ASSERT_EQ(f_mkdir("/dir"), FR_OK);
    ASSERT_EQ(write_file("/ro.txt", {'x'}), FR_OK);
    // The second argument is the new value and the third the mask of bits to change.
    ASSERT_EQ(f_chmod("/ro.txt", AM_RDO, AM_RDO), FR_OK);
    FIL f;
    // A directory is no file to read, so it counts as not found; asked for with write access
    // below, the name is taken and the result is FR_DENIED.
    EXPECT_EQ(f_open(&f, "/dir", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "/dir", FA_WRITE | FA_OPEN_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_open(&f, "/ro.txt", FA_WRITE), FR_DENIED);
    // Create-always would empty the file, so read-only has to stop it before anything is cut off.
    EXPECT_EQ(f_open(&f, "/ro.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    // The root has no name and no directory entry that could be opened.
    EXPECT_EQ(f_open(&f, "/", FA_READ), FR_INVALID_NAME);
    EXPECT_EQ(f_open(&f, "/missing/x.txt", FA_WRITE | FA_CREATE_NEW), FR_NO_PATH);
    // A file in the middle of a path gives the same result as a missing directory.
    EXPECT_EQ(f_open(&f, "/ro.txt/x", FA_READ), FR_NO_PATH);
    ASSERT_EQ(f_open(&f, "/ro.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_unlink("/ro.txt"), FR_DENIED);
    // Value 0 under the mask AM_RDO clears that one bit and makes the file deletable again.
    ASSERT_EQ(f_chmod("/ro.txt", 0, AM_RDO), FR_OK);
    EXPECT_EQ(f_unlink("/ro.txt"), FR_OK);
}

// Writes one file in uneven pieces, then compares cluster use, whole contents, single positions
// and the copy that mtools takes out.
TEST_P(FatFiles, FileGrowsOverManyClustersAndReadsBackEverywhere) {
    const DWORD before = free_clusters();
    // The FAT12 volume has only 2 MiB, so it gets the smaller file.
    const size_t size = GetParam().type == FS_FAT12 ? 600000 : 1500000;
    const auto data = pattern(size, 7);
    FIL f;
    ASSERT_EQ(f_open(&f, "/big.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    // Odd chunk sizes cross sector and cluster boundaries at every offset.
    for (size_t pos = 0, chunk = 1; pos < size; chunk = chunk * 7 % 9001 + 1) {
        // The chunk runs 1, 8, 57, 400, 2801, 1606 and so on and stays between 1 and 9001; the
        // last one is cut to what is left.
        const UINT n = UINT(std::min(chunk, size - pos));
        UINT done = 0;
        ASSERT_EQ(f_write(&f, data.data() + pos, n, &done), FR_OK);
        // On a full volume f_write returns FR_OK with a smaller count, so the result alone does
        // not show that all was written.
        ASSERT_EQ(done, n);
        pos += n;
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    const DWORD bcs = fs_.csize * 512u;
    // Rounded up to whole clusters: with clusters of 2048 bytes, 600000 bytes take 293. One too
    // many would be a lost cluster.
    EXPECT_EQ(before - free_clusters(), (size + bcs - 1) / bcs);

    remount();
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("/big.bin", &back), FR_OK);
    // Compared inside EXPECT_TRUE so that a failure does not print the file's many bytes.
    EXPECT_TRUE(back == data);

    ASSERT_EQ(f_open(&f, "/big.bin", FA_READ), FR_OK);
    // Start of file, last byte of a sector (the 3 bytes then cross into the next), start of the
    // second cluster, inside the fourth cluster, and the last byte.
    for (FSIZE_t ofs : {FSIZE_t(0), FSIZE_t(511), FSIZE_t(bcs), FSIZE_t(bcs * 3 + 17), FSIZE_t(size - 1)}) {
        ASSERT_EQ(f_lseek(&f, ofs), FR_OK);
        uint8_t b[3] = {};
        UINT n = 0;
        ASSERT_EQ(f_read(&f, b, 3, &n), FR_OK);
        // At size - 1 only one byte is left: the read is short but no error.
        ASSERT_EQ(n, std::min<FSIZE_t>(3, size - ofs));
        EXPECT_EQ(b[0], data[ofs]) << ofs;
    }
    EXPECT_EQ(f_close(&f), FR_OK);
    if (!fat_tools_available()) return;
    const std::string host = tmp_.file("big.host");
    std::string out;
    ASSERT_EQ(run("mcopy -n " + mtools_image(disk_->path()) + " ::/big.bin '" + host + "'", &out), 0) << out;
    // TestDisk serves here as a plain file reader for the copy on the host.
    TestDisk copy(host);
    EXPECT_TRUE(copy.read(0, size) == data);
    // The new object is built before the assignment destroys the old one, so for a moment two
    // objects have the image open.
    disk_ = std::make_unique<TestDisk>(disk_->path());
}

TEST_P(FatFiles, GrowingBySeekZeroFillsOverOldData) {
    // Leave old bytes in the free clusters, then grow a file over them.
    ASSERT_EQ(write_file("/old.bin", std::vector<uint8_t>(40000, 0xAA)), FR_OK);
    // Deleting frees the clusters without clearing their contents, so a part of the new file that
    // was not filled would show up as 0xAA.
    ASSERT_EQ(f_unlink("/old.bin"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "/grow.bin", FA_READ | FA_WRITE | FA_CREATE_NEW), FR_OK);
    UINT n = 0;
    ASSERT_EQ(f_write(&f, "abc", 3, &n), FR_OK);
    // With write access a seek past the end makes the file longer: from 3 to 30000 bytes.
    ASSERT_EQ(f_lseek(&f, 30000), FR_OK);
    EXPECT_EQ(f_tell(&f), 30000u);
    EXPECT_EQ(f_size(&f), 30000u);
    // Goes to offset 30000, so the file ends at 30001 bytes.
    ASSERT_EQ(f_write(&f, "z", 1, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("/grow.bin", &back), FR_OK);
    ASSERT_EQ(back.size(), 30001u);
    EXPECT_EQ(std::string(back.begin(), back.begin() + 3), "abc");
    // Bytes 3 to 29999, the whole gap between "abc" and the final "z".
    EXPECT_TRUE(std::all_of(back.begin() + 3, back.end() - 1, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(back.back(), 'z');

    // A read-only handle stops at the end instead.
    ASSERT_EQ(f_open(&f, "/grow.bin", FA_READ), FR_OK);
    // The position is cut to the size, 30001, and the file does not grow.
    ASSERT_EQ(f_lseek(&f, 99999), FR_OK);
    EXPECT_EQ(f_tell(&f), 30001u);
    EXPECT_TRUE(f_eof(&f));
    EXPECT_EQ(f_close(&f), FR_OK);
}

// Truncates once in the middle and once at 0 and counts clusters each time against the state
// before the file existed.
TEST_P(FatFiles, TruncateGivesClustersBack) {
    const DWORD before = free_clusters();
    const auto data = pattern(70000, 3);
    ASSERT_EQ(write_file("/t.bin", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "/t.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    // Cuts at the current position, so the seek before it decides the new size.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 5000u);
    ASSERT_EQ(f_close(&f), FR_OK);
    const DWORD bcs = fs_.csize * 512u;
    // The cluster that holds the cut stays: with clusters of 2048 bytes, 5000 bytes keep 3.
    EXPECT_EQ(before - free_clusters(), (5000 + bcs - 1) / bcs);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("/t.bin", &back), FR_OK);
    // Compares only as many bytes as came back; the size check below is what catches a file that
    // is too short.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    EXPECT_EQ(back.size(), 5000u);

    ASSERT_EQ(f_open(&f, "/t.bin", FA_WRITE), FR_OK);
    // Right after the open the position is 0, so the whole chain is given back; only the entry in
    // the root stays, and it takes no cluster.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), before);
    FIL r;
    ASSERT_EQ(f_open(&r, "/t.bin", FA_READ), FR_OK);
    // A read-only handle is refused, and the close below shows that this leaves it usable.
    EXPECT_EQ(f_truncate(&r), FR_DENIED);
    EXPECT_EQ(f_close(&r), FR_OK);
}

TEST_P(FatFiles, DataWrittenIsReadableByMtools) {
    if (!fat_tools_available()) GTEST_SKIP() << "mtools not installed";
    ASSERT_EQ(f_mkdir("/Notes"), FR_OK);
    ASSERT_EQ(write_file("/Notes/Shopping list.txt", {'m', 'i', 'l', 'k'}), FR_OK);
    FIL f;
    // Opened in another spelling: append has to find the existing file and keep its stored name
    // instead of making a second one.
    ASSERT_EQ(f_open(&f, "/Notes/shopping LIST.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT n = 0;
    ASSERT_EQ(f_write(&f, ", tea", 5, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // mtools reads the image itself, so the library has to let go of the volume first.
    f_mount(nullptr, "", 0);
    EXPECT_EQ(mtools_read("/Notes/Shopping list.txt"), "milk, tea");
    ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
}

// listed is only read for results of FR_OK, so refused names have nullptr there.
struct NameCase {
    const char* path;
    FRESULT result;
    const char* listed; // the name as listed afterwards
};

// Each path is written as a file; accepted ones are then looked up by the same spelling and their
// stored name compared. Trailing dots are dropped, repeated and backward slashes separate like a
// single slash, and leading spaces stay.
TEST_P(FatFiles, NamesAcceptedAndRefused) {
    const std::string long_255(255, 'n');
    const std::string long_256(256, 'n');
    const NameCase cases[] = {
        {"/.", FR_INVALID_NAME, nullptr},
        {"/..", FR_INVALID_NAME, nullptr},
        {"/a/../b", FR_INVALID_NAME, nullptr},
        {"/...", FR_INVALID_NAME, nullptr},
        {"/   ", FR_INVALID_NAME, nullptr},
        {"/star*", FR_INVALID_NAME, nullptr},
        {"/what?", FR_INVALID_NAME, nullptr},
        {"/pipe|", FR_INVALID_NAME, nullptr},
        {"/colon:x", FR_INVALID_NAME, nullptr},
        {"/quote\"", FR_INVALID_NAME, nullptr},
        {"/less<", FR_INVALID_NAME, nullptr},
        {"/tab\tname", FR_INVALID_NAME, nullptr},
        {"/bad\xC3(utf8", FR_INVALID_NAME, nullptr},
        {"/overlong\xC0\xAF", FR_INVALID_NAME, nullptr},
        {"/1:x", FR_INVALID_NAME, nullptr},
        {"1:/x", FR_INVALID_DRIVE, nullptr},
        {"/trailing dots...", FR_OK, "trailing dots"},
        {"//double//slash.txt", FR_OK, "slash.txt"},
        {"\\back\\slash", FR_OK, "slash"},
        {"/plus+comma,semi;eq=[br]", FR_OK, "plus+comma,semi;eq=[br]"},
        {"/ leading space", FR_OK, " leading space"},
        {"0:/with drive", FR_OK, "with drive"},
    };
    // The parents have to exist: "/a/../b" is to be refused for its ".." and not because a
    // directory is missing.
    ASSERT_EQ(f_mkdir("/a"), FR_OK);
    ASSERT_EQ(f_mkdir("/double"), FR_OK);
    ASSERT_EQ(f_mkdir("/back"), FR_OK);
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(write_file(c.path, {'1'}), c.result);
        if (c.result != FR_OK) continue;
        FILINFO info;
        // The lookup has to treat the path just as creation did: "trailing dots..." finds
        // "trailing dots".
        EXPECT_EQ(f_stat(c.path, &info), FR_OK);
        EXPECT_STREQ(info.fname, c.listed);
    }
    // 255 characters is the longest name FAT allows; the slash does not count. One more is refused
    // below.
    EXPECT_EQ(write_file(("/" + long_255).c_str(), {'1'}), FR_OK);
    EXPECT_EQ(write_file(("/" + long_256).c_str(), {'1'}), FR_INVALID_NAME);
    FILINFO info;
    EXPECT_EQ(f_stat(("/" + std::string(255, 'N')).c_str(), &info), FR_OK) << "lookup ignores case";
    EXPECT_EQ(info.fsize, 1u);
    // The root has no entry of its own, so there is nothing to fill info from.
    EXPECT_EQ(f_stat("/", &info), FR_INVALID_NAME);
    // Case folding and dropping of trailing dots work together in one lookup.
    EXPECT_EQ(f_stat("/TRAILING DOTS.", &info), FR_OK);
}

// Checks that long names come back byte for byte as UTF-8 after a remount and that each can also
// be found by its generated alias or in another case.
TEST_P(FatFiles, LongUnicodeNamesAndShortAliases) {
    const std::vector<std::string> names = {
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80.txt", // Cyrillic
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D.dat",   // CJK
        "emoji \xF0\x9F\x98\x80 smile.bin",                                               // surrogate pair
        "A very long file name that spans several directory entries.text",
        "Long File Name 1.txt",
        "Long File Name 2.txt",
        "README.TXT",
        "lower.txt",
    };
    for (const auto& name : names) ASSERT_EQ(write_file(("/" + name).c_str(), {'x'}), FR_OK) << name;
    remount();
    // Not sorted: on a fresh root the entries lie in the order they were made, and the listing has
    // to keep it.
    EXPECT_EQ(list_dir("/"), names);

    FILINFO info;
    ASSERT_EQ(f_stat("/Long File Name 2.txt", &info), FR_OK);
    // Both "Long File Name" files shorten to LONGFI. The one made first has ~1, so this one has to
    // take the next free number.
    EXPECT_STREQ(info.altname, "LONGFI~2.TXT");
    EXPECT_EQ(f_stat("/longfi~1.txt", &info), FR_OK) << "the short alias opens the same entry";
    EXPECT_STREQ(info.fname, "Long File Name 1.txt");
    // Looks up the first name with the case of each letter swapped, so folding has to go beyond
    // ASCII.
    ASSERT_EQ(f_stat("/\xD0\xBF\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x9C\xD0\x98\xD0\xA0.TXT", &info), FR_OK)
        << "Cyrillic letters fold case too";
    ASSERT_EQ(f_stat("/README.TXT", &info), FR_OK);
    // A name that already fits 8.3 in upper case is its own short name, without a number.
    EXPECT_STREQ(info.altname, "README.TXT");

    if (!fat_tools_available()) return;
    // Let go of the volume before mdir reads the image.
    f_mount(nullptr, "", 0);
    std::string out;
    ASSERT_EQ(run("mdir -b " + mtools_image(disk_->path()) + " ::/", &out), 0) << out;
    for (const auto& name : names) {
        // mtools shows characters outside the BMP as "__"; the pair itself is checked above.
        if (name.find("\xF0") != std::string::npos) continue;
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
    }
    ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
}

// Two spellings of one entry must give equal identities, and different entries must give different
// ones, including a directory and its parent.
TEST_P(FatFiles, IdentityFollowsTheEntryNotTheSpelling) {
    ASSERT_EQ(f_mkdir("/Long Folder Name"), FR_OK);
    ASSERT_EQ(f_mkdir("/Long Folder Name/d\xC3\xA4"), FR_OK);
    ASSERT_EQ(write_file("/Long Folder Name/Long File Name.txt", {'a'}), FR_OK);
    // This file and /empty.txt are both empty and own no clusters, so their identities have to
    // differ by something other than the data's place.
    ASSERT_EQ(write_file("/Long Folder Name/other.txt", {}), FR_OK);
    ASSERT_EQ(write_file("/empty.txt", {}), FR_OK);
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"/Long Folder Name", "/LONGFO~1", true},
        {"/Long Folder Name/Long File Name.txt", "/longfo~1/LONGFI~1.TXT", true},
        {"/Long Folder Name/d\xC3\xA4", "/long folder name/D\xC3\x84", true},
        {"/", "", true},
        {"/Long Folder Name/other.txt", "/empty.txt", false},
        {"/Long Folder Name/other.txt", "/Long Folder Name/Long File Name.txt", false},
        {"/Long Folder Name", "/", false},
        {"/Long Folder Name", "/Long Folder Name/d\xC3\xA4", false},
    };
    for (const Case& c : cases) {
        FILEID a{};
        FILEID b{};
        ASSERT_EQ(f_identify(c.first, &a), FR_OK) << c.first;
        ASSERT_EQ(f_identify(c.second, &b), FR_OK) << c.second;
        // All three fields belong to the identity; comparing only some of them could take two
        // entries for one.
        const bool same = a.is_dir == b.is_dir && a.clust == b.clust && a.entry == b.entry;
        EXPECT_EQ(same, c.same) << c.first << " / " << c.second;
    }
    FILEID id{};
    EXPECT_EQ(f_identify("/missing", &id), FR_NO_FILE);
    // A file used as a directory gives FR_NO_PATH, a missing last part FR_NO_FILE.
    EXPECT_EQ(f_identify("/empty.txt/x", &id), FR_NO_PATH);
}

TEST_P(FatFiles, ManyFilesAcrossClustersListedWhileDeleting) {
    ASSERT_EQ(f_mkdir("/many"), FR_OK);
    // Has to be even: every second file is deleted and count / 2 must be left.
    const int count = GetParam().type == FS_FAT12 ? 120 : 400;
    std::set<std::string> expected;
    for (int i = 0; i < count; i++) {
        const std::string name = "entry number " + std::to_string(i) + ".dat";
        // Each name takes two long entries and one short one, 96 bytes, so 120 files fill 11520
        // bytes of directory and 400 fill 38400. The content byte wraps above 255, which does not
        // matter as it is not compared.
        ASSERT_EQ(write_file(("/many/" + name).c_str(), {uint8_t(i)}), FR_OK) << name;
        expected.insert(name);
    }
    // Every file has a long name: the directory runs over several clusters.
    std::set<std::string> seen;
    DIR dir;
    ASSERT_EQ(f_opendir(&dir, "/many"), FR_OK);
    FILINFO info;
    int index = 0;
    // An error ends the loop just like the end of the list; the comparison of seen and expected
    // shows if it came too early.
    while (f_readdir(&dir, &info) == FR_OK && info.fname[0]) {
        // insert reports false for a name already there, so an entry returned twice is caught at
        // once.
        EXPECT_TRUE(seen.insert(info.fname).second) << "listed twice: " << info.fname;
        // Deletes the entries with index 0, 2, 4 and so on right after they were listed. The open
        // listing must neither skip nor repeat a neighbour because of it.
        if (index++ % 2 == 0) {
            ASSERT_EQ(f_unlink(("/many/" + std::string(info.fname)).c_str()), FR_OK);
        }
    }
    EXPECT_EQ(f_closedir(&dir), FR_OK);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(list_dir("/many").size(), size_t(count / 2));
    EXPECT_EQ(f_unlink("/many"), FR_DENIED) << "not empty";

    // The second pass starts on a directory with holes and deletes everything that is left.
    ASSERT_EQ(f_opendir(&dir, "/many"), FR_OK);
    while (f_readdir(&dir, &info) == FR_OK && info.fname[0]) {
        ASSERT_EQ(f_unlink(("/many/" + std::string(info.fname)).c_str()), FR_OK);
    }
    // A null info pointer rewinds the listing instead of reading an entry.
    ASSERT_EQ(f_readdir(&dir, nullptr), FR_OK);
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_EQ(info.fname[0], 0) << "rewound listing of the emptied directory";
    EXPECT_EQ(f_closedir(&dir), FR_OK);
    // A closed handle is refused instead of going on from its old position.
    EXPECT_EQ(f_readdir(&dir, &info), FR_INVALID_OBJECT);
    // Works now because only the dot entries are left.
    EXPECT_EQ(f_unlink("/many"), FR_OK);
}

// On FAT12 and FAT16 the root has a fixed size, so creating files there has to end with FR_DENIED
// while clusters are still free.
TEST_P(FatFiles, FixedRootFillsUp) {
    if (GetParam().type == FS_FAT32) GTEST_SKIP() << "the FAT32 root grows";
    FRESULT res = FR_OK;
    int made = 0;
    // The bound of 1000 ends the loop even if the root never reports full.
    for (; res == FR_OK && made < 1000; made++) {
        char name[16];
        // Upper case and at most 8 characters, so no long name entries are added and one file
        // takes exactly one entry.
        snprintf(name, sizeof name, "/F%d", made);
        res = write_file(name, {});
    }
    EXPECT_EQ(res, FR_DENIED);
    // made is also counted up after the refused file: 512 files succeed with made 0 to 511, the
    // next fails at 512, and the loop leaves with 513.
    EXPECT_EQ(made - 1, 512) << "512 root entries, one short entry per file";
}

// check has to exist after the step whether the rename worked or not; for a refused one it shows
// that the source is still in place.
struct RenameCase {
    const char* from;
    const char* to;
    FRESULT result;
    const char* check; // a path that exists afterwards
};

// The steps build on each other, so their order matters: each starts from the names the one before
// left. They cover a change of case only, moves between directories, a taken target, and a
// directory moved into itself.
TEST_P(FatFiles, RenameAndMove) {
    const RenameCase cases[] = {
        {"/a.txt", "/b.txt", FR_OK, "/b.txt"},
        {"/b.txt", "/B.TXT", FR_OK, "/B.TXT"},
        {"/B.TXT", "/dir/moved.txt", FR_OK, "/dir/moved.txt"},
        {"/dir/moved.txt", "/other.txt", FR_OK, "/other.txt"},
        {"/other.txt", "/keep.txt", FR_EXIST, "/other.txt"},
        {"/missing", "/x", FR_NO_FILE, nullptr},
        {"/keep.txt", "/nodir/x", FR_NO_PATH, "/keep.txt"},
        {"/dir", "/dir/sub/inner", FR_INVALID_NAME, "/dir/sub"},
        {"/dir", "/dir/inner", FR_INVALID_NAME, "/dir/sub"},
        {"/dir/sub", "/sub2", FR_OK, "/sub2/deep.txt"},
        {"/sub2", "/dir/sub3", FR_OK, "/dir/sub3/deep.txt"},
        {"/dir", "/Renamed Directory", FR_OK, "/Renamed Directory/sub3/deep.txt"},
        {"/", "/x", FR_INVALID_NAME, nullptr},
    };
    ASSERT_EQ(write_file("/a.txt", {'a'}), FR_OK);
    ASSERT_EQ(write_file("/keep.txt", {'k'}), FR_OK);
    ASSERT_EQ(f_mkdir("/dir"), FR_OK);
    ASSERT_EQ(f_mkdir("/dir/sub"), FR_OK);
    // Moves along with its directories: /dir/sub, /sub2, /dir/sub3, and at last under /Renamed
    // Directory.
    ASSERT_EQ(write_file("/dir/sub/deep.txt", {'d'}), FR_OK);
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(f_rename(c.from, c.to), c.result);
        FILINFO info;
        if (c.check) {
            EXPECT_EQ(f_stat(c.check, &info), FR_OK);
        }
        // When only the case changes, the old spelling still finds the file, so that step is left
        // out of the check.
        if (c.result == FR_OK && strcasecmp(c.from, c.to) != 0) {
            EXPECT_EQ(f_stat(c.from, &info), FR_NO_FILE);
        }
    }
    auto names = list_dir("/");
    // Renames may reuse freed entries, so the order in the root is not fixed. Sorting goes by byte
    // value, upper case first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Renamed Directory", "keep.txt", "other.txt"}));
    std::vector<uint8_t> back;
    // Reads the contents too: the moves must have kept the file's clusters and not just its name.
    ASSERT_EQ(read_file("/Renamed Directory/sub3/deep.txt", &back), FR_OK);
    EXPECT_EQ(back, std::vector<uint8_t>{'d'});
}

// The results for taken names, missing parents, the root and directories that are not empty. The
// order matters, as /d can be deleted only after /d/e.
TEST_P(FatFiles, MkdirAndUnlinkResults) {
    EXPECT_EQ(f_mkdir("/d"), FR_OK);
    EXPECT_EQ(f_mkdir("/d"), FR_EXIST);
    // Names are compared without case, so "/D" is the same directory as "/d".
    EXPECT_EQ(f_mkdir("/D"), FR_EXIST);
    EXPECT_EQ(f_mkdir("/d/e"), FR_OK);
    EXPECT_EQ(f_mkdir("/x/y"), FR_NO_PATH);
    EXPECT_EQ(f_mkdir("/"), FR_INVALID_NAME);
    EXPECT_EQ(list_dir("/d"), std::vector<std::string>{"e"}) << "dot entries are not listed";
    EXPECT_EQ(f_unlink("/d"), FR_DENIED);
    EXPECT_EQ(f_unlink("/d/e"), FR_OK);
    EXPECT_EQ(f_unlink("/d/e"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("/d"), FR_OK);
    EXPECT_EQ(f_unlink("/"), FR_INVALID_NAME);
    DIR dir;
    // f_opendir needs the whole path to be a directory, so a missing last part gives FR_NO_PATH,
    // where f_unlink above gives FR_NO_FILE. A plain file gives the same.
    EXPECT_EQ(f_opendir(&dir, "/d"), FR_NO_PATH);
    ASSERT_EQ(write_file("/file", {}), FR_OK);
    EXPECT_EQ(f_opendir(&dir, "/file"), FR_NO_PATH);
    // An empty path means the root of the default drive.
    ASSERT_EQ(f_opendir(&dir, ""), FR_OK);
    EXPECT_EQ(f_closedir(&dir), FR_OK);
}

// Fills the volume to its last byte, compares the count in memory and after a remount, then
// deletes the file and expects each cluster back.
TEST_P(FatFiles, FullVolumeGivesShortWritesAndStaysConsistent) {
    const DWORD bcs = fs_.csize * 512u;
    const DWORD free_before = free_clusters();
    FIL f;
    ASSERT_EQ(f_open(&f, "/fill.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    // Three clusters and 100 bytes, so the writes start and end at shifting places inside the
    // clusters.
    const auto chunk = pattern(bcs * 3 + 100, 1);
    FSIZE_t total = 0;
    for (;;) {
        UINT n = 0;
        // A full volume is no error for f_write: it returns FR_OK and fewer bytes than asked for.
        ASSERT_EQ(f_write(&f, chunk.data(), UINT(chunk.size()), &n), FR_OK);
        total += n;
        // Also ends the loop if the space ran out exactly at the end of the previous chunk, as n
        // is then 0.
        if (n < chunk.size()) break;
    }
    // Every cluster that was free is used to its last byte; the file's entry in the root takes
    // none.
    EXPECT_EQ(total, FSIZE_t(free_before) * bcs);
    EXPECT_EQ(free_clusters(), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    // A new directory needs a cluster for its entries, and there is none.
    EXPECT_EQ(f_mkdir("/nospace"), FR_DENIED);
    remount();
    // The count after mounting again has to agree, so the full state is really on the disk.
    EXPECT_EQ(free_clusters(), 0u);
    FILINFO info;
    ASSERT_EQ(f_stat("/fill.bin", &info), FR_OK);
    EXPECT_EQ(info.fsize, total);
    ASSERT_EQ(f_unlink("/fill.bin"), FR_OK);
    EXPECT_EQ(free_clusters(), free_before);
}

TEST_P(FatFiles, StampsAttributesAndTimes) {
    ASSERT_EQ(write_file("/s.txt", {'s'}), FR_OK);
    // FAT packs a date as years since 1980 times 512, month times 32, and day, so 2000-01-01 is
    // (20 << 9) | (1 << 5) | 1.
    FILINFO info;
    ASSERT_EQ(f_stat("/s.txt", &info), FR_OK);
    // Without a clock the library stamps 2000-01-01 00:00:00.
    EXPECT_EQ(info.fdate, (20 << 9) | (1 << 5) | 1);
    EXPECT_EQ(info.ftime, 0);
    EXPECT_EQ(info.fattrib, AM_ARC);
    FILINFO stamp{};
    // 44 years after 1980, month 7, day 15: 2024-07-15, the text looked for in the mdir output
    // below.
    stamp.fdate = WORD((44 << 9) | (7 << 5) | 15);
    // Seconds are stored in steps of two, so the 10 stands for 20 seconds: 13:45:20.
    stamp.ftime = WORD((13 << 11) | (45 << 5) | 10);
    ASSERT_EQ(f_utime("/s.txt", &stamp), FR_OK);
    // AM_ARC is in the mask but not in the value, so it is cleared. AM_DIR is in both and still
    // must not be set, or the file would turn into a directory.
    ASSERT_EQ(f_chmod("/s.txt", AM_HID | AM_SYS | AM_DIR, AM_HID | AM_SYS | AM_DIR | AM_ARC), FR_OK);
    ASSERT_EQ(f_stat("/s.txt", &info), FR_OK);
    EXPECT_EQ(info.fdate, stamp.fdate);
    EXPECT_EQ(info.ftime, stamp.ftime);
    EXPECT_EQ(info.fattrib, AM_HID | AM_SYS) << "the directory bit cannot be changed";
    EXPECT_EQ(list_dir("/"), std::vector<std::string>{"s.txt"}) << "hidden entries are listed";
    if (!fat_tools_available()) return;
    // mdir reads the image on its own, so the volume is unmounted first.
    f_mount(nullptr, "", 0);
    std::string out;
    ASSERT_EQ(run("mdir -a " + mtools_image(disk_->path()) + " ::/", &out), 0) << out;
    EXPECT_NE(out.find("2024-07-15"), std::string::npos) << out;
    ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
}

// Handles outlive the mount they were opened on. They have to be refused after an unmount, after a
// new mount and when the card is gone.
TEST_P(FatFiles, HandlesOfAnEarlierMountAreRefused) {
    ASSERT_EQ(write_file("/h.txt", {'h'}), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "/h.txt", FA_WRITE), FR_OK);
    DIR d;
    ASSERT_EQ(f_opendir(&d, "/"), FR_OK);
    f_mount(nullptr, "", 0);
    UINT n = 0;
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_INVALID_OBJECT);
    FILINFO info;
    EXPECT_EQ(f_readdir(&d, &info), FR_INVALID_OBJECT);
    // The same fs_ object is mounted again, so the volume's address alone cannot tell an old
    // handle from a new one.
    ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT) << "a new mount has a new identity";

    // A handle that was never opened, with all fields zero, has to be refused like a closed one.
    FIL zeroed{};
    EXPECT_EQ(f_close(&zeroed), FR_INVALID_OBJECT);
    EXPECT_EQ(f_read(&zeroed, &n, 1, &n), FR_INVALID_OBJECT);

    ASSERT_EQ(f_open(&f, "/h.txt", FA_READ), FR_OK);
    disk_->set_ready(false);
    EXPECT_EQ(f_read(&f, &n, 1, &n), FR_INVALID_OBJECT) << "a card gone makes handles invalid";
    // A new open has no handle to judge and reports the missing card itself, while the old handle
    // above gives FR_INVALID_OBJECT.
    EXPECT_EQ(f_open(&f, "/h.txt", FA_READ), FR_NOT_READY);
    // Ready again before TearDown unmounts the volume.
    disk_->set_ready(true);
}

// After a failed write the state of the file is unknown, so the handle has to keep returning the
// error until it is closed.
TEST_P(FatFiles, DiskErrorsAreReportedAndSticky) {
    ASSERT_EQ(write_file("/e.bin", pattern(5000, 2)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "/e.bin", FA_READ | FA_WRITE), FR_OK);
    // Set only after the file was made and opened, so the first write that fails belongs to the
    // f_write below.
    disk_->fail_writes_after(0);
    UINT n = 0;
    // Four times the size of the file, so the data cannot just wait in the handle's buffer: the
    // write has to reach the disk and meet the error.
    const auto big = pattern(20000, 4);
    EXPECT_EQ(f_write(&f, big.data(), UINT(big.size()), &n), FR_DISK_ERR);
    EXPECT_EQ(f_lseek(&f, 0), FR_DISK_ERR) << "the handle keeps its error";
    // Lifted before the close, so the error that f_close returns is the one the handle kept and
    // not a new one.
    disk_->fail_writes_after(-1);
    EXPECT_EQ(f_close(&f), FR_DISK_ERR);
}

} // namespace
