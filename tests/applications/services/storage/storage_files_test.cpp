// Storage files and directories: open records, blocking opens, transfers, listings and the SD commands.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "storage_test_env.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/thread.h"

namespace {

// Gives the body a mounted storage inside the kernel run and closes it afterwards, even when an
// ASSERT makes the body return early.
template <typename Body>
void with_storage(Body body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        body(storage);
        storage_test_close();
    });
}

// Repeatable test data. The step of 7 runs through all 256 byte values, and the i / 251 term
// shifts each later stretch: data[0] is 0 but data[256] is 1. A block that was swapped or read
// from the wrong offset would therefore not match.
std::string pattern(size_t size) {
    std::string data(size, '\0');
    for(size_t i = 0; i < size; i++) data[i] = char((i * 7 + i / 251) & 0xFF);
    return data;
}

TEST(StorageFiles, AnOpenFileIsOpenUnderEverySpelling) {
    const char* spellings[] = {
        "/ext/dir/Note.txt", "/ext/dir/note.TXT", "/ext//dir/note.txt", "/ext/dir/note.txt.", "/ext/dir\\note.txt",
        "/ext/dir/note.txt/",
    };
    with_storage([&](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/dir"), FSE_OK);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/dir/Note.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        for(const char* path : spellings) EXPECT_EQ(storage_common_remove(storage, path), FSE_ALREADY_OPEN) << path;
        EXPECT_EQ(storage_sd_unmount(storage), FSE_DENIED);
        // Formatting under an open file would leave it writing into the new file system.
        EXPECT_EQ(storage_sd_format(storage), FSE_DENIED);
        storage_file_free(file);
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir/NOTE.TXT"), FSE_OK);
    });
}

// Shared by the test and its second thread. It lives on the test's stack, so the thread must be
// joined before the test body returns.
struct Opener {
    Storage* storage;
    const char* path;
    // Allocated and freed by the test; the thread only sets it.
    ZarnEventFlag* done;
    bool opened = false;
};

int32_t open_and_close(void* context) {
    auto* opener = static_cast<Opener*>(context);
    File* file = storage_file_alloc(opener->storage);
    // The result is stored before the flag is set, so whoever has seen the flag can read it. This
    // call blocks while the path is open elsewhere.
    opener->opened = storage_file_open(file, opener->path, FSAM_READ, FSOM_OPEN_EXISTING);
    storage_file_free(file);
    zarn_event_flag_set(opener->done, 1);
    return 0;
}

TEST(StorageFiles, SecondOpenWaitsForTheFirstToClose) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/shared", "data"));
        File* holder = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(holder, "/ext/shared", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));

        // The path is in capitals although the holder used small letters: the wait goes by file,
        // not by spelling.
        Opener opener{storage, "/ext/SHARED", zarn_event_flag_alloc()};
        ZarnThread* thread = zarn_thread_alloc_ex("Opener", 2048, open_and_close, &opener);
        zarn_thread_start(thread);
        // The thread is known to be blocked before the flag is looked at. Otherwise a flag of 0
        // might only mean that it had not got that far.
        ASSERT_TRUE(fw_test_wait_blocked(zarn_thread_get_id(thread)));
        EXPECT_EQ(zarn_event_flag_get(opener.done), 0u);

        // A close elsewhere wakes the waiter, which finds the path still open and waits again.
        File* other = storage_file_alloc(storage);
        // Opening and freeing a directory handle is simply a close that has nothing to do with the
        // shared file.
        ASSERT_TRUE(storage_dir_open(other, "/ext"));
        storage_file_free(other);
        ASSERT_TRUE(fw_test_wait_blocked(zarn_thread_get_id(thread)));
        EXPECT_EQ(zarn_event_flag_get(opener.done), 0u);

        // Freeing the holder closes its file, and this is the close the waiter needs.
        storage_file_free(holder);
        EXPECT_EQ(zarn_event_flag_wait(opener.done, 1, ZarnFlagWaitAny, 5000), 1u);
        // The join comes before the flag is freed, because the thread may still be returning from
        // the call that set it.
        zarn_thread_join(thread);
        zarn_thread_free(thread);
        EXPECT_TRUE(opener.opened);
        zarn_event_flag_free(opener.done);
    });
}

TEST(StorageFiles, LargeTransfersAndPositions) {
    // 100 000 bytes do not fit in 16 bits, so a length or position cut to 65 535 would show up.
    const std::string data = pattern(100000);
    with_storage([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
        EXPECT_EQ(storage_file_tell(file), data.size());
        EXPECT_TRUE(storage_file_eof(file));

        ASSERT_TRUE(storage_file_seek(file, 0, true));
        // Asks for 10 bytes more than the file holds. The read returns the 100 000 that exist, and
        // the spare room is cut off before comparing.
        std::string back(data.size() + 10, '\0');
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), data.size());
        back.resize(data.size());
        EXPECT_EQ(back, data);

        ASSERT_TRUE(storage_file_seek(file, 1000, true));
        // With false as the last argument the offset counts from the current position, so 1000 and
        // 500 lead to 1500; with true it counts from the start.
        ASSERT_TRUE(storage_file_seek(file, 500, false));
        EXPECT_EQ(storage_file_tell(file), 1500u);
        char byte = 0;
        EXPECT_EQ(storage_file_read(file, &byte, 1), 1u);
        EXPECT_EQ(byte, data[1500]);

        ASSERT_TRUE(storage_file_seek(file, 70000, true));
        // Cuts the file at the current position, which is why the seek to 70 000 comes first.
        ASSERT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 70000u);
        ASSERT_TRUE(storage_file_sync(file));
        storage_file_free(file);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/big.bin"), data.substr(0, 70000));
    });
}

TEST(StorageFiles, HandlesWithoutARecordAreRefused) {
    with_storage([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        char buffer[4];
        EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        EXPECT_FALSE(storage_file_seek(file, 0, true));

        // A failed open still holds a record until the handle is closed.
        EXPECT_FALSE(storage_file_open(file, "/ext/missing", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_file_is_open(file));
        EXPECT_FALSE(storage_file_close(file)) << "nothing was open";
        EXPECT_FALSE(storage_file_is_open(file));
        EXPECT_TRUE(storage_file_open(file, "/ext/missing", FSAM_WRITE, FSOM_OPEN_ALWAYS));
        storage_file_free(file);
    });
}

TEST(StorageFiles, OpenModesOnExistingAndMissingFiles) {
    struct ModeCase {
        FS_OpenMode mode;
        bool exists;
        FS_Error expected;
        const char* content_after;
    };
    const ModeCase cases[] = {
        {FSOM_OPEN_EXISTING, false, FSE_NOT_EXIST, nullptr},
        {FSOM_OPEN_EXISTING, true, FSE_OK, "xyd"},
        {FSOM_OPEN_ALWAYS, false, FSE_OK, "xy"},
        {FSOM_OPEN_APPEND, true, FSE_OK, "oldxy"},
        {FSOM_CREATE_NEW, true, FSE_EXIST, "old"},
        {FSOM_CREATE_NEW, false, FSE_OK, "xy"},
        {FSOM_CREATE_ALWAYS, true, FSE_OK, "xy"},
    };
    with_storage([&](Storage* storage) {
        for(const ModeCase& c : cases) {
            ASSERT_TRUE(storage_simply_remove(storage, "/ext/mode"));
            if(c.exists) { ASSERT_TRUE(storage_test_write_file(storage, "/ext/mode", "old")); }
            File* file = storage_file_alloc(storage);
            if(storage_file_open(file, "/ext/mode", FSAM_WRITE, c.mode)) {
                EXPECT_EQ(storage_file_write(file, "xy", 2), 2u) << c.mode;
            }
            EXPECT_EQ(storage_file_get_error(file), c.expected) << c.mode;
            storage_file_free(file);
            if(c.content_after) { EXPECT_EQ(storage_test_read_file(storage, "/ext/mode"), c.content_after) << c.mode; }
        }
    });
}

TEST(StorageFiles, DirectoryListing) {
    with_storage([](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/list"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/list/Sub Dir"), FSE_OK);
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/list/a long file name.txt", "12345"));
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/list/Sub Dir"), FSE_EXIST);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/none/x"), FSE_NOT_EXIST);

        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/list"));
        std::set<std::string> names;
        FileInfo info;
        char name[256];
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            names.insert(name);
            if(std::string(name) == "Sub Dir") { EXPECT_TRUE(file_info_is_dir(&info)); }
            if(std::string(name) == "a long file name.txt") { EXPECT_EQ(info.size, 5u); }
        }
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        EXPECT_EQ(names, (std::set<std::string>{"Sub Dir", "a long file name.txt"}));

        ASSERT_TRUE(storage_dir_rewind(dir));
        char short_name[5];
        memset(short_name, 'x', sizeof(short_name));
        ASSERT_TRUE(storage_dir_read(dir, nullptr, short_name, sizeof(short_name)));
        EXPECT_EQ(strlen(short_name), 4u);
        storage_file_free(dir);

        EXPECT_TRUE(storage_dir_exists(storage, "/ext/list/sub dir"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/list/sub dir"));
        EXPECT_EQ(storage_common_remove(storage, "/ext/list"), FSE_DENIED);
    });
}

TEST(StorageFiles, TimestampAndSpace) {
    with_storage([](Storage* storage) {
        DateTime now = {12, 0, 0, 1, 6, 2030, 6};
        zarn_hal_rtc_set_datetime(&now);
        // Read back from the clock after setting it, to serve as the lower bound for the first
        // stamp.
        const uint32_t set_at_noon = zarn_hal_rtc_get_timestamp();
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/stamped"), FSE_OK);
        uint32_t before = 0;
        ASSERT_EQ(storage_common_timestamp(storage, "/ext", &before), FSE_OK);
        uint64_t total = 0;
        uint64_t free_before = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", &total, &free_before), FSE_OK);

        // Five minutes leave a wide gap, so a slow run cannot carry the first stamp past the
        // second bound.
        now.minute = 5;
        zarn_hal_rtc_set_datetime(&now);
        const uint32_t set_five_past = zarn_hal_rtc_get_timestamp();
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/stamped/file", pattern(64 * 1024)));
        uint32_t after = 0;
        // Asked through "/int" although the write went to "/ext": a change under one is visible in
        // the stamp of the other.
        ASSERT_EQ(storage_common_timestamp(storage, "/int", &after), FSE_OK);
        // Each stamp follows the clock as it was set, however long the steps take on a busy host.
        EXPECT_GE(before, set_at_noon);
        EXPECT_LT(before, set_five_past);
        EXPECT_GE(after, set_five_past);

        uint64_t free_after = 0;
        // The total may be left out by passing null.
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_after), FSE_OK);
        // These sizes are in bytes, whereas the SD info counts in KiB.
        EXPECT_GT(total, 200u * 1024 * 1024);
        EXPECT_LE(free_before, total);
        // Free space must fall by at least the 65 536 bytes written; it may fall by more, since
        // space is handed out in whole clusters.
        EXPECT_GE(free_before - free_after, 64u * 1024);
    });
}

TEST(StorageFiles, MountAndUnmountCommands) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/kept", "kept"));
        // Mounting a card that is already mounted is refused with "not ready", but the card stays
        // usable, as the status check that follows shows.
        EXPECT_EQ(storage_sd_mount(storage), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);

        // Subscribed before the unmount so that its event cannot be missed.
        StorageEvents events(storage);
        ASSERT_EQ(storage_sd_unmount(storage), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/kept", nullptr), FSE_NOT_READY);
        // "/int" goes away together with the card that holds it.
        EXPECT_EQ(storage_common_stat(storage, "/int/x", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_unmount(storage), FSE_NOT_READY);
        // Formatting needs a mounted or at least a recognised card. After an unmount it is
        // refused, and the file read back below confirms that nothing was erased.
        EXPECT_EQ(storage_sd_format(storage), FSE_NOT_READY);
        SDInfo info;
        EXPECT_EQ(storage_sd_info(storage, &info), FSE_NOT_READY);
        EXPECT_TRUE(events.wait_for(StorageEventTypeCardUnmount));

        // Works without touching the slot: the unmounted state is the one from which the mount
        // command is accepted.
        ASSERT_EQ(storage_sd_mount(storage), FSE_OK);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/kept"), "kept");
        EXPECT_TRUE(events.wait_for(StorageEventTypeCardMount));
    });
}

} // namespace
