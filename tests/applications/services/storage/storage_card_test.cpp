// The card's life cycle through the board's slot: first mount, format, removal, faults and the wipe
// of "/int" that a factory reset requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <strings.h>

#include "storage_test_env.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"

namespace {

// Bounds the wait: 400 rounds of 2000 ticks move time on by 800 000 ticks, about four times what
// ten attempts need, so a condition that stays false fails the test instead of hanging it.
constexpr int kWarpRounds = 400;
// Ten attempts at a silent card wait some 200 000 ticks in all; a slow host (sanitizers) gets
// through fewer rounds in the same real time, so each round moves time well on.
constexpr uint32_t kWarpTicksPerRound = 2000;

// Advances time in steps until `done` holds (bounded); for the card's retry pauses.
bool warp_until(const std::function<bool()>& done) {
    for(int round = 0; round < kWarpRounds; round++) {
        // Asked before time moves, so a condition that already holds costs no warp.
        if(done()) return true;
        fw_test_warp(kWarpTicksPerRound);
        // This short sleep lets other threads run on the time just moved on, before `done` is
        // asked again.
        zarn_delay_ms(20);
    }
    // Without this last check, whatever the final round brought about would be reported as a
    // failure.
    return done();
}

TEST(StorageCard, FreshCardHasNoFileSystemUntilFormatted) {
    fw_test_run([] {
        // The capture has to exist before the service starts, or the lines of the first mount
        // would be missed by the counts below.
        LogCapture log;
        Storage* storage = storage_test_start();
        StorageEvents events(storage);
        EXPECT_EQ(storage_sd_status(storage), FSE_INTERNAL);
        SDInfo info;
        // Status and info answer differently for the same blank card: status reports a general
        // internal error, info says that there is no file system.
        EXPECT_EQ(storage_sd_info(storage, &info), FSE_NOT_EXIST);
        // The event marks the end of the mount attempt, so the exact counts that follow are not
        // taken halfway through it.
        EXPECT_TRUE(events.wait_for(StorageEventTypeCardMountError));
        EXPECT_EQ(log.count("sd init error: no filesystem"), 1u);
        EXPECT_EQ(log.count("init cycle"), 0u) << "no file system is an answer, not a failed attempt";
        EXPECT_EQ(log.count("SD card mount error"), 1u);

        ASSERT_EQ(storage_sd_format(storage), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
        ASSERT_EQ(storage_sd_info(storage, &info), FSE_OK);
        // Compared without regard to case, since a FAT label may come back in capitals; the
        // shell's info command prints it as "KORVEX SD".
        EXPECT_EQ(strcasecmp(info.label, "Korvex SD"), 0) << info.label;
        EXPECT_EQ(info.fs_type, FST_FAT16);
        EXPECT_STREQ(sd_api_get_fs_type_text(info.fs_type), "FAT16");
        // Both sizes are whole multiples of 512 KiB, so the figures are rounded and are otherwise
        // only checked against bounds.
        EXPECT_EQ(info.kb_total % 512, 0u);
        EXPECT_EQ(info.kb_free % 512, 0u);
        EXPECT_GT(info.kb_total, 200u * 1024);
        EXPECT_LE(info.kb_free, info.kb_total);
        EXPECT_EQ(info.sector_size, 512);
        EXPECT_EQ(info.manufacturer_id, 0x4B);
        // The text fields are taken by explicit length, two and five characters, so the check does
        // not depend on a terminator.
        EXPECT_EQ(std::string(info.oem_id, 2), "KV");
        EXPECT_EQ(std::string(info.product_name, 5), "KRVSD");
        EXPECT_EQ(info.manufacturing_year, 2024);
        EXPECT_EQ(info.manufacturing_month, 6);
        // Formatting leaves the card mounted: this write works with no mount call or reinsertion
        // in between.
        EXPECT_TRUE(storage_test_write_file(storage, "/ext/after_format", "ok"));
        storage_test_close();
    });
}

TEST(StorageCard, RemovalAndInsertion) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        ASSERT_TRUE(storage_test_write_file(storage, "/int/x", "survives"));
        // Subscribed and capturing only after the card is up, so the first mount does not add to
        // the counts of one below.
        StorageEvents events(storage);
        LogCapture log;

        ASSERT_EQ(storage_test_board("card remove"), "ok");
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardUnmount));
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
        // "/int" fails together with "/ext" because it is kept on the card, in the directory
        // "/ext/.int".
        EXPECT_EQ(storage_common_stat(storage, "/int/x", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/.int/x", nullptr), FSE_NOT_READY);
        EXPECT_EQ(log.count("card removed"), 1u);
        EXPECT_EQ(log.count("SD card unmount"), 1u);

        ASSERT_EQ(storage_test_board("card insert"), "ok");
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardMount));
        // Written as "/int/x" and read as "/ext/.int/x": both paths lead to the same file, which
        // outlasts the removal.
        EXPECT_EQ(storage_test_read_file(storage, "/ext/.int/x"), "survives");
        EXPECT_EQ(log.count("card detected"), 1u);
        EXPECT_EQ(log.count("card mounted"), 1u);
        storage_test_close();
    });
}

TEST(StorageCard, RemovalDuringUseFailsUntilRemounted) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        StorageEvents events(storage);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/interrupted", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        const std::string block(8192, 'w');
        ASSERT_EQ(storage_file_write(file, block.data(), block.size()), block.size());

        ASSERT_EQ(storage_test_board("card remove"), "ok");
        // There is no wait between the removal and this write. Whether or not the service has
        // noticed yet, the write must come up short and leave an error on the handle.
        EXPECT_LT(storage_file_write(file, block.data(), block.size()), block.size());
        EXPECT_NE(storage_file_get_error(file), FSE_OK);
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardUnmount));
        // Closing reports failure because the card is gone, yet it still gives up the record, so
        // the handle can be used again below.
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_FALSE(storage_file_is_open(file));

        ASSERT_EQ(storage_test_board("card insert"), "ok");
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardMount));
        // Shows that the path is not left marked as open by the interrupted use. What the file
        // holds is not checked, since its data was never synced.
        EXPECT_TRUE(storage_file_open(file, "/ext/interrupted", FSAM_WRITE, FSOM_OPEN_APPEND));
        storage_file_free(file);
        storage_test_close();
    });
}

TEST(StorageCard, WipeOfIntHappensOnTheNextMount) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        // Files and directories are nested two levels deep so that the wipe has to recurse;
        // "/ext/keep" lies outside "/int" and must come through.
        ASSERT_TRUE(storage_test_write_file(storage, "/int/.bt.keys", "secret"));
        ASSERT_EQ(storage_common_mkdir(storage, "/int/deep"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage, "/int/deep/er"), FSE_OK);
        ASSERT_TRUE(storage_test_write_file(storage, "/int/deep/er/f", "x"));
        ASSERT_TRUE(storage_test_write_file(storage, "/int/deep/g", "y"));
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/keep", "kept"));
        StorageEvents events(storage);
        LogCapture log;

        // Setting the flag does nothing to the card that is mounted now; the wipe waits for the
        // next mount, which the removal and insertion below bring about.
        zarn_hal_rtc_set_flag(ZarnHalRtcFlagStorageFormatInternal);
        ASSERT_EQ(storage_test_board("card remove"), "ok");
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardUnmount));
        EXPECT_TRUE(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagStorageFormatInternal)) << "kept while no card is mounted";

        ASSERT_EQ(storage_test_board("card insert"), "ok");
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardMount));
        EXPECT_EQ(log.count("deleting internal storage directory"), 1u);
        // The directory itself is gone, not merely emptied.
        EXPECT_EQ(storage_common_stat(storage, "/ext/.int", nullptr), FSE_NOT_EXIST);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/keep"), "kept");
        // The mount that did the wipe also clears the request; if the flag stayed set, a later
        // mount would wipe "/int" again.
        EXPECT_FALSE(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagStorageFormatInternal));
        storage_test_close();
    });
}

TEST(StorageCard, SilentCardFailsAfterTenAttempts) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        StorageEvents events(storage);
        ASSERT_EQ(storage_test_board("card remove"), "ok");
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardUnmount));

        LogCapture log;
        // The fault has to be in place before the card goes in, or the first attempt would get an
        // answer and succeed.
        ASSERT_EQ(storage_test_board("card fault noanswer"), "ok");
        ASSERT_EQ(storage_test_board("card insert"), "ok");
        // The pauses between attempts are far too long to sit through, so time is warped until the
        // final error line appears.
        ASSERT_TRUE(warp_until([&] { return log.count("sd init error: internal") == 1; }));
        EXPECT_EQ(log.count("init cycle"), 10u);
        // The comma after the number matters: without it, a line for cycle 10 would match as well.
        EXPECT_EQ(log.count("init cycle 1, error: internal"), 1u);
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardMountError));
        EXPECT_EQ(storage_sd_status(storage), FSE_INTERNAL);
        EXPECT_EQ(storage_sd_mount(storage), FSE_NOT_READY) << "only a card that is not ready is mounted";

        // Clearing the fault is not enough, as a mount command was just refused in this state.
        // Taking the card out and putting it back starts a fresh round of attempts.
        ASSERT_EQ(storage_test_board("card fault answer"), "ok");
        ASSERT_EQ(storage_test_board("card remove"), "ok");
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardUnmount));
        ASSERT_EQ(storage_test_board("card insert"), "ok");
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardMount));
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
        storage_test_close();
    });
}

} // namespace
