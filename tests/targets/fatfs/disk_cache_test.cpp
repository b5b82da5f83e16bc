// The FAT glue's disk functions keep the sector cache in front of the card: a single-sector read is
// served from it once read, a write through them drops the sector it overwrites, a mount (disk
// initialisation) empties it, and multi-sector transfers always reach the card.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/platform/fat/fat_diskio.h"
#include "storage_test_env.h"
#include "targets/sim/board_i.h"
#include "targets/zarn_hal/chip_port.h"
#include "tests/support/fw_test.h"

namespace {

using Sector = std::vector<uint8_t>;

// Far beyond the file system's own structures on the board's card, so nothing else caches them.
constexpr LBA_t kSector = 40000;

uint64_t card_blocks_read() {
    chip::HostScope host;
    return sim::board().sd_card->blocks_read();
}

Sector pattern(uint8_t seed) {
    Sector data(512);
    for(size_t i = 0; i < data.size(); i++) data[i] = uint8_t(seed + i * 13);
    return data;
}

Sector read_sectors(LBA_t sector, UINT count) {
    Sector data(512 * count);
    EXPECT_EQ(disk_read(0, data.data(), sector, count), RES_OK);
    return data;
}

TEST(FatDiskCache, ReadsWritesAndMountKeepItTrue) {
    fw_test_run([] {
        storage_test_open();
        ASSERT_EQ(disk_write(0, pattern(1).data(), kSector, 1), RES_OK);

        // (what happens, sector data expected, blocks the card must have sent)
        struct Step {
            const char* what;
            void (*action)();
            uint8_t expected_seed;
            uint64_t card_blocks;
        };
        const Step steps[] = {
            {"first read goes to the card", [] {}, 1, 1},
            {"second read comes from the cache", [] {}, 1, 0},
            {"a write drops the sector", [] { ASSERT_EQ(disk_write(0, pattern(2).data(), kSector, 1), RES_OK); }, 2, 1},
            {"read again after the write is cached", [] {}, 2, 0},
            {"a mount empties the cache", [] { disk_initialize(0); }, 2, 1},
        };
        for(const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.action();
            const uint64_t before = card_blocks_read();
            EXPECT_EQ(read_sectors(kSector, 1), pattern(step.expected_seed));
            EXPECT_EQ(card_blocks_read() - before, step.card_blocks);
        }

        // Multi-sector reads are not cached and see every sector as the card holds it.
        ASSERT_EQ(disk_write(0, pattern(3).data(), kSector + 1, 1), RES_OK);
        const uint64_t before = card_blocks_read();
        const Sector both = read_sectors(kSector, 2);
        EXPECT_EQ(card_blocks_read() - before, 2u);
        EXPECT_EQ(Sector(both.begin(), both.begin() + 512), pattern(2));
        EXPECT_EQ(Sector(both.begin() + 512, both.end()), pattern(3));
        storage_test_close();
    });
}

} // namespace
