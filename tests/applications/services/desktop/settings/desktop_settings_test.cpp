// Desktop settings file: what loads, what the previous version becomes, and what falls back to the
// defaults (which are then written back).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "applications/services/desktop/desktop_settings.h"
#include "storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Bytes after the file header in version 11. The tests address names inside it as 6 + n * 128, the
// fields being 128 bytes long.
constexpr size_t kPayloadSize = 1032;

// Builds the eight-byte header (magic, version, checksum, five zeros) and appends the payload. The
// checksum is the byte sum modulo 256: 0x30 and 0x75 give 0xA5, 0xFF and 0x02 give 0x01. A
// checksum_delta other than zero stores a wrong sum over an intact payload.
std::string file_of(uint8_t version, const std::string& payload, int checksum_delta = 0) {
    uint8_t sum = 0;
    for(char c : payload) sum = uint8_t(sum + uint8_t(c));
    std::string file = {char(DESKTOP_SETTINGS_MAGIC), char(version), char(uint8_t(sum + checksum_delta)), 0, 0, 0, 0, 0};
    return file + payload;
}

// Overwrites as many bytes as the text has, so the payload keeps its size as long as the text fits
// behind the offset. No terminator is written: the zeros already in the payload end the name.
void put(std::string& payload, size_t offset, const std::string& text) {
    payload.replace(offset, text.size(), text);
}

// A version-11 payload: auto-lock 30 s, clock on, "Apps" on Left hold and a package on Right press.
std::string sample_payload() {
    std::string payload(kPayloadSize, '\0');
    // The delay is stored low byte first: 0x7530 is 30000 ms.
    payload[0] = char(0x30);
    payload[1] = char(0x75);
    payload[5] = 1;
    put(payload, 6 + 128, "Apps");
    put(payload, 6 + 2 * 128, "/ext/apps/Tools/x.kap");
    return payload;
}

// The empty dummy app matters too: callers fill the structure with 0xFF first, so an empty name
// proves that loading wrote the field.
void expect_sample(const DesktopSettings& settings) {
    EXPECT_EQ(settings.auto_lock_delay_ms, 30000u);
    EXPECT_EQ(settings.display_clock, 1);
    EXPECT_STREQ(settings.favorite_apps[FavoriteAppLeftLong].name_or_path, "Apps");
    EXPECT_STREQ(settings.favorite_apps[FavoriteAppRightShort].name_or_path, "/ext/apps/Tools/x.kap");
    EXPECT_STREQ(settings.dummy_apps[DummyAppOk].name_or_path, "");
}

// Runs the body with storage open and no settings file, whatever an earlier test left. A failed
// ASSERT in the body returns from the body alone, so the storage is still closed.
template <typename Body>
void with_card(Body body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        (void)storage_common_remove(storage, DESKTOP_SETTINGS_PATH);
        body(storage);
        storage_test_close();
    });
}

TEST(DesktopSettings, CurrentAndPreviousVersionsLoad) {
    // Version 10 carries the same fields behind 12 more bytes. Those are filled with a value other
    // than zero, so reading the fields without skipping them would give a wrong delay.
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"version 11", file_of(DESKTOP_SETTINGS_VER, sample_payload())},
        {"version 10 with 12 bytes in front", file_of(DESKTOP_SETTINGS_VER_10, std::string(12, '\x5A') + sample_payload())},
    };
    with_card([&](Storage* storage) {
        for(const auto& c : cases) {
            ASSERT_TRUE(storage_test_write_file(storage, DESKTOP_SETTINGS_PATH, c.file)) << c.name;
            DesktopSettings settings;
            std::memset(&settings, 0xFF, sizeof(settings));
            desktop_settings_load(&settings);
            SCOPED_TRACE(c.name);
            expect_sample(settings);
        }
    });
}

TEST(DesktopSettings, DamagedOrForeignFilesGiveDefaultsWrittenBack) {
    const std::string payload = sample_payload();
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"missing", ""},
        {"bad checksum", file_of(DESKTOP_SETTINGS_VER, payload, 1)},
        {"one byte short", file_of(DESKTOP_SETTINGS_VER, payload.substr(1))},
        {"one byte long", file_of(DESKTOP_SETTINGS_VER, payload + '\0')},
        {"version 9", file_of(9, payload)},
        {"version 10 of the version-11 size", file_of(DESKTOP_SETTINGS_VER_10, payload)},
        {"other magic", std::string(1, '\x18') + file_of(DESKTOP_SETTINGS_VER, payload).substr(1)},
        {"header cut short", file_of(DESKTOP_SETTINGS_VER, payload).substr(0, 5)},
    };
    const std::string defaults = file_of(DESKTOP_SETTINGS_VER, std::string(kPayloadSize, '\0'));
    with_card([&](Storage* storage) {
        for(const auto& c : cases) {
            if(!c.file.empty()) { ASSERT_TRUE(storage_test_write_file(storage, DESKTOP_SETTINGS_PATH, c.file)) << c.name; }
            DesktopSettings settings;
            std::memset(&settings, 0xFF, sizeof(settings));
            LogCapture log;
            desktop_settings_load(&settings);
            EXPECT_EQ(log.count("Failed to load file, using defaults"), 1u) << c.name;
            const DesktopSettings zero{};
            EXPECT_EQ(std::memcmp(&settings, &zero, sizeof(settings)), 0) << c.name;
            EXPECT_EQ(storage_test_read_file(storage, DESKTOP_SETTINGS_PATH), defaults) << c.name;
            (void)storage_common_remove(storage, DESKTOP_SETTINGS_PATH);
        }
    });
}

TEST(DesktopSettings, SavedSettingsComeBackAndNamesEndInTheirField) {
    with_card([](Storage* storage) {
        DesktopSettings saved{};
        // 600000 is 0x927C0, so the value needs more than the two bytes that the 30-second sample
        // fills.
        saved.auto_lock_delay_ms = 600000;
        saved.dummy_mode = 1;
        std::strcpy(saved.dummy_apps[DummyAppDown].name_or_path, "Passport");
        ASSERT_TRUE(desktop_settings_save(&saved));
        DesktopSettings loaded;
        desktop_settings_load(&loaded);
        EXPECT_EQ(std::memcmp(&saved, &loaded, sizeof(saved)), 0);

        // A name that fills its field up to the end is cut at the last byte rather than read on.
        std::string payload(kPayloadSize, '\0');
        // 128 characters fill the first name, from offset 6 to 133, and leave no zero inside it.
        // The next name starts at 134.
        put(payload, 6, std::string(128, 'n'));
        ASSERT_TRUE(storage_test_write_file(storage, DESKTOP_SETTINGS_PATH, file_of(DESKTOP_SETTINGS_VER, payload)));
        desktop_settings_load(&loaded);
        // The last byte becomes the terminator, so 127 of the 128 characters remain.
        EXPECT_EQ(std::string(loaded.favorite_apps[FavoriteAppLeftShort].name_or_path), std::string(127, 'n'));
    });
}

} // namespace
