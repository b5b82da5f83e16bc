// Package loader against real packages built by the SDK: preload checks in order, malformed files,
// mapping failures, running an application thread, assets, names and icons, heap balance.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>

#include "lib/korvex_application/firmware_api.h"
#include "lib/korvex_application/korvex_application_i.h"
#include "applications/services/notification/notification_messages.h"
#include "package_file.h"
#include "storage_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/record.h"

namespace {

// The tests that patch a package install the result at this one path again, so a case replaces the
// package of the case before. The asset tests need their own paths, because the asset folder
// follows the package's file name.
constexpr const char* kPath = "/ext/apps/test.kap";

// Runs `body` with the card mounted and the storage record open.
void with_storage(const std::function<void(Storage*)>& body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        body(storage);
        // An ASSERT_ that fails inside `body` returns from that lambda alone, so control still
        // comes back here and the storage record is closed.
        storage_test_close();
    }, 16384);
}

// Both answers of one load. `load` says something about mapping only when `preload` is Success.
struct Loaded {
    KorvexApplicationPreloadStatus preload;
    KorvexApplicationLoadStatus load;
};

// Preloads and (when that succeeds) maps the package at `path`, then frees it.
Loaded load_package(Storage* storage, const char* path) {
    KorvexApplication* app = korvex_application_alloc(storage, firmware_api_interface);
    // `load` starts as UnspecifiedError, which is also a status mapping can return. A test that
    // expects it has to check `preload` as well, or a package that was never mapped would look
    // like a match.
    Loaded result = {korvex_application_preload(app, path), KorvexApplicationLoadStatusUnspecifiedError};
    if(result.preload == KorvexApplicationPreloadStatusSuccess) result.load = korvex_application_map_to_memory(app);
    korvex_application_free(app);
    return result;
}

// Offset of the `index`-th entry of the relocation section `name`.
size_t rela_entry(const Bytes& package, const char* name, size_t index) {
    // Entries are 24 bytes in a 64-bit ELF file, so entry 2 starts 48 bytes into the section.
    // Callers add the field: 0 for the place, 8 for the word with symbol and type.
    size_t offset = 0;
    size_t size = 0;
    EXPECT_TRUE(package_section(package, name, &offset, &size));
    EXPECT_LT(index * sizeof(Elf64_Rela), size);
    return offset + index * sizeof(Elf64_Rela);
}

// Gives the file offset of the section's header in the section table, not of its contents, so that
// a caller can patch a header field by adding the field's offset. On a miss it records a failure
// and returns 0.
size_t section_header(const Bytes& package, const char* name) {
    Elf64_Ehdr header;
    memcpy(&header, package.data(), sizeof(header));
    size_t offset = 0;
    size_t size = 0;
    EXPECT_TRUE(package_section(package, name, &offset, &size));
    // Entry 0 of an ELF section table is the reserved null entry, so the search starts at 1.
    for(size_t i = 1; i < header.e_shnum; i++) {
        Elf64_Shdr shdr;
        const size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        // Copied out rather than cast, since a position in a byte vector carries no promise of
        // alignment for the struct.
        memcpy(&shdr, package.data() + at, sizeof(shdr));
        // Offset and size are compared together: a section that takes no file bytes, such as .bss,
        // can have the same offset as its neighbour.
        if(shdr.sh_offset == offset && shdr.sh_size == size) return at;
    }
    ADD_FAILURE() << name;
    return 0;
}

// One package through its whole life: preload, map, run, free. The heap is measured around all of
// it and has to come back to the byte, and the log then shows that the constructor and destructor
// ran exactly once.
TEST(KorvexApplication, RunsAPackageAndGivesBackAllItsMemory) {
    with_storage([](Storage* storage) {
        package_install(storage, kPath, package_bytes("test_app.kap"));
        // A first round settles whatever the storage service keeps for itself.
        load_package(storage, kPath);
        std::string logged;
        // Room for 65536 characters is taken before the heap is measured. Were the string to grow
        // inside the measured part, its new buffer would show up as lost heap.
        logged.reserve(1 << 16);
        const size_t free_before = memmgr_get_free_heap();
        {
        // The capture lives in an inner scope so that it is destroyed, and its own memory
        // returned, before the heap is measured again.
        LogCapture log;
        KorvexApplication* app = korvex_application_alloc(storage, firmware_api_interface);
        ASSERT_EQ(korvex_application_preload(app, kPath), KorvexApplicationPreloadStatusSuccess);
        const KorvexApplicationManifest* manifest = korvex_application_get_manifest(app);
        EXPECT_STREQ(manifest->name, "Test App");
        EXPECT_EQ(manifest->stack_size, 2048);
        EXPECT_EQ(manifest->api_version.major, 88);
        EXPECT_FALSE(korvex_application_is_plugin(app));
        ASSERT_EQ(korvex_application_map_to_memory(app), KorvexApplicationLoadStatusSuccess);

        // With one application mapped, the head of the global list is that application itself.
        // Freeing it has to unlink it, which is why null is expected after the free.
        EXPECT_EQ(korvex_application_loaded_app_list, app);
        std::vector<std::string> mapped;
        // Names are copied into strings and compared in order, so this also pins the order of the
        // entries: sorted by name, from .bss to .text.
        for(uint32_t i = 0; i < app->state.mmap_entry_count; i++) mapped.push_back(app->state.mmap_entries[i].name);
        EXPECT_EQ(mapped, (std::vector<std::string>{".bss", ".data", ".fini_array", ".init_array", ".rodata", ".text"}));

        ZarnThread* thread = korvex_application_alloc_thread(app, "hello");
        zarn_thread_start(thread);
        // The return code is read after the join, when the thread has finished. The join also has
        // to come before the application is freed, because the thread runs code that lies in the
        // application's memory.
        zarn_thread_join(thread);
        // 10 from the constructor, 19 through the jump table, 100 for the joined strings.
        EXPECT_EQ(zarn_thread_get_return_code(thread), 129);
        // The test does not free the thread itself, so the heap balance below also requires that
        // freeing the application releases the thread it allocated.
        korvex_application_free(app);
        EXPECT_EQ(korvex_application_loaded_app_list, nullptr);
        // Copied after the free, so that lines logged during teardown are included, and before the
        // capture goes out of scope.
        keep_log(log, &logged);
        }
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        // Counts occurrences, moving on one character after a match. A plain find would show that
        // the constructor ran, but not that it ran a single time.
        const auto count = [&logged](const std::string& needle) {
            size_t n = 0;
            for(size_t at = logged.find(needle); at != std::string::npos; at = logged.find(needle, at + 1)) n++;
            return n;
        };
        EXPECT_EQ(count("init ran"), 1u);
        EXPECT_EQ(count("fini ran"), 1u);
        EXPECT_EQ(count("args hello"), 1u);
        char address[32];
        // The package logs the address it got for the imported `sequence_success`. Formatting the
        // test's own address the same way shows that the import was bound to the firmware's object
        // and not to a copy.
        snprintf(address, sizeof(address), "%p", static_cast<const void*>(&sequence_success));
        EXPECT_NE(logged.find(std::string("sequence at ") + address), std::string::npos) << logged;
        EXPECT_NE(logged.find("Total size of loaded sections:"), std::string::npos);
    });
}

// Cases with two wrong fields show which check comes first. Magic 0 with target 7 gives
// InvalidManifest, so the manifest is checked before the target; major 89 with target 7 gives
// TargetMismatch, so the target is checked before the API.
TEST(KorvexApplication, ChecksTheManifestInOrder) {
    struct Case {
        const char* what;
        uint32_t magic;
        uint32_t version;
        uint16_t minor;
        uint16_t major;
        uint16_t target;
        KorvexApplicationPreloadStatus status;
    };
    // The package is built for API 88.4 and target 18. A different minor still loads, while a
    // major that differs by one in either direction is refused: 87 is too old, 89 too new.
    const Case cases[] = {
        {"as built", 0x52474448, 1, 4, 88, 18, KorvexApplicationPreloadStatusSuccess},
        {"another minor", 0x52474448, 1, 9, 88, 18, KorvexApplicationPreloadStatusSuccess},
        {"bad magic", 0x52474449, 1, 4, 88, 18, KorvexApplicationPreloadStatusInvalidManifest},
        {"bad version", 0x52474448, 2, 4, 88, 18, KorvexApplicationPreloadStatusInvalidManifest},
        {"bad magic before target", 0, 1, 4, 88, 7, KorvexApplicationPreloadStatusInvalidManifest},
        {"other target", 0x52474448, 1, 4, 88, 7, KorvexApplicationPreloadStatusTargetMismatch},
        {"target before API", 0x52474448, 1, 4, 89, 7, KorvexApplicationPreloadStatusTargetMismatch},
        {"major one below", 0x52474448, 1, 4, 87, 18, KorvexApplicationPreloadStatusApiTooOld},
        {"major one above", 0x52474448, 1, 0, 89, 18, KorvexApplicationPreloadStatusApiTooNew},
    };
    with_storage([&cases](Storage* storage) {
        const Bytes built = package_bytes("test_app.kap");
        // Found once in the undamaged package. It holds for the copies too, since the patches
        // overwrite bytes in place and move nothing.
        const size_t manifest = package_manifest_offset(built);
        for(const Case& c : cases) {
            Bytes package = built;
            // All five fields are written in each case, including those that keep their value. The
            // "as built" case thus also shows that the patching itself does no harm, and that the
            // offsets 0, 4, 8, 10 and 12 fit the manifest.
            package_put<uint32_t>(package, manifest + 0, c.magic);
            package_put<uint32_t>(package, manifest + 4, c.version);
            package_put<uint16_t>(package, manifest + 8, c.minor);
            package_put<uint16_t>(package, manifest + 10, c.major);
            package_put<uint16_t>(package, manifest + 12, c.target);
            package_install(storage, kPath, package);
            EXPECT_EQ(load_package(storage, kPath).preload, c.status) << c.what;
            // The manifest alone gives the same answer.
            KorvexApplication* app = korvex_application_alloc(storage, firmware_api_interface);
            EXPECT_EQ(korvex_application_preload_manifest(app, kPath), c.status) << c.what;
            korvex_application_free(app);
        }
    });
}

TEST(KorvexApplication, StatusTexts) {
    EXPECT_STREQ(korvex_application_preload_status_to_string(KorvexApplicationPreloadStatusApiTooOld),
        "Update Application to use with this Firmware (ApiTooOld)");
    EXPECT_STREQ(korvex_application_preload_status_to_string(KorvexApplicationPreloadStatusApiTooNew),
        "Update Firmware to use with this Application (ApiTooNew)");
    EXPECT_STREQ(korvex_application_preload_status_to_string(KorvexApplicationPreloadStatusTargetMismatch),
        "Hardware target mismatch");
    // 99 has no enumerator, so this reaches the fallback text.
    EXPECT_STREQ(korvex_application_preload_status_to_string(KorvexApplicationPreloadStatus(99)), "Unknown error");
    EXPECT_STREQ(korvex_application_load_status_to_string(KorvexApplicationLoadStatusMissingImports),
        "Update Firmware to use with this Application (MissingImports)");
}

// Files that are not packages, or whose records point outside the file or the heap, are refused
// with nothing left allocated.
TEST(KorvexApplication, RefusesMalformedFiles) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        KorvexApplicationPreloadStatus status;
        // Text that the log must contain, or null when the case checks the status alone.
        const char* logged;
    };
    // The minimum keeps this from growing a file, as resize would pad a shorter one with zeros. A
    // cut at 20 leaves the 16 identification bytes and four more; a cut at 64 leaves exactly the
    // ELF header.
    const auto truncate_to = [](size_t size) { return [size](Bytes& p) { p.resize(std::min(size, p.size())); }; };
    // Overwrites a 64-bit field of a section header: 24 is the section's file offset, 32 its size,
    // 48 its alignment. The values are captured by copy because the returned lambda runs long
    // after this call has ended.
    const auto header_field = [](const char* section, size_t field, uint64_t value) {
        return [=](Bytes& p) { package_put<uint64_t>(p, section_header(p, section) + field, value); };
    };
    // The bare numbers are offsets in the ELF header: 4 is the class, 18 the machine, 40 the
    // section table's offset, 62 the string table's index. An oversized .text is an invalid file
    // because its bytes have to be read from it; .bss has no bytes in the file, so the same damage
    // runs into the heap's limit instead and gives NotEnoughMemory.
    const Case cases[] = {
        {"empty", truncate_to(0), KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"identification only", truncate_to(20), KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"header only", truncate_to(64), KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"half", [](Bytes& p) { p.resize(p.size() / 2); }, KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"last byte missing", [](Bytes& p) { p.pop_back(); }, KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"text", [](Bytes& p) { p.assign(300, 'x'); }, KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"other machine", [](Bytes& p) { package_put<uint16_t>(p, 18, EM_ARM); },
            KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"32-bit class", [](Bytes& p) { p[4] = ELFCLASS32; }, KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"section table past the end", [](Bytes& p) { package_put<uint64_t>(p, 40, p.size() + 100); },
            KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"string table index past the table", [](Bytes& p) { package_put<uint16_t>(p, 62, 500); },
            KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"84-byte manifest", header_field(".kapmeta", 32, 84), KorvexApplicationPreloadStatusInvalidFile, nullptr},
        {"text outside the file", header_field(".text", 24, 1u << 30), KorvexApplicationPreloadStatusInvalidFile,
            "Error loading section '.text'"},
        {"text running past the end", header_field(".text", 32, 1u << 20), KorvexApplicationPreloadStatusInvalidFile,
            "Error loading section '.text'"},
        {"bss larger than the heap", header_field(".bss", 32, 64u << 20), KorvexApplicationPreloadStatusNotEnoughMemory,
            "Not enough memory to load section data"},
        {"bss of 2^63 bytes", header_field(".bss", 32, 1ull << 63), KorvexApplicationPreloadStatusNotEnoughMemory,
            "Not enough memory to load section data"},
        {"alignment not a power of two", header_field(".text", 48, 3), KorvexApplicationPreloadStatusInvalidFile,
            nullptr},
        {"relocations past the end", header_field(".rela.text", 24, 1u << 30),
            KorvexApplicationPreloadStatusInvalidFile, "    seek/read fail"},
        {"symbol table past the end", header_field(".symtab", 24, 1u << 30), KorvexApplicationPreloadStatusInvalidFile,
            nullptr},
    };
    with_storage([&cases](Storage* storage) {
        const Bytes built = package_bytes("test_app.kap");
        package_install(storage, kPath, built);
        // A load of the sound package outside the measurement, so that what the storage service
        // keeps after its first use is not counted against the first case.
        load_package(storage, kPath);
        for(const Case& c : cases) {
            Bytes package = built;
            c.damage(package);
            package_install(storage, kPath, package);
            // The log's copy is held in a buffer taken before the heap is measured.
            std::string logged;
            logged.reserve(1 << 16);
            // Taken after the package is installed and the log buffer reserved, so the difference
            // covers the load alone.
            const size_t free_before = memmgr_get_free_heap();
            {
                LogCapture log;
                EXPECT_EQ(load_package(storage, kPath).preload, c.status) << c.what;
                keep_log(log, &logged);
            }
            EXPECT_EQ(memmgr_get_free_heap(), free_before) << c.what;
            if(c.logged) {
                EXPECT_NE(logged.find(c.logged), std::string::npos) << c.what << "\n" << logged;
            }
        }
    });
}

// These packages pass preload and fail in mapping, where relocations are applied and the entry
// point is checked. A failed mapping has to return its memory too.
TEST(KorvexApplication, MappingFailsOnWhatItCannotRelocate) {
    struct Case {
        const char* what;
        const char* file;
        std::function<void(Bytes&)> damage;
        KorvexApplicationLoadStatus status;
        const char* logged;
    };
    // Field 0 is the place to patch. Field 8 holds the symbol index in its upper 32 bits and the
    // type in its lower 32: (2 << 32) | 99 is symbol 2 with type 99, and (5000 << 32) | 1 is
    // symbol 5000 with type 1.
    const auto entry_field = [](size_t index, size_t field, uint64_t value) {
        return [=](Bytes& p) { package_put<uint64_t>(p, rela_entry(p, ".rela.text", index) + field, value); };
    };
    // For packages that cannot be mapped just as they were built.
    const auto none = [](Bytes&) {};
    // Relocation failures of any kind listed here come back as MissingImports, so the log text is
    // what tells them apart. The last case patches the entry point, at offset 24 of the ELF
    // header, and gives UnspecifiedError.
    const Case cases[] = {
        {"unknown import", "test_import.kap", none, KorvexApplicationLoadStatusMissingImports,
            "  No symbol address of no_such_fn"},
        {"position-independent code", "test_pic.kap", none, KorvexApplicationLoadStatusMissingImports,
            "  Undefined relocation"},
        {"unknown type", "test_app.kap", entry_field(0, 8, (uint64_t(2) << 32) | 99),
            KorvexApplicationLoadStatusMissingImports, "  Undefined relocation 99"},
        {"place outside the section", "test_app.kap", entry_field(0, 0, 0x100000),
            KorvexApplicationLoadStatusMissingImports, "outside the section"},
        {"place at the last bytes", "test_app.kap",
            [](Bytes& p) {
                size_t offset = 0;
                size_t size = 0;
                package_section(p, ".text", &offset, &size);
                // The place starts inside the section but has four bytes left. A check of the
                // start alone would let it through; the width of the write has to be counted as
                // well, hence a different message from the case that starts outside.
                package_put<uint64_t>(p, rela_entry(p, ".rela.text", 0), size - 4);
            },
            KorvexApplicationLoadStatusMissingImports, "cannot be applied"},
        {"symbol index past the table", "test_app.kap", entry_field(0, 8, (uint64_t(5000) << 32) | 1),
            KorvexApplicationLoadStatusMissingImports, "  symbol read fail"},
        {"entry outside .text", "test_app.kap", [](Bytes& p) { package_put<uint64_t>(p, 24, 1u << 20); },
            KorvexApplicationLoadStatusUnspecifiedError, "Entry point outside .text"},
    };
    with_storage([&cases](Storage* storage) {
        for(const Case& c : cases) {
            Bytes package = package_bytes(c.file);
            c.damage(package);
            package_install(storage, kPath, package);
            // An unmeasured round with this same package comes first, so that the second one
            // starts from a settled heap.
            load_package(storage, kPath);
            // The log's copy is held in a buffer taken before the heap is measured.
            std::string logged;
            logged.reserve(1 << 16);
            const size_t free_before = memmgr_get_free_heap();
            Loaded loaded;
            {
                LogCapture log;
                loaded = load_package(storage, kPath);
                keep_log(log, &logged);
            }
            EXPECT_EQ(memmgr_get_free_heap(), free_before) << c.what;
            // Without this check the entry point case could pass for the wrong reason, as `load`
            // is UnspecifiedError too when preload fails.
            EXPECT_EQ(loaded.preload, KorvexApplicationPreloadStatusSuccess) << c.what;
            EXPECT_EQ(loaded.load, c.status) << c.what;
            EXPECT_NE(logged.find(c.logged), std::string::npos) << c.what << "\n" << logged;
            if(c.status == KorvexApplicationLoadStatusMissingImports) {
                EXPECT_NE(logged.find("Error relocating section '.text'"), std::string::npos) << c.what;
            }
        }
    });
}

// The same application with its relocations in compact form must behave as before. The 129 needs
// the constructor, the jump table and the joined strings to work, so a relocation applied wrongly
// is likely to change it. The null argument shows that a thread can start without one.
TEST(KorvexApplication, CompactRelocationsAloneCarryAPackage) {
    with_storage([](Storage* storage) {
        package_install(storage, kPath, package_with_fast_relocations(package_bytes("test_app.kap")));
        KorvexApplication* app = korvex_application_alloc(storage, firmware_api_interface);
        ASSERT_EQ(korvex_application_preload(app, kPath), KorvexApplicationPreloadStatusSuccess);
        ASSERT_EQ(korvex_application_map_to_memory(app), KorvexApplicationLoadStatusSuccess);
        ZarnThread* thread = korvex_application_alloc_thread(app, nullptr);
        zarn_thread_start(thread);
        zarn_thread_join(thread);
        EXPECT_EQ(zarn_thread_get_return_code(thread), 129);
        korvex_application_free(app);
    });
}

// Damage to the compact records is found in mapping, not in preload, and is reported as
// MissingImports; the log tells the causes apart.
TEST(KorvexApplication, CompactRelocationsThatCannotBeApplied) {
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        // Bytes to overwrite at `at`. 0 means that the common patch is skipped and the case is
        // handled by its name further down, because its position depends on the records.
        size_t width;
        const char* logged;
    };
    // Offsets into ".fast.rel.text": the version byte, then the first record (kind, value, ...).
    const Case cases[] = {
        {"another version", 0, 2, 1, "Unsupported fast relocation version 2"},
        {"unknown import", 0, 0, 0, "(string not found)"},
        {"unloaded section", 6, 500, 4, "No section 500 for fast relocation"},
        {"place past the section", 0, 0, 0, "outside the section"},
        {"more records than bytes", 1, 100000, 4, "  reloc read fail"},
    };
    with_storage([&cases](Storage* storage) {
        const Bytes built = package_with_fast_relocations(package_bytes("test_app.kap"));
        size_t offset = 0;
        size_t size = 0;
        // The bytes start with the version at 0, the record count at 1 to 4 and the first record
        // at 5. That record's kind is byte 5 and its value starts at 6, which is where the section
        // number 500 goes.
        ASSERT_TRUE(package_section(built, ".fast.rel.text", &offset, &size));
        for(const Case& c : cases) {
            Bytes package = built;
            if(c.width == 1) package.at(offset + c.at) = uint8_t(c.value);
            if(c.width == 4) package_put<uint32_t>(package, offset + c.at, c.value);
            // Records are 16 bytes (section-relative) or 12 (import), each with one place.
            size_t record = offset + 5;
            while(package.at(record) & 0x80) record += 16;
            // The four bytes after the kind name the import; the new value matches no known name.
            // Comparing as std::string compares the text, where two char pointers would compare
            // addresses.
            if(std::string(c.what) == "unknown import") package_put<uint32_t>(package, record + 1, 0x12345678);
            if(std::string(c.what) == "place past the section") {
                const size_t first = offset + 5;
                // The place is the last three bytes of a record: 13 to 15 of the 16-byte kind, 9
                // to 11 of the 12-byte kind. All three are overwritten to make an offset far
                // beyond the section.
                const size_t place = first + ((package.at(first) & 0x80) ? 13 : 9);
                package.at(place) = 0xFF;
                package.at(place + 1) = 0xFF;
                package.at(place + 2) = 0x7F;
            }
            package_install(storage, kPath, package);
            std::string logged;
            logged.reserve(1 << 16);
            Loaded loaded;
            {
                LogCapture log;
                loaded = load_package(storage, kPath);
                keep_log(log, &logged);
            }
            EXPECT_EQ(loaded.preload, KorvexApplicationPreloadStatusSuccess) << c.what;
            EXPECT_EQ(loaded.load, KorvexApplicationLoadStatusMissingImports) << c.what;
            EXPECT_NE(logged.find(c.logged), std::string::npos) << c.what << "\n" << logged;
        }
    });
}

// Three loads of one package: the first unpacks, the second finds the assets current and leaves
// the folder alone, and the third has a changed signature and replaces the folder. The file
// stale.txt tells the last two apart.
TEST(KorvexApplication, UnpacksAssetsOncePerSignature) {
    with_storage([](Storage* storage) {
        const char* folder = "/ext/apps_assets/test_assets";
        // It may not be there.
        (void)storage_simply_remove_recursive(storage, folder);
        Bytes package = package_bytes("test_assets.kap");
        package_install(storage, "/ext/apps/test_assets.kap", package);
        ASSERT_EQ(load_package(storage, "/ext/apps/test_assets.kap").preload, KorvexApplicationPreloadStatusSuccess);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/apps_assets/test_assets/readme.txt"), "first asset\n");
        EXPECT_EQ(storage_test_read_file(storage, "/ext/apps_assets/test_assets/sub/data.bin"), "nested asset\n");

        // Current assets are left alone: a file added since stays.
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/apps_assets/test_assets/stale.txt", "stale"));
        ASSERT_EQ(load_package(storage, "/ext/apps/test_assets.kap").preload, KorvexApplicationPreloadStatusSuccess);
        EXPECT_TRUE(storage_file_exists(storage, "/ext/apps_assets/test_assets/stale.txt"));

        // A new signature unpacks afresh: the stale file goes.
        size_t offset = 0;
        size_t size = 0;
        // Byte 20 of this section is part of the signature. Flipping all its bits is sure to give
        // a different one, while the packed files stay as they were, so readme.txt must come back
        // with the same text.
        ASSERT_TRUE(package_section(package, ".kapassets", &offset, &size));
        package[offset + 20] ^= 0xFF;
        package_install(storage, "/ext/apps/test_assets.kap", package);
        ASSERT_EQ(load_package(storage, "/ext/apps/test_assets.kap").preload, KorvexApplicationPreloadStatusSuccess);
        EXPECT_FALSE(storage_file_exists(storage, "/ext/apps_assets/test_assets/stale.txt"));
        EXPECT_EQ(storage_test_read_file(storage, "/ext/apps_assets/test_assets/readme.txt"), "first asset\n");
    });
}

TEST(KorvexApplication, RefusesAssetNamesOutsideItsFolder) {
    // Same-length replacements of "readme.txt" inside the package.
    const char* names[] = {"../dme.txt", "/readme.tx", "sub\\me.txt", "rea:me.txt", "./../e.txt", "sub/../..x"};
    with_storage([&names](Storage* storage) {
        const Bytes built = package_bytes("test_assets.kap");
        const std::string original = "readme.txt";
        // Finds the first occurrence in the undamaged package. The iterator belongs to `built`, so
        // it is turned into a distance before it is used on a copy.
        const auto at = std::search(built.begin(), built.end(), original.begin(), original.end());
        ASSERT_NE(at, built.end());
        for(const char* name : names) {
            // It may not be there.
            (void)storage_simply_remove_recursive(storage, "/ext/apps_assets/test_assets");
            // It may not be there.
            (void)storage_simply_remove(storage, "/ext/apps_assets/dme.txt");
            Bytes package = built;
            // Ten characters replace ten, without a terminator, so lengths and offsets recorded in
            // the package still hold and the name is the sole thing wrong with it.
            std::copy(name, name + original.size(), package.begin() + (at - built.begin()));
            package_install(storage, "/ext/apps/test_assets.kap", package);
            EXPECT_EQ(load_package(storage, "/ext/apps/test_assets.kap").preload, KorvexApplicationPreloadStatusInvalidFile)
                << name;
            // This is where "../dme.txt" would land: one level up from the asset folder.
            EXPECT_FALSE(storage_file_exists(storage, "/ext/apps_assets/dme.txt")) << name;
            // A refused package must not leave a signature behind either, or the folder would look
            // as if it had been unpacked in full.
            EXPECT_FALSE(storage_file_exists(storage, "/ext/apps_assets/test_assets/.assets.signature")) << name;
        }
    });
}

// Without its extension ".kap" leaves an empty name, so the package's folder would be
// /ext/apps_assets itself, which other packages share. Unpacking afresh there would clear their
// files; keep.txt stands for them.
TEST(KorvexApplication, RefusesAssetsOfAPackageWithoutAName) {
    with_storage([](Storage* storage) {
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/apps_assets"));
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/apps_assets/keep.txt", "other package"));
        package_install(storage, "/ext/apps/.kap", package_bytes("test_assets.kap"));
        EXPECT_EQ(load_package(storage, "/ext/apps/.kap").preload, KorvexApplicationPreloadStatusInvalidFile);
        EXPECT_TRUE(storage_file_exists(storage, "/ext/apps_assets/keep.txt"));
    });
}

TEST(KorvexApplication, NameAndIconFromTheManifest) {
    with_storage([](Storage* storage) {
        package_install(storage, "/ext/apps/a.kap", package_bytes("test_app.kap"));
        package_install(storage, "/ext/apps/b.kap", package_bytes("test_import.kap"));
        Bytes broken = package_bytes("test_app.kap");
        // Raises the API major to 89, one above the firmware's, so that c.kap fails in preload.
        package_put<uint16_t>(broken, package_manifest_offset(broken) + 10, 89);
        package_install(storage, "/ext/apps/c.kap", broken);

        uint8_t icon[32];
        // The function takes the address of a pointer to the icon buffer, so a variable is needed.
        // It points to the caller's own 32 bytes.
        uint8_t* icon_data = icon;
        ZarnString* name = zarn_string_alloc();
        ZarnString* path = zarn_string_alloc_set_str("/ext/apps/a.kap");
        memset(icon, 0xAA, sizeof(icon));
        ASSERT_TRUE(korvex_application_load_name_and_icon(path, storage, &icon_data, name));
        EXPECT_STREQ(zarn_string_get_cstr(name), "Test App");
        // A raw frame of the 10x10 picture: a frame line, two eyes, a mouth.
        const uint8_t frame[21] = {0, 0xFF, 0x03, 0x01, 0x02, 0xCD, 0x02, 0xCD, 0x02, 0x01, 0x02, 0x01, 0x02, 0x85,
            0x02, 0x79, 0x02, 0x01, 0x02, 0xFF, 0x03};
        // The frame is one leading byte and ten rows of two bytes, 21 in all. The lowest bit is
        // the leftmost pixel: 0xFF, 0x03 is a full row of ten, and 0x01, 0x02 sets just the two
        // edges.
        EXPECT_EQ(Bytes(icon, icon + 21), Bytes(frame, frame + 21));

        zarn_string_set_str(path, "/ext/apps/b.kap");
        // Filled again, as the buffer still holds the first icon and an untouched byte could not
        // be told from an old one.
        memset(icon, 0xAA, sizeof(icon));
        ASSERT_TRUE(korvex_application_load_name_and_icon(path, storage, &icon_data, name));
        // The file is called b.kap, so this name can only have come from the manifest.
        EXPECT_STREQ(zarn_string_get_cstr(name), "test_import");
        EXPECT_EQ(icon[0], 0xAA) << "no icon in the manifest: the caller's stays";

        LogCapture log;
        zarn_string_set_str(path, "/ext/apps/c.kap");
        EXPECT_FALSE(korvex_application_load_name_and_icon(path, storage, &icon_data, name));
        EXPECT_NE(log.text().find("Failed to preload /ext/apps/c.kap"), std::string::npos);
        zarn_string_free(path);
        zarn_string_free(name);
    });
}

} // namespace
