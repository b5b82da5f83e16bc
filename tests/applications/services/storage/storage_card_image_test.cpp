// Cards of other sizes in the board's slot: a full card and a large one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "storage_test_env.h"
#include "targets/sim/board_i.h"
#include "targets/zarn_hal/chip_port.h"
#include "tests/support/fw_test.h"

namespace {

// Replaces the card in the slot with a blank one of `bytes` and formats it.
void insert_blank_card(Storage* storage, const std::string& image, uint64_t bytes) {
    // Subscribes before the card is removed, so the unmount event cannot slip by before anyone
    // listens.
    StorageEvents events(storage);
    ASSERT_EQ(storage_test_board("card remove"), "ok");
    ASSERT_TRUE(events.wait_for(StorageEventTypeCardUnmount));
    {
        chip::HostScope host;
        ASSERT_TRUE(sim::SdCard::create_image(image, bytes));
        ASSERT_TRUE(sim::board().sd_card->attach(image));
    }
    ASSERT_EQ(storage_test_board("card insert"), "ok");
    // The mount attempt on the blank card has to fail first; waiting for that keeps the format
    // from overlapping with it.
    ASSERT_TRUE(events.wait_for(StorageEventTypeCardMountError)) << "a blank card has no file system";
    ASSERT_EQ(storage_sd_format(storage), FSE_OK);
}

// Writes `size` bytes in blocks (the firmware heap cannot hold a card's worth); true only when all
// were written and the file closed.
bool write_filler(Storage* storage, const char* path, size_t size) {
    File* file = storage_file_alloc(storage);
    const std::string block(4096, 'b');
    bool result = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    for(size_t done = 0; result && done < size; done += block.size()) {
        // The last block may be shorter: a size of 10000 is written as 4096, 4096 and 1808.
        const size_t part = std::min(block.size(), size - done);
        result = storage_file_write(file, block.data(), part) == part;
    }
    // The close stands first in the expression, so the file is closed even when a write has
    // failed.
    result = storage_file_close(file) && result;
    storage_file_free(file);
    return result;
}

// The process id keeps test processes running side by side from sharing an image.
std::string image_path(const char* name) {
    return "/tmp/korvex-storage-" + std::to_string(getpid()) + "-" + name;
}

TEST(StorageCardImage, FullCardFailsTheWrite) {
    const std::string image = image_path("small.img");
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        insert_blank_card(storage, image, 4 * 1024 * 1024);
        uint64_t free_space = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_space), FSE_OK);

        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/fill", FSAM_WRITE, FSOM_CREATE_NEW));
        const std::string block(64 * 1024, 'f');
        size_t total = 0;
        size_t written = 0;
        // A short write means the card is full, and its bytes still count towards the total. The 8
        // MiB limit, twice the card's size, ends the loop if a short write never comes.
        do {
            written = storage_file_write(file, block.data(), block.size());
            total += written;
        } while(written == block.size() && total < 8 * 1024 * 1024);
        EXPECT_LT(written, block.size());
        EXPECT_EQ(total, free_space);
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        EXPECT_STREQ(storage_file_get_error_desc(file), "access denied");
        storage_file_free(file);

        ASSERT_EQ(storage_common_remove(storage, "/ext/fill"), FSE_OK);
        // With F bytes free, this file leaves about F/2 - 4096. A copy needs F/2 + 4096 and the
        // next filler F/2, so neither fits.
        ASSERT_TRUE(write_filler(storage, "/ext/big", free_space / 2 + 4096));
        EXPECT_EQ(storage_common_copy(storage, "/ext/big", "/ext/big copy"), FSE_DENIED);
        EXPECT_FALSE(write_filler(storage, "/ext/another", free_space / 2));
        storage_test_close();
    });
    // Stands outside the lambda, so the image is also deleted when an assertion leaves the test
    // body early.
    unlink(image.c_str());
}

TEST(StorageCardImage, LargeCardSizesDoNotOverflow) {
    const std::string image = image_path("large.img");
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        // The ULL suffix makes the product 64-bit; 64 GiB is 68719476736 bytes, far beyond 32
        // bits.
        insert_blank_card(storage, image, 64ULL * 1024 * 1024 * 1024);
        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_FAT32);
        EXPECT_EQ(info.kb_total % 512, 0u);
        EXPECT_EQ(info.kb_free % 512, 0u);
        // In KB the card is 67108864, which fits 32 bits, but a byte count kept in 32 bits on the
        // way would wrap and fall below this bound. The margin of 1 GiB leaves room for the file
        // system's own structures.
        EXPECT_GT(info.kb_total, 63u * 1024 * 1024);
        EXPECT_LE(info.kb_total, 64u * 1024 * 1024);
        EXPECT_LE(info.kb_free, info.kb_total);
        uint64_t total = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", &total, nullptr), FSE_OK);
        EXPECT_GT(total, 63ULL * 1024 * 1024 * 1024);
        EXPECT_TRUE(storage_test_write_file(storage, "/ext/on large card", "ok"));
        storage_test_close();
    });
    unlink(image.c_str());
}

} // namespace
