// Pet service thread: requests, timers, the file across a restart and a card change.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>

#include "tamby_test_env.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"
#include "zarn/core/log.h"

namespace {

// Runs the pet service on its own thread and checks its answers, its timers and the file it keeps.
// A test usually writes a state file first, because a TambyService loads it when it starts, then
// sends deeds and uses warp to make a timer come due. Results are read through tamby_stats or from
// the file. Timed saves and reloads happen on the service's thread, so tests wait for a log line
// or poll before they check them.
constexpr uint32_t kFlushMs = 30000;
// 48 hours make 172,800,000 ms, which fits in 32 bits.
constexpr uint32_t kNeglectMs = 48U * 3600 * 1000;

// A failed ASSERT leaves only this helper: the test is marked as failed but goes on.
void write_state(Storage* storage, const TambyStoreData& data) {
    ASSERT_TRUE(storage_test_write_file(storage, TAMBY_STATE_PATH, tamby_test_file(data)));
}

TambyStoreData read_state(Storage* storage) {
    return tamby_test_parse(storage_test_read_file(storage, TAMBY_STATE_PATH));
}

// Everything else stays zero, so the daily counters start with their full allowance.
TambyStoreData with_icounter(uint32_t icounter, int32_t butthurt = 0) {
    TambyStoreData data{};
    data.icounter = icounter;
    data.butthurt = butthurt;
    return data;
}

// The date is the same in each call, so going from 4:58 to 5:00 changes only the time of day.
void set_clock(uint8_t hour, uint8_t minute) {
    const DateTime now = {hour, minute, 0, 15, 6, 2026, 1};
    zarn_hal_rtc_set_datetime(&now);
}

TEST(TambyServiceTest, DeedsAreSavedAfterTheFlushAndSurviveARestart) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        write_state(storage, with_icounter(40, 3));
        LogCapture log;
        TambyStats before{};
        {
            // The inner scope ends this service before `restarted` below loads the same file.
            TambyService service;
            // Atomic because the callback may run on another thread; it is reached through the
            // context, as the lambda captures nothing.
            std::atomic<int> updates{0};
            auto on_update = [](const void* message, void* context) {
                EXPECT_EQ(*static_cast<const TambyPubsubEvent*>(message), TambyPubsubEventUpdate);
                static_cast<std::atomic<int>*>(context)->fetch_add(1);
            };
            ZarnPubSubSubscription* subscription =
                zarn_pubsub_subscribe(tamby_get_pubsub(service.get()), on_update, &updates);
            service.deed(TambyDeedPluginStart);
            service.deed(TambyDeedNfcSave);
            before = tamby_stats(service.get());
            EXPECT_EQ(updates, 2);
            // Must come before the scope ends, since the callback writes to `updates`.
            zarn_pubsub_unsubscribe(tamby_get_pubsub(service.get()), subscription);
            // The plugin start adds 2 and the NFC save 3, so 40 becomes 45, and the mood goes from
            // 3 to 2.
            EXPECT_EQ(before.icounter, 45U);
            EXPECT_EQ(before.butthurt, 2U);
            // The file still holds the old count: deeds change only the state in memory until the
            // flush.
            EXPECT_EQ(read_state(storage).icounter, 40U);

            tamby_flush(service.get());
            service.warp(kFlushMs);
            // The log line shows that the service thread has finished writing, so the file can be
            // read.
            ASSERT_TRUE(tamby_test_wait_log(log, "State saved"));
            EXPECT_EQ(log.count("Flush stats"), 1U);
            const TambyStoreData saved = read_state(storage);
            EXPECT_EQ(saved.icounter, 45U);
            EXPECT_EQ(saved.icounter_daily_limit[TambyAppPlugin], 2);
            EXPECT_EQ(saved.icounter_daily_limit[TambyAppNfc], 3);
            EXPECT_EQ(saved.butthurt_daily_limit, 5);
            EXPECT_EQ(saved.butthurt, 2);
        }
        TambyService restarted;
        const TambyStats after = tamby_stats(restarted.get());
        EXPECT_EQ(after.icounter, before.icounter);
        EXPECT_EQ(after.butthurt, before.butthurt);
        // An equal timestamp shows that loading the file does not count as a new deed.
        EXPECT_EQ(after.timestamp, before.timestamp);
        storage_test_close();
    });
}

TEST(TambyServiceTest, HappyModeHidesTheMoodAndIsSavedAtOnce) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        write_state(storage, with_icounter(10, 7));
        TambyService service;
        TambySettings settings{true};
        tamby_set_settings(service.get(), &settings);
        // Read without any warp, so the change of settings must be in the file when the call
        // returns.
        EXPECT_EQ(read_state(storage).flags, TAMBY_FLAG_HAPPY_MODE);
        // Flipped so that the next check passes only if the getter really fills the value in.
        settings.happy_mode = false;
        tamby_get_settings(service.get(), &settings);
        EXPECT_TRUE(settings.happy_mode);

        service.deed(TambyDeedTestLeft);
        EXPECT_EQ(tamby_stats(service.get()).butthurt, 0U);
        // Looks into the service's state directly, because the stats report 0 in happy mode while
        // the real mood moves from 7 to 8.
        EXPECT_EQ(service.get()->state->data.butthurt, 8);

        settings.happy_mode = false;
        tamby_set_settings(service.get(), &settings);
        EXPECT_EQ(tamby_stats(service.get()).butthurt, 8U);
        const TambyStoreData saved = read_state(storage);
        EXPECT_EQ(saved.flags, 0U);
        // The first save came before the deed, so this one must have written the whole state and
        // not just the flag.
        EXPECT_EQ(saved.butthurt, 8);
        storage_test_close();
    });
}

TEST(TambyServiceTest, LevelUpOnlyWhenPending) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        write_state(storage, with_icounter(299));
        LogCapture log;
        TambyService service;
        // This deed is worth 2 in the first test, but here the count stops at 300 with a level-up
        // pending and does not reach 301.
        service.deed(TambyDeedPluginStart);
        TambyStats stats = tamby_stats(service.get());
        EXPECT_EQ(stats.icounter, 300U);
        EXPECT_EQ(stats.level, 1);
        EXPECT_TRUE(stats.level_up_is_pending);

        tamby_upgrade_level(service.get());
        stats = tamby_stats(service.get());
        // Accepting the level-up adds the one point that carries the count past the threshold.
        EXPECT_EQ(stats.icounter, 301U);
        EXPECT_EQ(stats.level, 2);
        EXPECT_FALSE(stats.level_up_is_pending);

        // A second acknowledgement (the pet changed under the caller) is refused, not fatal.
        tamby_upgrade_level(service.get());
        EXPECT_EQ(tamby_stats(service.get()).icounter, 301U);
        EXPECT_EQ(log.count("No level-up pending at 301"), 1U);

        service.warp(kFlushMs);
        ASSERT_TRUE(tamby_test_wait_log(log, "State saved"));
        EXPECT_EQ(read_state(storage).icounter, 301U);
        storage_test_close();
    });
}

TEST(TambyServiceTest, NeglectUpsetsThePetEveryTwoDaysWithoutDeeds) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        write_state(storage, with_icounter(10, 13));
        TambyService service;
        // Polls the file because the service thread writes it some time after the warp.
        auto stored_mood_is = [&](int32_t butthurt) {
            return tamby_test_wait([&] { return read_state(storage).butthurt == butthurt; });
        };
        // Stops one second short of the 48 hours, so the mood is still 13 when the deed arrives.
        service.warp(kNeglectMs - 1000);
        service.deed(TambyDeedNfcRead); // relieves one step and starts the 48 hours again
        // If the deed had not started the period again, these 30 seconds would pass the old
        // deadline and bring the mood back to 13.
        service.warp(kFlushMs);
        EXPECT_TRUE(stored_mood_is(12));
        // Together with the 30 seconds already passed this makes exactly 48 hours since the deed.
        service.warp(kNeglectMs - kFlushMs);
        EXPECT_TRUE(stored_mood_is(13));
        // A second full period follows without a deed, which shows that the timer repeats.
        service.warp(kNeglectMs);
        EXPECT_TRUE(stored_mood_is(14));
        storage_test_close();
    });
}

TEST(TambyServiceTest, DailyLimitsClearAtFive) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        TambyStoreData data = with_icounter(10);
        // Already at the limit of 20, so the first NFC save below adds nothing and the count stays
        // at 10.
        data.icounter_daily_limit[TambyAppNfc] = 20;
        data.butthurt_daily_limit = 20;
        write_state(storage, data);
        // Set before the service starts, because it works out the time to the next clearing as it
        // starts.
        set_clock(4, 58);
        LogCapture log;
        zarn_log_set_level(ZarnLogLevelDebug);
        TambyService service;
        ASSERT_TRUE(tamby_test_wait_log(log, "Daily limits reset in"));
        // From 4:58 to 5:00 is 120000 ms; the pattern accepts 110000 to 129000, which leaves room
        // for seconds that pass during the start.
        EXPECT_TRUE(std::regex_search(log.text(), std::regex("Daily limits reset in 1[12][0-9]000 ms")))
            << log.text();
        service.deed(TambyDeedNfcSave);
        EXPECT_EQ(tamby_stats(service.get()).icounter, 10U);

        service.warp(120000);
        ASSERT_TRUE(tamby_test_wait_log(log, "Clear limits"));
        // Moves the clock to the hour that the warp stood for.
        set_clock(5, 0);
        EXPECT_TRUE(tamby_test_wait([&] { return read_state(storage).icounter_daily_limit[TambyAppNfc] == 0; }));
        service.deed(TambyDeedNfcSave);
        // With the counter cleared, the same deed counts again: 10 plus 3.
        EXPECT_EQ(tamby_stats(service.get()).icounter, 13U);

        // The next clearing is a day away, not one shortened period later.
        service.warp(3U * 3600 * 1000);
        EXPECT_EQ(tamby_stats(service.get()).icounter, 13U);
        EXPECT_EQ(log.count("Clear limits"), 1U);
        // The level applies to the whole process, so it is put back for later tests.
        zarn_log_set_level(ZarnLogLevelInfo);
        storage_test_close();
    });
}

TEST(TambyServiceTest, CardChangeLoadsTheNewCardsPetWithoutOverwritingIt) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        write_state(storage, with_icounter(10));
        LogCapture log;
        zarn_log_set_level(ZarnLogLevelDebug);
        TambyService service;
        // Subscribes before the unmount so that its event cannot be missed.
        StorageEvents events(storage);
        ASSERT_EQ(storage_sd_unmount(storage), FSE_OK);
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardUnmount));
        service.deed(TambyDeedNfcSave);
        // Deeds still count in memory without a card: 10 plus 3.
        EXPECT_EQ(tamby_stats(service.get()).icounter, 13U);
        service.warp(kFlushMs);
        // The state in memory belongs to the card that left: it is not written anywhere.
        ASSERT_TRUE(tamby_test_wait_log(log, "Card changed, state not saved"));
        // Tells a save that was skipped on purpose from one that was tried and failed.
        EXPECT_EQ(log.count("Failed to save state"), 0U);

        ASSERT_EQ(storage_sd_mount(storage), FSE_OK);
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardMount));
        // The count falls from 13 back to 10 once the service thread has loaded the file again, so
        // this has to poll.
        EXPECT_TRUE(tamby_test_wait([&] { return tamby_stats(service.get()).icounter == 10U; }));
        // The 13 from memory did not reach the card when it came back.
        EXPECT_EQ(read_state(storage).icounter, 10U);
        zarn_log_set_level(ZarnLogLevelInfo);
        storage_test_close();
    });
}

} // namespace
