// File helpers on the card: saved structures, the directory walker, the keys dictionary, and the
// CRC-32 and MD5 of files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/dir_walk.h"
#include "lib/toolbox/keys_dict.h"
#include "lib/toolbox/md5_calc.h"
#include "lib/toolbox/saved_struct.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Runs the body with storage open and closes it afterwards. A failed ASSERT in the body returns
// from the body's lambda alone, so the close below still runs.
template <typename Body>
void with_storage(Body body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        body(storage);
        storage_test_close();
    });
}

// The fields take 1 + 1 + 2 + 4 = 8 bytes with natural alignment and leave no padding. This
// matters because the tests compare and sum the raw bytes, and padding would have no defined
// value.
struct Settings {
    uint8_t level;
    uint8_t flags;
    uint16_t period;
    uint32_t counter;
};

constexpr char kSettingsPath[] = "/ext/.settings";
constexpr uint8_t kMagic = 0x5A;
constexpr uint8_t kVersion = 2;

TEST(SavedStruct, HeaderAndDataAsStored) {
    with_storage([](Storage* storage) {
        const Settings saved = {3, 0x81, 0x1234, 0xDEADBEEF};
        ASSERT_TRUE(saved_struct_save(kSettingsPath, &saved, sizeof(saved), kMagic, kVersion));
        const std::string file = storage_test_read_file(storage, kSettingsPath);
        ASSERT_EQ(file.size(), 8 + sizeof(saved));
        // The checksum is the sum of the data bytes modulo 256 and doesn't cover the header. For
        // these values the bytes add up to 1026, which leaves 2.
        uint8_t sum = 0;
        for(size_t i = 0; i < sizeof(saved); i++) sum = uint8_t(sum + reinterpret_cast<const uint8_t*>(&saved)[i]);
        // Header of eight bytes: magic, version, checksum and five zeros. The string is built from
        // a list of characters because a C string would end at the first zero.
        EXPECT_EQ(file.substr(0, 8), std::string({char(kMagic), char(kVersion), char(sum), 0, 0, 0, 0, 0}));
        EXPECT_EQ(memcmp(file.data() + 8, &saved, sizeof(saved)), 0);

        Settings loaded = {};
        ASSERT_TRUE(saved_struct_load(kSettingsPath, &loaded, sizeof(loaded), kMagic, kVersion));
        EXPECT_EQ(memcmp(&loaded, &saved, sizeof(saved)), 0);

        uint8_t magic = 0;
        uint8_t version = 0;
        size_t payload = 0;
        ASSERT_TRUE(saved_struct_get_metadata(kSettingsPath, &magic, &version, &payload));
        EXPECT_EQ(magic, kMagic);
        EXPECT_EQ(version, kVersion);
        EXPECT_EQ(payload, sizeof(saved));
        // Each output pointer may be null, so a caller can use this as a plain check that the
        // metadata can be read.
        EXPECT_TRUE(saved_struct_get_metadata(kSettingsPath, nullptr, nullptr, nullptr));
    });
}

TEST(SavedStruct, DamagedFilesLeaveTheDestinationAlone) {
    struct DamageCase {
        const char* name;
        size_t offset; // byte to change (file size for none)
        uint8_t flip;
        size_t keep; // bytes of the file kept
        uint8_t magic;
        uint8_t version;
        const char* log;
    };
    const size_t size = 8 + sizeof(Settings);
    // Offset 10 is the third data byte, behind the eight header bytes. On a little-endian machine
    // it is 0x34; flipping 0x04 makes it 0x30 and the sum 254 where 2 is stored. The magic and
    // version rows leave the file whole and ask for other values instead; 90 in their messages is
    // 0x5A. The last two rows keep 15 and 5 of the 16 bytes.
    const DamageCase cases[] = {
        {"flipped data bit", 10, 0x04, size, kMagic, kVersion, "Checksum("},
        {"flipped checksum", 2, 0x01, size, kMagic, kVersion, "Checksum("},
        {"other magic", size, 0, size, kMagic + 1, kVersion, "Magic(90 != 91) or Version(2 != 2)"},
        {"other version", size, 0, size, kMagic, kVersion + 1, "Magic(90 != 90) or Version(2 != 3)"},
        {"short data", size, 0, size - 1, kMagic, kVersion, "Size mismatch of file"},
        {"short header", size, 0, 5, kMagic, kVersion, "Size mismatch of file"},
    };
    with_storage([&](Storage* storage) {
        const Settings saved = {3, 0x81, 0x1234, 0xDEADBEEF};
        ASSERT_TRUE(saved_struct_save(kSettingsPath, &saved, sizeof(saved), kMagic, kVersion));
        const std::string good = storage_test_read_file(storage, kSettingsPath);
        for(const DamageCase& c : cases) {
            std::string damaged = good.substr(0, c.keep);
            // Checked against the length after the cut, so a row whose offset equals the full file
            // size changes no byte.
            if(c.offset < damaged.size()) damaged[c.offset] = char(damaged[c.offset] ^ c.flip);
            ASSERT_TRUE(storage_test_write_file(storage, kSettingsPath, damaged));
            // Declared inside the loop so that each case counts only its own messages.
            LogCapture log;
            Settings loaded;
            // A known fill shows whether a failed load wrote anything. The caller can therefore
            // put defaults in the structure first and keep them when loading fails.
            memset(&loaded, 0xA5, sizeof(loaded));
            EXPECT_FALSE(saved_struct_load(kSettingsPath, &loaded, sizeof(loaded), c.magic, c.version)) << c.name;
            EXPECT_EQ(log.count(c.log), 1u) << c.name << ": " << log.text();
            const std::vector<uint8_t> untouched(sizeof(loaded), 0xA5);
            EXPECT_EQ(memcmp(&loaded, untouched.data(), sizeof(loaded)), 0) << c.name;
        }
        LogCapture log;
        Settings loaded;
        EXPECT_FALSE(saved_struct_load("/ext/absent", &loaded, sizeof(loaded), kMagic, kVersion));
        EXPECT_EQ(log.count("Failed to read \"/ext/absent\". Error: file/dir not exist"), 1u);

        // A longer file (an older, larger layout) still loads the leading structure.
        ASSERT_TRUE(storage_test_write_file(storage, kSettingsPath, good + "extra"));
        // Only a file that is too short is refused; bytes after the structure are ignored, and the
        // checksum still matches because it covers just the requested size.
        EXPECT_TRUE(saved_struct_load(kSettingsPath, &loaded, sizeof(loaded), kMagic, kVersion));
        // Saving doesn't create parent directories, so a path below an absent one fails.
        EXPECT_FALSE(saved_struct_save("/ext/no/dir/file", &saved, sizeof(saved), kMagic, kVersion));
    });
}

// The defaulted comparison lets whole vectors of entries be compared with EXPECT_EQ.
struct WalkEntry {
    std::string path;
    bool dir;
    bool operator==(const WalkEntry&) const = default;
};

// Collects the entries of one walk in the order they are delivered. Recursion and filter are set
// before the walk is opened. If opening fails, the first read returns an error, the loop ends at
// once and the check for DirWalkLast fails too.
std::vector<WalkEntry> walk(Storage* storage, const char* root, bool recursive, DirWalkFilterCb filter = nullptr) {
    DirWalk* walker = dir_walk_alloc(storage);
    dir_walk_set_recursive(walker, recursive);
    dir_walk_set_filter_cb(walker, filter, nullptr);
    std::vector<WalkEntry> entries;
    EXPECT_TRUE(dir_walk_open(walker, root));
    ZarnString* path = zarn_string_alloc();
    FileInfo info;
    DirWalkResult result;
    // The same string and info are filled again for every entry, so the values are copied into the
    // vector before the next read.
    while((result = dir_walk_read(walker, path, &info)) == DirWalkOK) {
        entries.push_back({zarn_string_get_cstr(path), file_info_is_dir(&info)});
    }
    // Tells a walk that reached its end from one that stopped on an error, since either ends the
    // loop.
    EXPECT_EQ(result, DirWalkLast);
    zarn_string_free(path);
    dir_walk_free(walker);
    return entries;
}

// Returning true keeps an entry.
bool files_only(const char* name, FileInfo* info, void* context) {
    return !file_info_is_dir(info);
}

TEST(DirWalk, DepthFirstWithDirectoriesFirst) {
    with_storage([](Storage* storage) {
        // Parents come before their children, since each call makes a single directory.
        for(const char* dir : {"/ext/w", "/ext/w/a", "/ext/w/a/deep", "/ext/w/b"}) {
            ASSERT_EQ(storage_common_mkdir(storage, dir), FSE_OK);
        }
        for(const char* file : {"/ext/w/a/deep/f1", "/ext/w/a/f2", "/ext/w/f3", "/ext/w/b/f4"}) {
            ASSERT_TRUE(storage_test_write_file(storage, file, "x"));
        }
        // A directory is reported before its contents, and within one directory the subdirectories
        // come before the files: deep and its f1 precede f2, and b with f4 precedes f3.
        const std::vector<WalkEntry> all = {
            {"/ext/w/a", true}, {"/ext/w/a/deep", true}, {"/ext/w/a/deep/f1", false}, {"/ext/w/a/f2", false},
            {"/ext/w/b", true}, {"/ext/w/b/f4", false}, {"/ext/w/f3", false},
        };
        EXPECT_EQ(walk(storage, "/ext/w", true), all);
        const std::vector<WalkEntry> top = {{"/ext/w/a", true}, {"/ext/w/b", true}, {"/ext/w/f3", false}};
        EXPECT_EQ(walk(storage, "/ext/w", false), top);
        const std::vector<WalkEntry> files = {
            {"/ext/w/a/deep/f1", false}, {"/ext/w/a/f2", false}, {"/ext/w/b/f4", false}, {"/ext/w/f3", false},
        };
        // The filter decides what is reported, not where the walk goes: files below directories it
        // rejected still appear.
        EXPECT_EQ(walk(storage, "/ext/w", true, files_only), files);

        DirWalk* walker = dir_walk_alloc(storage);
        EXPECT_FALSE(dir_walk_open(walker, "/ext/none"));
        EXPECT_EQ(dir_walk_get_error(walker), FSE_NOT_EXIST);
        // After a failed open a read gives an error and not DirWalkLast, so a missing directory
        // can't be mistaken for an empty one. Closing and freeing the walker still works.
        EXPECT_EQ(dir_walk_read(walker, nullptr, nullptr), DirWalkError);
        dir_walk_close(walker);
        dir_walk_free(walker);
    });
}

TEST(KeysDict, ReadsAddsAndDeletes) {
    with_storage([](Storage* storage) {
        // For keys of six bytes, three of the seven lines count: twelve hex digits, in either
        // case, with or without a carriage return or a final newline. The comment, the short line,
        // the line of 14 digits and the line that isn't hex are skipped.
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/keys.dic",
            "# user keys\nA0A1A2A3A4A5\nshort\nffffffffffff\r\nA0A1A2A3A4A5A6\nZZZZZZZZZZZZ\n010203040506"));
        LogCapture log;
        EXPECT_TRUE(keys_dict_check_presence("/ext/keys.dic"));
        KeysDict* dict = keys_dict_alloc("/ext/keys.dic", KeysDictModeOpenExisting, 6);
        ASSERT_NE(dict, nullptr);
        EXPECT_EQ(log.count("Loaded dictionary with 3 keys"), 1u);
        EXPECT_EQ(keys_dict_get_total_keys(dict), 3u);

        uint8_t key[6];
        ASSERT_TRUE(keys_dict_get_next_key(dict, key, sizeof(key)));
        EXPECT_EQ(key[0], 0xA0);
        ZarnString* text = zarn_string_alloc();
        ASSERT_TRUE(keys_dict_get_next_key_str(dict, text));
        // Stored in lower case, returned in upper case; the lookup further down accepts lower case
        // as well.
        EXPECT_STREQ(zarn_string_get_cstr(text), "FFFFFFFFFFFF");

        const uint8_t added[6] = {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45};
        ASSERT_TRUE(keys_dict_add_key(dict, added, sizeof(added)));
        EXPECT_TRUE(keys_dict_is_key_present(dict, added, sizeof(added)));
        EXPECT_TRUE(keys_dict_is_key_present_str(dict, "ffffffffffff", 6));
        // Two keys were read before the new one was appended, so the third key comes next, not the
        // added one and not the first again.
        ASSERT_TRUE(keys_dict_get_next_key(dict, key, sizeof(key)));
        EXPECT_EQ(key[0], 0x01) << "adding keeps the reading position";
        EXPECT_EQ(keys_dict_get_total_keys(dict), 4u);

        const uint8_t ff[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        ASSERT_TRUE(keys_dict_delete_key(dict, ff, sizeof(ff)));
        EXPECT_FALSE(keys_dict_is_key_present(dict, ff, sizeof(ff)));
        // The key is already gone, so a second delete reports failure and leaves the count at
        // three.
        EXPECT_FALSE(keys_dict_delete_key(dict, ff, sizeof(ff)));
        EXPECT_EQ(keys_dict_get_total_keys(dict), 3u);
        zarn_string_free(text);
        keys_dict_free(dict);
        // Deleting removes just the line of that key. Lines that aren't keys stay as they were,
        // the last old key has gained its newline, and the added key stands at the end in upper
        // case.
        EXPECT_EQ(storage_test_read_file(storage, "/ext/keys.dic"),
            "# user keys\nA0A1A2A3A4A5\nshort\nA0A1A2A3A4A5A6\nZZZZZZZZZZZZ\n010203040506\nABCDEF012345\n");

        EXPECT_EQ(keys_dict_alloc("/ext/missing.dic", KeysDictModeOpenExisting, 6), nullptr);
        // This mode creates the file where OpenExisting returned null. Keys here are four bytes,
        // so eight digits are accepted and the four digits further down are refused.
        dict = keys_dict_alloc("/ext/new.dic", KeysDictModeOpenAlways, 4);
        ASSERT_NE(dict, nullptr);
        EXPECT_EQ(keys_dict_get_total_keys(dict), 0u);
        EXPECT_TRUE(keys_dict_add_key_str(dict, "0a0b0c0d"));
        EXPECT_FALSE(keys_dict_add_key_str(dict, "0a0b"));
        keys_dict_free(dict);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/new.dic"), "0A0B0C0D\n");
    });
}

// The context is the vector that receives each reported percentage.
void record_progress(const uint8_t progress, void* context) {
    static_cast<std::vector<uint8_t>*>(context)->push_back(progress);
}

TEST(FileDigests, Crc32AndMd5OfFiles) {
    with_storage([](Storage* storage) {
        std::string data(2048, '\0');
        for(size_t i = 0; i < data.size(); i++) data[i] = char(i * 13);
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/digest.bin", data));
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/abc.txt", "abc"));

        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/digest.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(storage_file_seek(file, 100, true));
        std::vector<uint8_t> progress;
        EXPECT_EQ(crc32_calc_file(file, record_progress, &progress), crc32_calc_buffer(0, data.data(), data.size()));
        EXPECT_EQ(progress, (std::vector<uint8_t>{25, 50, 75, 100}));
        EXPECT_TRUE(storage_file_close(file));

        ZarnString* digest = zarn_string_alloc();
        FS_Error error = FSE_INTERNAL;
        ASSERT_TRUE(md5_string_calc_file(file, "/ext/abc.txt", digest, &error));
        EXPECT_EQ(error, FSE_OK);
        EXPECT_STREQ(zarn_string_get_cstr(digest), "900150983cd24fb0d6963f7d28e17f72");
        EXPECT_FALSE(md5_string_calc_file(file, "/ext/absent", digest, &error));
        EXPECT_EQ(error, FSE_NOT_EXIST);
        EXPECT_FALSE(storage_file_is_open(file));
        zarn_string_free(digest);
        storage_file_free(file);
    });
}

// The card goes away half-way through: the CRC of the first half must not pass for the file's.
TEST(FileDigests, Crc32OfAFileWhoseReadFails) {
    with_storage([](Storage* storage) {
        const std::string data(8192, 'k');
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/pulled.bin", data));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/pulled.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        StorageEvents events(storage);
        auto pull_at_half = [](const uint8_t progress, void* context) {
            if(progress == 50) { EXPECT_EQ(storage_test_board("card remove"), "ok"); }
        };
        EXPECT_EQ(crc32_calc_file(file, pull_at_half, nullptr), 0u);
        EXPECT_NE(storage_file_get_error(file), FSE_OK);
        storage_file_free(file);

        ASSERT_TRUE(events.wait_for(StorageEventTypeCardUnmount));
        ASSERT_EQ(storage_test_board("card insert"), "ok");
        ASSERT_TRUE(events.wait_for(StorageEventTypeCardMount));
    });
}

} // namespace
