// Favourites file on the board's card: damaged files are cleaned up, entries match by whole path
// components, folder renames and deletions carry what lies inside, and a stale temporary file never
// comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/main/archive/favorites/archive_favorites.h"
#include "storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

template <typename Body>
void with_storage(Body body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        (void)storage_simply_remove(storage, ARCHIVE_FAV_PATH);
        (void)storage_simply_remove(storage, ARCHIVE_FAV_TEMP_PATH);
        body(storage);
        storage_test_close();
    });
}

std::string favorites(Storage* storage) {
    return storage_test_read_file(storage, ARCHIVE_FAV_PATH);
}

bool keep_all(const char* entry, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(entry);
    return true;
}

bool keep_existing(const char* entry, void* context) {
    return storage_common_stat(static_cast<Storage*>(context), entry, nullptr) == FSE_OK;
}

TEST(ArchiveFavorites, DamagedLinesAreDroppedAndTheFileCleanedUp) {
    with_storage([](Storage* storage) {
        const std::string overlong = "/ext/" + std::string(300, 'a');
        const std::string content = "/ext/a.nfc\n\n/ext/b.nfc\r\n" + overlong + "\n/ext/a.nfc\n/ext/\x01" +
                                    "bin\n/ext/\xC3(bad\n/ext/caf\xC3\xA9.ir\n/ext/last.sub";
        ASSERT_TRUE(storage_test_write_file(storage, ARCHIVE_FAV_PATH, content));
        EXPECT_EQ(archive_favorites_count(storage), 4u);
        std::vector<std::string> entries;
        archive_favorites_filter(storage, keep_all, &entries);
        EXPECT_EQ(entries, (std::vector<std::string>{"/ext/a.nfc", "/ext/b.nfc", "/ext/caf\xC3\xA9.ir", "/ext/last.sub"}));
        EXPECT_EQ(favorites(storage), "/ext/a.nfc\n/ext/b.nfc\n/ext/caf\xC3\xA9.ir\n/ext/last.sub\n");
        EXPECT_FALSE(storage_common_exists(storage, ARCHIVE_FAV_TEMP_PATH));
    });
}

TEST(ArchiveFavorites, EntriesOfMissingFilesAreDroppedOnReading) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/here.nfc", "x"));
        ASSERT_TRUE(storage_test_write_file(storage, ARCHIVE_FAV_PATH, "/ext/gone.nfc\n/ext/here.nfc\n"));
        archive_favorites_filter(storage, keep_existing, storage);
        EXPECT_EQ(favorites(storage), "/ext/here.nfc\n");
        (void)storage_simply_remove(storage, "/ext/here.nfc");
    });
}

TEST(ArchiveFavorites, MatchingRenamingAndDeletingFollowPathComponents) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, ARCHIVE_FAV_PATH,
            "/ext/subghz/gate\n/ext/subghz/gate2.sub\n/ext/subghz/gate/a.sub\n/ext/nfc/t.nfc\n"));
        EXPECT_TRUE(archive_is_favorite(storage, "/ext/subghz/gate"));
        EXPECT_TRUE(archive_is_favorite(storage, "/ext/subghz"));
        EXPECT_FALSE(archive_is_favorite(storage, "/ext/subghz/gat"));
        EXPECT_FALSE(archive_is_favorite(storage, "/ext/nfc/t"));

        ASSERT_TRUE(archive_favorites_rename(storage, "/ext/subghz/gate", "/ext/subghz/door"));
        EXPECT_EQ(favorites(storage), "/ext/subghz/door\n/ext/subghz/gate2.sub\n/ext/subghz/door/a.sub\n/ext/nfc/t.nfc\n");

        ASSERT_TRUE(archive_favorites_delete(storage, "/ext/subghz/door"));
        EXPECT_EQ(favorites(storage), "/ext/subghz/gate2.sub\n/ext/nfc/t.nfc\n");
    });
}

TEST(ArchiveFavorites, AddKeepsOneEntryAndAStaleTemporaryStaysOut) {
    with_storage([](Storage* storage) {
        // Left behind by a rewrite that was cut short.
        ASSERT_TRUE(storage_test_write_file(storage, ARCHIVE_FAV_TEMP_PATH, "/ext/stale.nfc\n"));
        ASSERT_TRUE(archive_favorites_add(storage, "/app:setting/Storage/About SD Card"));
        ASSERT_TRUE(archive_favorites_add(storage, "/ext/t.nfc"));
        ASSERT_TRUE(archive_favorites_add(storage, "/ext/t.nfc"));
        EXPECT_EQ(favorites(storage), "/app:setting/Storage/About SD Card\n/ext/t.nfc\n");
        EXPECT_FALSE(archive_favorites_add(storage, ("/ext/" + std::string(300, 'x')).c_str()));
        const char* order[] = {"/ext/t.nfc", "/app:setting/Storage/About SD Card"};
        ASSERT_TRUE(archive_favorites_write(storage, order, 2));
        EXPECT_EQ(favorites(storage), "/ext/t.nfc\n/app:setting/Storage/About SD Card\n");
        EXPECT_EQ(archive_favorites_count(storage), 2u);
    });
}

} // namespace
