// Pet state file: what loads, what resets the pet, and what a save writes.
#include <gtest/gtest.h>

#include <cstring>

#include "tamby_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Checks the pet's state file by calling tamby_state_load and tamby_state_save directly, without
// the service thread. Each test starts from this valid sample, changes the fields it is about and
// turns the result into file bytes with tamby_test_file. Results are compared byte by byte, in
// memory or as a whole file, so filler bytes count too.
TambyStoreData sample() {
    TambyStoreData data{};
    data.icounter_daily_limit[TambyAppNfc] = 6;
    data.butthurt_daily_limit = 9;
    data.flags = TAMBY_FLAG_HAPPY_MODE;
    data.icounter = 1234;
    data.butthurt = 7;
    data.timestamp = 1790000000;
    return data;
}

// Built with the same helper as the good file, so only the mood differs from it.
std::string with_butthurt(int32_t butthurt) {
    TambyStoreData data = sample();
    data.butthurt = butthurt;
    return tamby_test_file(data);
}

TEST(TambyFileTest, BadFilesResetThePetAndAreRewritten) {
    const std::string good = tamby_test_file(sample());
    std::string bad_checksum = good;
    bad_checksum[20] ^= 0x01;
    const struct {
        const char* name;
        std::string file; // empty: no file
    } cases[] = {
        {"missing", ""},
        {"wrong magic", tamby_test_file(sample(), 0x17)},
        {"wrong version", tamby_test_file(sample(), TAMBY_STATE_MAGIC, 2)},
        {"short payload", good.substr(0, good.size() - 1)},
        {"header only", good.substr(0, 8)},
        {"checksum", bad_checksum},
        {"mood above 14", with_butthurt(15)},
        {"negative mood", with_butthurt(-1)},
    };
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        for(const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(storage_simply_remove(storage, TAMBY_STATE_PATH));
            if(!c.file.empty()) { ASSERT_TRUE(storage_test_write_file(storage, TAMBY_STATE_PATH, c.file)); }
            LogCapture log;
            TambyState* state = tamby_state_alloc();
            state->data.icounter = 55;
            tamby_state_load(state);
            const TambyStoreData zero{};
            EXPECT_EQ(memcmp(&state->data, &zero, sizeof(zero)), 0);
            EXPECT_FALSE(state->dirty);
            EXPECT_EQ(log.count("Reset Tamby state"), 1U);
            EXPECT_EQ(storage_test_read_file(storage, TAMBY_STATE_PATH), tamby_test_file(zero));
            tamby_state_free(state);
        }
        storage_test_close();
    });
}

TEST(TambyFileTest, GoodFileLoadsWithTheDaysCountersCapped) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        TambyStoreData stored = sample();
        stored.icounter_daily_limit[TambyAppIr] = 200;
        stored.butthurt_daily_limit = 90;
        ASSERT_TRUE(storage_test_write_file(storage, TAMBY_STATE_PATH, tamby_test_file(stored)));
        LogCapture log;
        TambyState* state = tamby_state_alloc();
        tamby_state_load(state);
        // Only the counters above their limits change: 200 becomes 20 and 90 becomes 46, while the
        // NFC counter keeps its 6. This alone does not mark the state dirty.
        TambyStoreData expected = sample();
        expected.icounter_daily_limit[TambyAppIr] = 20;
        expected.butthurt_daily_limit = 46;
        EXPECT_EQ(memcmp(&state->data, &expected, sizeof(expected)), 0);
        EXPECT_FALSE(state->dirty);
        EXPECT_EQ(log.count("Reset Tamby state"), 0U);
        tamby_state_free(state);
        storage_test_close();
    });
}

TEST(TambyFileTest, SaveWritesOnlyWhenDirtyWithZeroFiller) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        ASSERT_TRUE(storage_simply_remove(storage, TAMBY_STATE_PATH));
        TambyState* state = tamby_state_alloc();
        state->data = sample();
        EXPECT_TRUE(tamby_state_save(state));
        EXPECT_FALSE(storage_file_exists(storage, TAMBY_STATE_PATH));

        memset(reinterpret_cast<uint8_t*>(&state->data) + 20, 0xAA, 4);
        state->dirty = true;
        EXPECT_TRUE(tamby_state_save(state));
        EXPECT_FALSE(state->dirty);
        EXPECT_EQ(storage_test_read_file(storage, TAMBY_STATE_PATH), tamby_test_file(sample()));
        tamby_state_free(state);
        storage_test_close();
    });
}

TEST(TambyFileTest, FailedSaveStaysDirty) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        ASSERT_EQ(storage_sd_unmount(storage), FSE_OK);
        LogCapture log;
        TambyState* state = tamby_state_alloc();
        state->dirty = true;
        EXPECT_FALSE(tamby_state_save(state));
        // Still set, so a later save will try again.
        EXPECT_TRUE(state->dirty);
        EXPECT_EQ(log.count("Failed to save state"), 1U);
        tamby_state_free(state);
        // Puts the card back, since later tests in the process share it.
        ASSERT_EQ(storage_sd_mount(storage), FSE_OK);
        storage_test_close();
    });
}

} // namespace
