// Update packages on the card: the manifest's keys and validity, every prepare result, the pointer
// file and the folder register, the resources manifest read both ways, and the backup helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "lib/toolbox/crc32_calc.h"
#include "lib/update_util/resources/manifest.h"
#include "lib/update_util/update_manifest.h"
#include "lib/update_util/update_operation.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

constexpr char kPackage[] = "/ext/update/pkg";
const std::string kStage = "stage program bytes";

template <typename Body>
void with_storage(Body body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        ASSERT_TRUE(storage_simply_remove_recursive(storage, "/ext/update"));
        ASSERT_TRUE(storage_simply_remove(storage, "/ext/.kupdate"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/update"));
        ASSERT_TRUE(storage_simply_mkdir(storage, kPackage));
        zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeNormal);
        zarn_hal_rtc_set_register(ZarnHalRtcRegisterUpdateFolderFSIndex, UPDATE_OPERATION_NO_FOLDER_INDEX);
        body(storage);
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/update"));
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/.kupdate"));
        zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeNormal);
        storage_test_close();
    });
}

std::string crc_hex(const std::string& data) {
    const uint32_t crc = crc32_calc_buffer(0, data.data(), data.size());
    char text[16];
    // Memory order: the least significant byte first.
    snprintf(text, sizeof(text), "%02X %02X %02X %02X", crc & 0xff, (crc >> 8) & 0xff, (crc >> 16) & 0xff, crc >> 24);
    return text;
}

std::string manifest_text(int version, const std::string& body) {
    return "Filetype: Korvex firmware upgrade configuration\nVersion: " + std::to_string(version) + "\n" + body;
}

// The test process reads no board identity (hardware target 0), so the target is not checked here.
std::string required_keys(const std::string& stage = kStage) {
    return "Info: 1.2.3\nTarget: 18\nLoader: stage.bin\nLoader CRC: " + crc_hex(stage) + "\n";
}

void put_package(Storage* storage, const std::string& manifest, bool with_stage = true) {
    ASSERT_TRUE(storage_test_write_file(storage, (std::string(kPackage) + "/update.kuf").c_str(), manifest));
    if(with_stage) {
        ASSERT_TRUE(storage_test_write_file(storage, (std::string(kPackage) + "/stage.bin").c_str(), kStage));
    }
}

UpdateManifest* parse_mem(const std::string& text) {
    UpdateManifest* manifest = update_manifest_alloc();
    update_manifest_init_mem(manifest, reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()));
    return manifest;
}

TEST(UpdateManifest, KeysAreReadWhateverOptionalOnesAreMissing) {
    fw_test_run([] {
        // No "Firmware" and no "Radio": the keys after them are still found.
        UpdateManifest* manifest = parse_mem(manifest_text(2, required_keys() +
            "Radio version: 01 02 03 04 05 06\nResources: res.ths\nSplashscreen: splash.bin\n"));
        EXPECT_TRUE(manifest->valid);
        EXPECT_EQ(manifest->manifest_version, 2u);
        EXPECT_STREQ(zarn_string_get_cstr(manifest->version), "1.2.3");
        EXPECT_EQ(manifest->target, 18u);
        EXPECT_EQ(manifest->staged_loader_crc, crc32_calc_buffer(0, kStage.data(), kStage.size()));
        EXPECT_STREQ(zarn_string_get_cstr(manifest->resource_bundle), "res.ths");
        EXPECT_STREQ(zarn_string_get_cstr(manifest->splash_file), "splash.bin");
        EXPECT_TRUE(zarn_string_empty(manifest->firmware_dfu_image));
        EXPECT_EQ(manifest->radio_version.major, 1);
        EXPECT_EQ(manifest->radio_version.type, 6);
        update_manifest_free(manifest);
    });
}

TEST(UpdateManifest, ValidityTable) {
    fw_test_run([] {
        struct Case {
            const char* what;
            std::string text;
            bool valid;
        };
        const Case cases[] = {
            {"only the required keys", manifest_text(2, required_keys()), false},
            {"firmware named", manifest_text(2, required_keys() + "Firmware: fw.dfu\n"), true},
            {"radio named", manifest_text(2, required_keys() + "Radio: radio.bin\n"), true},
            {"version 1 still parses", manifest_text(1, required_keys() + "Firmware: fw.dfu\n"), true},
            {"no Loader CRC", manifest_text(2, "Info: x\nTarget: 18\nLoader: s\nFirmware: f\n"), false},
            {"required keys out of order", manifest_text(2, "Target: 18\nInfo: x\nLoader: s\nLoader CRC: 00 00 00 00\nFirmware: f\n"), false},
            {"another file type", "Filetype: Something else\nVersion: 2\n" + required_keys() + "Firmware: f\n", false},
            {"empty", "", false},
        };
        for(const Case& c : cases) {
            UpdateManifest* manifest = parse_mem(c.text);
            EXPECT_EQ(manifest->valid, c.valid) << c.what;
            update_manifest_free(manifest);
        }
    });
}

TEST(UpdateManifest, OptionByteDataNeedsConsistentMasks) {
    fw_test_run([] {
        auto pairs = [](uint32_t base, uint32_t complement) {
            std::string hex;
            for(int pair = 0; pair < 16; pair++) {
                for(uint32_t word : {base, complement}) {
                    for(int b = 0; b < 4; b++) {
                        char byte[4];
                        snprintf(byte, sizeof(byte), "%02X ", (word >> (8 * b)) & 0xff);
                        hex += byte;
                    }
                }
            }
            hex.pop_back();
            return hex;
        };
        struct Case {
            const char* what;
            uint32_t ref, mask, mask_complement;
            bool present;
        };
        const Case cases[] = {
            {"reference within the mask", 0x0F, 0xFF, 0xFF, true},
            {"all-zero reference", 0, 0xFF, 0xFF, false},
            {"mask halves differ", 0x0F, 0xFF, 0xFE, false},
            {"reference outside the mask", 0x1F0, 0xFF, 0xFF, false},
        };
        for(const Case& c : cases) {
            UpdateManifest* manifest = parse_mem(manifest_text(2, required_keys() + "Firmware: f\nOB reference: " +
                pairs(c.ref, c.ref) + "\nOB mask: " + pairs(c.mask, c.mask_complement) + "\nOB write mask: " +
                pairs(0xFF, 0xFF) + "\n"));
            EXPECT_TRUE(manifest->valid) << c.what;
            EXPECT_EQ(update_manifest_has_obdata(manifest), c.present) << c.what;
            update_manifest_free(manifest);
        }
    });
}

TEST(UpdateOperation, PrepareResultsAndTexts) {
    with_storage([](Storage* storage) {
        const std::string good = manifest_text(2, required_keys() + "Firmware: fw.dfu\n");
        std::string off_by_one = kStage;
        off_by_one[3] ^= 1;
        struct Case {
            const char* what;
            std::string manifest;
            bool stage;
            std::string path;
            const char* text;
        };
        const std::string path = std::string(kPackage) + "/update.kuf";
        const Case cases[] = {
            {"stage one byte off", manifest_text(2, required_keys(off_by_one) + "Firmware: fw.dfu\n"), true, path,
                "Corrupted Stage2 loader"},
            {"no stage", good, false, path, "Missing Stage2 loader"},
            {"version 1", manifest_text(1, required_keys() + "Firmware: fw.dfu\n"), true, path,
                "Update package is too old"},
            {"only the required keys", manifest_text(2, required_keys()), true, path, "Invalid manifest data"},
            {"stage outside the package", manifest_text(2, "Info: x\nTarget: 18\nLoader: ../stage.bin\nLoader CRC: " +
                crc_hex(kStage) + "\nFirmware: f\n"), true, path, "Invalid manifest data"},
            {"no manifest", good, true, std::string(kPackage) + "/none.kuf", "Update folder not found"},
            {"manifest on internal storage", good, true, "/int/update.kuf", "Invalid manifest name or location"},
        };
        for(const Case& c : cases) {
            ASSERT_TRUE(storage_simply_remove(storage, (std::string(kPackage) + "/stage.bin").c_str()));
            put_package(storage, c.manifest, c.stage);
            const UpdatePrepareResult result = update_operation_prepare(c.path.c_str());
            EXPECT_STREQ(update_operation_describe_preparation_result(result), c.text) << c.what;
            EXPECT_EQ(zarn_hal_rtc_get_boot_mode(), ZarnHalRtcBootModeNormal) << c.what;
            EXPECT_FALSE(storage_file_exists(storage, "/ext/.kupdate")) << c.what;
        }
        EXPECT_STREQ(update_operation_describe_preparation_result(UpdatePrepareResult(12)), "...");

        put_package(storage, good);
        ASSERT_EQ(update_operation_prepare("/any/update/pkg/update.kuf"), UpdatePrepareResultOK);
        EXPECT_EQ(storage_test_read_file(storage, "/ext/.kupdate"), path);
        EXPECT_EQ(zarn_hal_rtc_get_boot_mode(), ZarnHalRtcBootModePreUpdate);
        update_operation_disarm();
        EXPECT_EQ(zarn_hal_rtc_get_boot_mode(), ZarnHalRtcBootModeNormal);
        EXPECT_EQ(zarn_hal_rtc_get_register(ZarnHalRtcRegisterUpdateFolderFSIndex), UPDATE_OPERATION_NO_FOLDER_INDEX);
        EXPECT_FALSE(storage_file_exists(storage, "/ext/.kupdate"));
    });
}

TEST(UpdateOperation, PointerFileAndFolderRegister) {
    with_storage([](Storage* storage) {
        const std::string path = std::string(kPackage) + "/update.kuf";
        put_package(storage, manifest_text(2, required_keys() + "Firmware: f\n"));
        ZarnString* found = zarn_string_alloc();
        struct Case {
            const char* what;
            std::string pointer;
            bool found;
        };
        const Case cases[] = {
            {"the manifest's path", path, true},
            {"empty pointer", "", false},
            {"a missing file", "/ext/update/pkg/none.kuf", false},
            {"255 bytes", "/ext/" + std::string(250, 'a'), false},
            {"a NUL inside", std::string("/ext/update/pkg/update.kuf\0x", 28), false},
        };
        // A pointer that exists but is bad gives no path, even with the register set.
        zarn_hal_rtc_set_register(ZarnHalRtcRegisterUpdateFolderFSIndex, 1);
        for(const Case& c : cases) {
            ASSERT_TRUE(storage_test_write_file(storage, "/ext/.kupdate", c.pointer));
            EXPECT_EQ(update_operation_get_current_package_manifest_path(storage, found), c.found) << c.what;
            if(c.found) {
                EXPECT_EQ(zarn_string_get_cstr(found), c.pointer) << c.what;
            }
        }
        ASSERT_TRUE(storage_simply_remove(storage, "/ext/.kupdate"));
        // Without a pointer: the register picks the folder.
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/update/update.kuf", "x"));
        const struct {
            uint32_t index;
            bool found;
            const char* path;
        } registers[] = {
            {0, true, "/ext/update/update.kuf"},
            {1, true, "/ext/update/pkg/update.kuf"},
            {3, false, ""},
            {UPDATE_OPERATION_NO_FOLDER_INDEX, false, ""},
        };
        for(const auto& r : registers) {
            zarn_hal_rtc_set_register(ZarnHalRtcRegisterUpdateFolderFSIndex, r.index);
            EXPECT_EQ(update_operation_get_current_package_manifest_path(storage, found), r.found) << r.index;
            EXPECT_STREQ(zarn_string_get_cstr(found), r.path) << r.index;
        }
        zarn_string_free(found);
    });
}

TEST(ResourceManifest, ReadForwardsAndBackwards) {
    with_storage([](Storage* storage) {
        const std::string hash(32, 'a');
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/update/Manifest",
            "V:0\r\nT:1700000000\n\tD:a\nnonsense\nD:a/b\nF:" + hash + ":12:a/b/c\n"
            "F:" + std::string(31, 'b') + ":1:short\n  F:" + hash + ":3:a/d  \n"));
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/update/Manifest"));
        std::vector<std::string> forward;
        while(ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
            forward.push_back(std::to_string(entry->type) + ":" + zarn_string_get_cstr(entry->name) + ":" +
                              std::to_string(entry->size));
            if(entry->type == ResourceManifestEntryTypeFile) {
                EXPECT_EQ(entry->hash[0], 0xaa);
            }
        }
        const std::vector<std::string> expected = {"1:0:0", "2:1700000000:0", "3:a:0", "3:a/b:0", "4:a/b/c:12", "4:a/d:3"};
        EXPECT_EQ(forward, expected);
        std::vector<std::string> backward;
        while(ResourceManifestEntry* entry = resource_manifest_reader_previous(reader)) {
            backward.push_back(std::to_string(entry->type) + ":" + zarn_string_get_cstr(entry->name) + ":" +
                               std::to_string(entry->size));
        }
        EXPECT_EQ(backward, std::vector<std::string>(expected.rbegin(), expected.rend()));

        resource_manifest_reader_free(reader);

        // A file line whose size does not parse ends the read.
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/update/Manifest", "D:x\nF:" + hash + ":big:y\nD:z\n"));
        reader = resource_manifest_reader_alloc(storage);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/update/Manifest"));
        ASSERT_NE(resource_manifest_reader_next(reader), nullptr);
        EXPECT_EQ(resource_manifest_reader_next(reader), nullptr);
        resource_manifest_reader_free(reader);
    });
}

TEST(UpdateOperation, BackupRestoresHiddenSettingsNames) {
    with_storage([](Storage* storage) {
        const struct {
            const char* name;
            const char* converted;
        } names[] = {{"bt.keys", ".bt.keys"}, {"bt.settings", ".bt.settings"},
            {"desktop.settings", ".desktop.settings"}, {"notification.settings", ".notification.settings"},
            {"slideshow", ".slideshow"}, {"tamby.state", ".tamby.state"}, {".bt.keys", ".bt.keys"},
            {"other.settings", "other.settings"}, {"dir/bt.keys", "dir/bt.keys"}, {"", ""}};
        ZarnString* name = zarn_string_alloc();
        for(const auto& n : names) {
            zarn_string_set_str(name, n.name);
            backup_name_converter(name);
            EXPECT_STREQ(zarn_string_get_cstr(name), n.converted) << n.name;
        }
        zarn_string_free(name);

        ASSERT_TRUE(storage_test_write_file(storage, "/int/upd_test.bin", "internal"));
        ASSERT_TRUE(int_backup_create(storage, "/ext/update/backup.tar"));
        ASSERT_TRUE(storage_simply_remove(storage, "/int/upd_test.bin"));
        ASSERT_TRUE(int_backup_unpack(storage, "/ext/update/backup.tar"));
        EXPECT_EQ(storage_test_read_file(storage, "/int/upd_test.bin"), "internal");
        EXPECT_FALSE(int_backup_unpack(storage, "/ext/update/none.tar"));
        EXPECT_TRUE(storage_simply_remove(storage, "/int/upd_test.bin"));
    });
}

} // namespace
