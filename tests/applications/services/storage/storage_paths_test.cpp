// Storage paths: prefixes, application aliases and the names the service refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/thread.h"

namespace {

// Checks how the storage service reads path strings: which names it refuses, where the aliases
// lead on the card, and which pairs of paths count as equal or nested. Each test runs through
// with_storage or with_storage_as_app, which open the storage record, call the body and close the
// record again; the second does so on a thread that carries an application id. Several tests write
// through one path and read through another, which shows that both lead to the same file.
struct PathCase {
    std::string path;
    FS_Error expected;
};

// An ASSERT that fails in `body` returns only from `body`, so the record is still closed
// afterwards.
template <typename Body>
void with_storage(Body body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        body(storage);
        storage_test_close();
    });
}

// `context` points to a std::function that the starting code owns, so it must stay alive until the
// thread has been joined.
int32_t run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

// Runs `body` on a thread of application `appid`, with a formatted card.
void with_storage_as_app(const char* appid, const std::function<void(Storage*)>& body) {
    fw_test_run([&] {
        // Lives on this stack frame and is handed to the thread by address; the join below keeps
        // it valid while the thread uses it.
        std::function<void()> run = [&] {
            Storage* storage = storage_test_open();
            body(storage);
            storage_test_close();
        };
        ZarnThread* thread = zarn_thread_alloc_ex("App", 8192, run_function, &run);
        // Set before the start, so the thread already has its id when it opens storage.
        zarn_thread_set_appid(thread, appid);
        zarn_thread_start(thread);
        zarn_thread_join(thread);
        zarn_thread_free(thread);
    });
}

FS_Error open_error(Storage* storage, const std::string& path) {
    File* file = storage_file_alloc(storage);
    // The handle's error tells the outcome, success included.
    (void)storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    const FS_Error error = storage_file_get_error(file);
    storage_file_free(file);
    return error;
}

TEST(StoragePaths, NamesAreCheckedBeforeTheCard) {
    const std::string longest(255, 'n');
    const std::string too_long(256, 'n');
    const PathCase cases[] = {
        {"/ext/plain", FSE_OK},
        {"/ext/" + longest, FSE_OK},
        {"/ext/" + too_long, FSE_INVALID_NAME},
        {"/extra", FSE_INVALID_NAME},
        {"/in", FSE_INVALID_NAME},
        {"/ex", FSE_INVALID_NAME},
        {"/", FSE_INVALID_NAME},
        {"", FSE_INVALID_NAME},
        {"/EXT/x", FSE_INVALID_NAME},
        {"/ext/..", FSE_INVALID_NAME},
        {"/ext/sub/../escape", FSE_INVALID_NAME},
        {"/ext/./x", FSE_INVALID_NAME},
        {"/ext/sub\\..\\escape", FSE_INVALID_NAME},
        {"/int/../x", FSE_INVALID_NAME},
        {"/ext/...", FSE_INVALID_NAME},
        {"/ext/ /x", FSE_INVALID_NAME},
        {"/ext/a:b", FSE_INVALID_NAME},
    };
    with_storage([&](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/sub"), FSE_OK);
        for(const PathCase& c : cases) {
            EXPECT_EQ(open_error(storage, c.path), c.expected) << "open " << c.path;
            if(c.expected != FSE_OK) { EXPECT_EQ(storage_common_stat(storage, c.path.c_str(), nullptr), c.expected) << c.path; }
        }
        EXPECT_FALSE(storage_common_exists(storage, "/escape"));
    });
}

TEST(StoragePaths, IntAndAnyNameFilesOnTheCard) {
    with_storage([](Storage* storage) {
        LogCapture log;
        ASSERT_TRUE(storage_test_write_file(storage, "/int/t", "internal"));
        EXPECT_EQ(storage_test_read_file(storage, "/ext/.int/t"), "internal");

        ASSERT_TRUE(storage_test_write_file(storage, "/any/x", "anywhere"));
        EXPECT_EQ(storage_test_read_file(storage, "/ext/x"), "anywhere");
        EXPECT_EQ(storage_test_read_file(storage, "/any/x"), "anywhere");
        // One warning for the write and one for the read through /any; the read through /ext adds
        // none.
        EXPECT_EQ(log.count("/any is deprecated, use /ext instead"), 2u);
    });
}

TEST(StoragePaths, IntFolderIsMadeOnFirstUse) {
    with_storage([](Storage* storage) {
        EXPECT_FALSE(storage_dir_exists(storage, "/ext/.int"));
        // The lookup fails, yet using the /int prefix is enough to create the folder behind it.
        EXPECT_EQ(storage_common_stat(storage, "/int/missing", nullptr), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/.int"));
    });
}

TEST(StoragePaths, DataAndAssetsBelongToTheCallingApp) {
    with_storage_as_app("demo", [](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, APP_DATA_PATH("state.txt"), "saved"));
        EXPECT_EQ(storage_test_read_file(storage, "/ext/apps_data/demo/state.txt"), "saved");

        ZarnString* path = zarn_string_alloc_set_str(APP_DATA_PATH("cfg/a"));
        // Rewrites the string in place, so the same object can be reused for the assets path
        // below.
        storage_common_resolve_path_and_ensure_app_directory(storage, path);
        EXPECT_STREQ(zarn_string_get_cstr(path), "/ext/apps_data/demo/cfg/a");

        zarn_string_set_str(path, APP_ASSETS_PATH("icon.bm"));
        storage_common_resolve_path_and_ensure_app_directory(storage, path);
        EXPECT_STREQ(zarn_string_get_cstr(path), "/ext/apps_assets/demo/icon.bm");
        // Resolving an assets path gives only the name; no folder is made for it.
        EXPECT_FALSE(storage_common_exists(storage, "/ext/apps_assets"));
        zarn_string_free(path);
    });
}

TEST(StoragePaths, EquivalenceAndSubdirectories) {
    struct EquivalenceCase {
        const char* first;
        const char* second;
        bool equivalent;
        bool subdir;
    };
    // `subdir` means that `second` is `first` or lies below it, so swapping "/ext/a" and
    // "/ext/a/b" changes the answer. Letter case, doubled or trailing slashes and a trailing dot
    // do not count, but "/ext/ab" is not below "/ext/a". A path with ".." matches nothing.
    const EquivalenceCase cases[] = {
        {"/ext/a", "/ext/a", true, true},
        {"/ext/Dir/File.TXT", "/ext/dir/file.txt", true, true},
        {"/ext/a/", "/ext//a", true, true},
        {"/ext/a.txt", "/ext/a.txt.", true, true},
        {"/int/x", "/ext/.int/x", true, true},
        {"/ext/a", "/ext/a/b", false, true},
        {"/ext", "/ext/a", false, true},
        {"/ext/a", "/ext/ab", false, false},
        {"/ext/a/b", "/ext/a", false, false},
        {"/ext/a", "/extra", false, false},
        {"/ext/a/..", "/ext", false, false},
    };
    with_storage([&](Storage* storage) {
        for(const EquivalenceCase& c : cases) {
            EXPECT_EQ(storage_common_equivalent_path(storage, c.first, c.second), c.equivalent) << c.first << " " << c.second;
            EXPECT_EQ(storage_common_is_subdir(storage, c.first, c.second), c.subdir) << c.first << " " << c.second;
        }
    });
}

} // namespace
