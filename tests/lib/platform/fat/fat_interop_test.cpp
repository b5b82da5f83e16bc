// Volumes made by mkfs.fat and filled by mtools, read back and changed by the library.
#include "test_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace fat_test;

namespace {

// `kib` is the image size in 1024-byte units, as mkfs.fat -C expects. The FAT32 row uses
// one-sector clusters, so 70000 KiB yields well over the 65525 clusters that type needs.
struct HostVolume {
    const char* name;
    const char* mkfs_args;
    uint32_t kib;
};

class HostMadeVolume : public testing::TestWithParam<HostVolume> {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests can rely on
    // a formatted image. No TestDisk exists yet; each test links one when it is ready.
    void SetUp() override {
        if (!fat_tools_available()) GTEST_SKIP() << "dosfstools/mtools not installed";
        image_ = tmp_.file("host.img");
        std::string out;
        ASSERT_EQ(run(std::string("mkfs.fat -C ") + GetParam().mkfs_args + " '" + image_ + "' " +
                      std::to_string(GetParam().kib), &out), 0) << out;
    }

    // ASSERT_EQ returns from the enclosing function, which therefore has to be void. It leaves
    // only this helper: the calling test is marked as failed but continues.
    void host(const std::string& command) {
        std::string out;
        ASSERT_EQ(run(command, &out), 0) << command << "\n" << out;
    }

    std::string host_file(const std::string& name, const std::vector<uint8_t>& data) {
        const std::string path = tmp_.file(name);
        // The stream is a temporary that closes at the end of this statement, so the data has
        // reached the file before mcopy is given its path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path;
    }

    TempDir tmp_;
    std::string image_;
};

INSTANTIATE_TEST_SUITE_P(Types, HostMadeVolume,
    testing::Values(HostVolume{"fat12", "-F 12", 4096}, HostVolume{"fat16", "-F 16 -s 4", 32768},
                    HostVolume{"fat32", "-F 32 -s 1", 70000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(HostMadeVolume, FilesWrittenByMtoolsReadBack) {
    const auto big = pattern(300000, 11);
    const auto small = pattern(700, 12);
    const std::string img = mtools_image(image_);
    host("mmd " + img + " '::/Photos' '::/Photos/Summer Trip' ::/UPPER");
    host("mcopy " + img + " '" + host_file("big.bin", big) + "' '::/Photos/Summer Trip/Beach at sunset.raw'");
    host("mcopy " + img + " '" + host_file("s.bin", small) + "' '::/UPPER/SHORT.TXT'");
    host("mcopy " + img + " '" + host_file("u.bin", small) + "' '::/\xC3\xA9t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich.txt'");
    host("mcopy " + img + " '" + host_file("m.bin", small) + "' ::/MixedCase.Txt");

    // The disk is linked only after mtools has finished, so the library mounts the final state of
    // the image.
    TestDisk disk(image_);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    auto root = list_dir("/");
    // Directory order is not part of the check. The sort is by byte value, which puts the name
    // starting with 0xC3 after the ASCII ones.
    std::sort(root.begin(), root.end());
    EXPECT_EQ(root, (std::vector<std::string>{"MixedCase.Txt", "Photos", "UPPER", "\xC3\xA9t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich.txt"}));
    // Lookup ignores case, while the listing must return the name as mtools stored it.
    EXPECT_EQ(list_dir("/photos/summer trip"), std::vector<std::string>{"Beach at sunset.raw"});
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("/Photos/Summer Trip/Beach at sunset.raw", &back), FR_OK);
    EXPECT_TRUE(back == big);
    ASSERT_EQ(read_file("/upper/short.txt", &back), FR_OK);
    EXPECT_TRUE(back == small);
    // The path swaps the case of the accented letters too: \xC3\xA9 was written and \xC3\x89 is
    // asked for.
    ASSERT_EQ(read_file("/\xC3\x89T\xC3\x89 \xC3\x80 z\xC3\x9CRICH.TXT", &back), FR_OK) << "accented letters fold case";
    EXPECT_TRUE(back == small);

    // Change it from our side, then let the host tools check the result.
    ASSERT_EQ(f_unlink("/Photos/Summer Trip/Beach at sunset.raw"), FR_OK);
    ASSERT_EQ(f_rename("/UPPER/SHORT.TXT", "/Photos/Summer Trip/moved here.txt"), FR_OK);
    ASSERT_EQ(write_file("/Photos/new file.bin", big), FR_OK);
    // Unmount first, so that the host tools read the image with the library no longer using it.
    f_mount(nullptr, "", 0);
    std::string out;
    ASSERT_EQ(run("mtype " + img + " '::/Photos/Summer Trip/moved here.txt'", &out), 0) << out;
    // run() mixes stderr into the output, so a warning from mtype would break this comparison as
    // well as wrong data would.
    EXPECT_EQ(out, std::string(small.begin(), small.end()));
    std::string report;
    EXPECT_TRUE(fsck_clean(image_, 0, &report)) << report;
}

TEST_P(HostMadeVolume, FreeSpaceMatchesMinfoAfterWrites) {
    TestDisk disk(image_);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    ASSERT_EQ(write_file("/a.bin", pattern(123456, 5)), FR_OK);
    DWORD free_clusters = 0;
    FATFS* v = nullptr;
    ASSERT_EQ(f_getfree("", &free_clusters, &v), FR_OK);
    f_mount(nullptr, "", 0);
    std::string out;
    ASSERT_EQ(run("mdir " + mtools_image(image_) + " ::/", &out), 0) << out;
    // Clusters times sectors per cluster times 512 gives bytes, the unit mdir prints. The first
    // factor is widened so the product is computed in 64 bits.
    const uint64_t free_bytes = uint64_t(free_clusters) * fs.csize * 512;
    // mdir ends with a line like "  3 456 789 bytes free" (digits grouped by spaces).
    const size_t end = out.find("bytes free");
    ASSERT_NE(end, std::string::npos) << out;
    // Only the last line may be scanned, or digits from file sizes and dates above it would be
    // mixed in. Keeping just the digits turns "  3 456 789 " into "3456789".
    const size_t start = out.rfind('\n', end);
    std::string digits;
    for (size_t i = start == std::string::npos ? 0 : start; i < end; i++) {
        if (out[i] >= '0' && out[i] <= '9') digits += out[i];
    }
    EXPECT_EQ(digits, std::to_string(free_bytes)) << out;
}

} // namespace
