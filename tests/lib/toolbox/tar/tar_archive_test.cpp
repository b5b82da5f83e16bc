// Tar archives on the card: a tree packed and unpacked again (and read by the host's tar), host
// archives unpacked, compressed archives with their progress, filters, name conversion, entry
// types that are skipped, and archive names that would reach outside the destination.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "lib/platform/tar/tar.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"
#include "tools/ths/ths_pack.h"

namespace {

template <typename Body>
void with_storage(Body body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        ASSERT_TRUE(storage_simply_remove_recursive(storage, "/ext/t"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/t"));
        body(storage);
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/t"));
        storage_test_close();
    });
}

// Every file ("path=content") and folder ("path/") below `root`, relative to it.
std::map<std::string, std::string> tree_of(Storage* storage, const std::string& root, const std::string& prefix = "") {
    std::map<std::string, std::string> tree;
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, (root + prefix).c_str())) {
        FileInfo info;
        char name[256];
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            const std::string relative = prefix + "/" + name;
            if(file_info_is_dir(&info)) {
                tree[relative.substr(1) + "/"] = "";
                for(const auto& entry : tree_of(storage, root, relative)) tree.insert(entry);
            } else {
                tree[relative.substr(1)] = storage_test_read_file(storage, (root + relative).c_str());
            }
        }
    }
    (void)storage_dir_close(dir);
    storage_file_free(dir);
    return tree;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A plain archive built in memory with the core: (name, type, data).
struct Entry {
    std::string name;
    char type;
    std::string data;
};

struct MemoryArchive {
    std::vector<uint8_t> bytes;
    static int write(void* stream, const void* data, size_t size) {
        auto* self = static_cast<MemoryArchive*>(stream);
        self->bytes.insert(self->bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return TAR_ESUCCESS;
    }
    static int unused(void*, void*, size_t) { return TAR_EFAILURE; }
    static int seek(void*, size_t) { return TAR_EFAILURE; }
    static int close(void*) { return TAR_ESUCCESS; }
};

std::string archive_of(const std::vector<Entry>& entries) {
    static constexpr TarOps ops = {MemoryArchive::unused, MemoryArchive::write, MemoryArchive::seek, MemoryArchive::close};
    MemoryArchive memory;
    Tar tar;
    tar_init(&tar, &ops, &memory);
    for(const Entry& entry : entries) {
        TarHeader header = {};
        header.mode = 0644;
        header.size = uint32_t(entry.data.size());
        header.type = entry.type;
        snprintf(header.name, sizeof(header.name), "%s", entry.name.c_str());
        EXPECT_EQ(tar_write_header(&tar, &header), TAR_ESUCCESS) << entry.name;
        EXPECT_EQ(tar_write_data(&tar, entry.data.data(), entry.data.size()), TAR_ESUCCESS);
        EXPECT_EQ(tar_write_member_end(&tar), TAR_ESUCCESS);
    }
    EXPECT_EQ(tar_finalize(&tar), TAR_ESUCCESS);
    return text_of(memory.bytes);
}

bool unpack(Storage* storage, const char* archive_path, const char* destination,
    TarArchiveNameConverter converter = nullptr, tar_unpack_file_cb filter = nullptr) {
    TarArchive* archive = tar_archive_alloc(storage);
    bool ok = tar_archive_open(archive, archive_path, tar_archive_get_mode_for_path(archive_path));
    if(ok) {
        tar_archive_set_file_callback(archive, filter, nullptr);
        ok = tar_archive_unpack_to(archive, destination, converter);
    }
    tar_archive_free(archive);
    return ok;
}

void make_tree(Storage* storage) {
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/t/src"));
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/t/src/empty"));
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/t/src/sub"));
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/t/src/sub/deeper"));
    ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/src/a.txt", "alpha"));
    ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/src/zero", ""));
    ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/src/sub/big.bin", std::string(5000, 'b') + "end"));
    ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/src/sub/deeper/x", std::string(512, 'x')));
}

TEST(TarArchive, TreePackedAndUnpackedComesBackAndTheHostReadsIt) {
    with_storage([](Storage* storage) {
        make_tree(storage);
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/t/pack.tar", TarOpenModeWrite));
        int32_t processed = 0;
        int32_t total = 0;
        EXPECT_FALSE(tar_archive_get_read_progress(archive, &processed, &total));
        ASSERT_TRUE(tar_archive_add_dir(archive, "/ext/t/src", ""));
        ASSERT_TRUE(tar_archive_finalize(archive));
        tar_archive_free(archive);

        ASSERT_TRUE(unpack(storage, "/ext/t/pack.tar", "/ext/t/out"));
        const auto source = tree_of(storage, "/ext/t/src");
        EXPECT_EQ(source.size(), 7u);
        EXPECT_EQ(tree_of(storage, "/ext/t/out"), source);

        const auto host = std::filesystem::temp_directory_path() / ("tar_archive_" + std::to_string(getpid()));
        std::filesystem::create_directories(host);
        std::ofstream(host / "pack.tar", std::ios::binary) << storage_test_read_file(storage, "/ext/t/pack.tar");
        FILE* pipe = popen(("tar -tvf " + (host / "pack.tar").string() + " | awk '{print $3, $6}' | LC_ALL=C sort").c_str(), "r");
        std::string listing;
        char buffer[1024];
        while(fgets(buffer, sizeof(buffer), pipe)) listing += buffer;
        EXPECT_EQ(pclose(pipe), 0);
        EXPECT_EQ(listing, "0 empty/\n0 sub/\n0 sub/deeper/\n0 zero\n5 a.txt\n5003 sub/big.bin\n512 sub/deeper/x\n");
        std::filesystem::remove_all(host);
    });
}

TEST(TarArchive, CompressedArchiveUnpacksWithRisingProgress) {
    with_storage([](Storage* storage) {
        std::string big;
        for(int i = 0; i < 3000; i++) big += "line " + std::to_string(i) + "\n";
        const std::string plain = archive_of({{"res", '5', ""}, {"res/text", '0', big}, {"res/one", '0', "1"}});
        const std::vector<uint8_t> packed = ths_pack(bytes_of(plain));
        ASSERT_LT(packed.size(), plain.size() / 2);
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/res.ths", text_of(packed)));

        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_EQ(tar_archive_get_mode_for_path("/ext/t/res.ths"), TarOpenModeReadHeatshrink);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/t/res.ths", TarOpenModeReadHeatshrink));
        EXPECT_EQ(tar_archive_get_entries_count(archive), 3);
        struct Progress {
            TarArchive* archive;
            std::vector<int32_t> seen;
            int32_t total = 0;
        } progress{archive, {}};
        tar_archive_set_file_callback(
            archive,
            [](const char*, bool, void* context) {
                auto* p = static_cast<Progress*>(context);
                int32_t processed = 0;
                EXPECT_TRUE(tar_archive_get_read_progress(p->archive, &processed, &p->total));
                p->seen.push_back(processed);
                return true;
            },
            &progress);
        ASSERT_TRUE(tar_archive_unpack_to(archive, "/ext/t/out", nullptr));
        tar_archive_free(archive);
        EXPECT_EQ(progress.total, int32_t(packed.size()));
        ASSERT_EQ(progress.seen.size(), 3u);
        EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));
        EXPECT_LE(progress.seen.back(), progress.total);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/t/out/res/text"), big);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/t/out/res/one"), "1");
    });
}

TEST(TarArchive, BrokenCompressedArchivesFail) {
    with_storage([](Storage* storage) {
        const std::string plain = archive_of({{"f", '0', std::string(20000, 'q') + "tail"}, {"g", '0', "g"}});
        const std::string packed = text_of(ths_pack(bytes_of(plain)));
        struct Case {
            const char* what;
            std::string file;
            bool opens;
        };
        std::string bad_magic = packed;
        bad_magic[0] = 'X';
        std::string bad_window = packed;
        bad_window[5] = 30;
        std::string bad_lookahead = packed;
        bad_lookahead[6] = bad_lookahead[5];
        const Case cases[] = {
            {"wrong magic", bad_magic, false},
            {"window out of range", bad_window, false},
            {"look-ahead not below the window", bad_lookahead, false},
            {"header only", packed.substr(0, 7), true},
            {"cut in the middle", packed.substr(0, packed.size() / 2), true},
            {"cut in the first member", packed.substr(0, 40), true},
        };
        for(const Case& c : cases) {
            ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/bad.ths", c.file));
            TarArchive* archive = tar_archive_alloc(storage);
            EXPECT_EQ(tar_archive_open(archive, "/ext/t/bad.ths", TarOpenModeReadHeatshrink), c.opens) << c.what;
            if(c.opens) {
                EXPECT_FALSE(tar_archive_unpack_to(archive, "/ext/t/out", nullptr)) << c.what;
            }
            tar_archive_free(archive);
        }
    });
}

TEST(TarArchive, NamesReachingOutsideFailTheUnpackAndWriteNothingOutside) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/t/dest"));
        const char* names[] = {"../x", "a/../../x", "/abs/x", "a\\..\\x", "c:x", "a/\x01name", "..", "a/./b"};
        for(const char* name : names) {
            ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/evil.tar", archive_of({{name, '0', "evil"}})));
            LogCapture log;
            EXPECT_FALSE(unpack(storage, "/ext/t/evil.tar", "/ext/t/dest")) << name;
            EXPECT_NE(log.text().find("unsafe entry name"), std::string::npos) << name;
            EXPECT_TRUE(tree_of(storage, "/ext/t/dest").empty()) << name;
            EXPECT_FALSE(storage_file_exists(storage, "/ext/t/x")) << name;
            EXPECT_FALSE(storage_file_exists(storage, "/ext/x")) << name;
        }
        // A converter that turns a safe name into an unsafe one is held to the same rules.
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/ok.tar", archive_of({{"fine", '0', "data"}})));
        EXPECT_FALSE(unpack(storage, "/ext/t/ok.tar", "/ext/t/dest", [](ZarnString* n) {
            zarn_string_set_str(n, "../escaped");
        }));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/t/escaped"));
    });
}

TEST(TarArchive, HostStyleArchivesUnpack) {
    with_storage([](Storage* storage) {
        // "./" entries as `tar -C dir .` writes them, an old-style regular file, a file whose
        // folder has no entry of its own, and link and device entries that are skipped.
        const std::string archive = archive_of({
            {"./", '5', ""},
            {"./kept/", '5', ""},
            {"./kept/file", '0', "kept"},
            {"old", '\0', "old style"},
            {"noparent/inner/file", '0', "made"},
            {"link", '2', ""},
            {"hard", '1', ""},
            {"fifo", '6', ""},
        });
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/host.tar", archive));
        LogCapture log;
        ASSERT_TRUE(unpack(storage, "/ext/t/host.tar", "/ext/t/out"));
        const std::map<std::string, std::string> expected = {{"kept/", ""}, {"kept/file", "kept"},
            {"old", "old style"}, {"noparent/", ""}, {"noparent/inner/", ""}, {"noparent/inner/file", "made"}};
        EXPECT_EQ(tree_of(storage, "/ext/t/out"), expected);
        for(const char* skipped : {"link", "hard", "fifo"}) {
            EXPECT_EQ(log.count("not extracting unsupported type \"" + std::string(skipped) + "\""), 1u) << skipped;
        }
    });
}

TEST(TarArchive, FilterLeavesEntriesOutAndConverterRenamesOnlyFiles) {
    with_storage([](Storage* storage) {
        const std::string archive = archive_of({{"apple", '0', "a"}, {"banana", '0', "b"}, {"adir", '5', ""},
            {"dir", '5', ""}, {"dir/file", '0', "f"}});
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/f.tar", archive));
        LogCapture log;
        ASSERT_TRUE(unpack(storage, "/ext/t/f.tar", "/ext/t/out", nullptr,
            [](const char* name, bool, void*) { return name[0] != 'a'; }));
        const std::map<std::string, std::string> filtered = {{"banana", "b"}, {"dir/", ""}, {"dir/file", "f"}};
        EXPECT_EQ(tree_of(storage, "/ext/t/out"), filtered);
        EXPECT_EQ(log.count("filter: skipping entry \"apple\""), 1u);
        EXPECT_EQ(log.count("filter: skipping entry \"adir\""), 1u);

        ASSERT_TRUE(unpack(storage, "/ext/t/f.tar", "/ext/t/conv", [](ZarnString* name) {
            zarn_string_cat_str(name, ".x");
        }));
        const std::map<std::string, std::string> converted = {{"apple.x", "a"}, {"banana.x", "b"}, {"adir/", ""},
            {"dir/", ""}, {"dir/file.x", "f"}};
        EXPECT_EQ(tree_of(storage, "/ext/t/conv"), converted);
    });
}

TEST(TarArchive, SingleMemberAndCounts) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(
            storage, "/ext/t/m.tar", archive_of({{"one", '0', "1"}, {"two", '0', "22"}, {"d", '5', ""}})));
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/t/m.tar", TarOpenModeRead));
        EXPECT_EQ(tar_archive_get_entries_count(archive), 3);
        EXPECT_TRUE(tar_archive_unpack_file(archive, "two", "/ext/t/picked"));
        EXPECT_FALSE(tar_archive_unpack_file(archive, "three", "/ext/t/none"));
        tar_archive_free(archive);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/t/picked"), "22");
        EXPECT_FALSE(storage_file_exists(storage, "/ext/t/none"));

        std::string damaged = archive_of({{"one", '0', "1"}, {"two", '0', "22"}});
        damaged[512 * 2 + 10] ^= 1;
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/m.tar", damaged));
        archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/t/m.tar", TarOpenModeRead));
        EXPECT_EQ(tar_archive_get_entries_count(archive), -1);
        tar_archive_free(archive);
    });
}

TEST(TarArchive, AddFileHoldsTheFileToTheAnnouncedSize) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/t/five", "12345"));
        for(const int32_t size : {4, 6}) {
            TarArchive* archive = tar_archive_alloc(storage);
            ASSERT_TRUE(tar_archive_open(archive, "/ext/t/w.tar", TarOpenModeWrite));
            EXPECT_FALSE(tar_archive_add_file(archive, "/ext/t/five", "five", size)) << size;
            tar_archive_free(archive);
        }
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/t/w.tar", TarOpenModeWrite));
        LogCapture log;
        EXPECT_FALSE(tar_archive_add_file(archive, "/ext/t/missing", "missing", 1));
        EXPECT_EQ(log.count("Failed to open '/ext/t/missing', reties: "), 10u);
        tar_archive_free(archive);
    });
}

TEST(TarArchive, InternalStorageBackupAndRestore) {
    with_storage([](Storage* storage) {
        ASSERT_TRUE(storage_simply_remove_recursive(storage, "/int/tar_test"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/int/tar_test"));
        ASSERT_TRUE(storage_test_write_file(storage, "/int/tar_test/settings", "kept"));
        ASSERT_EQ(storage_int_backup(storage, "/ext/t/backup.tar"), FSE_OK);
        ASSERT_TRUE(storage_simply_remove_recursive(storage, "/int/tar_test"));
        ASSERT_EQ(storage_int_restore(storage, "/ext/t/backup.tar", [](ZarnString* name) {
            if(zarn_string_equal_str(name, "tar_test/settings")) zarn_string_set_str(name, "tar_test/.settings");
        }),
            FSE_OK);
        EXPECT_EQ(storage_test_read_file(storage, "/int/tar_test/.settings"), "kept");
        EXPECT_EQ(storage_int_restore(storage, "/ext/t/none.tar", nullptr), FSE_INTERNAL);
        EXPECT_EQ(storage_int_backup(storage, "/ext/t/no/such/dir/backup.tar"), FSE_INTERNAL);
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/int/tar_test"));
    });
}

} // namespace
