// Archive file typing: each path against the type it must get, and the names the list shows.
#include <gtest/gtest.h>

#include "applications/main/archive/helpers/archive_files.h"

namespace {

TEST(ArchiveFiles, PathsAreTypedByTheirExtension) {
    struct Case {
        const char* path;
        bool is_folder;
        bool is_app;
        ArchiveFileTypeEnum type;
        const char* shown;
    };
    const Case cases[] = {
        {"/ext/nfc/Card.NFC", false, false, ArchiveFileTypeNFC, "Card"},
        {"/ext/subghz/gate.sub", false, false, ArchiveFileTypeSubGhz, "gate"},
        {"/ext/lfrfid/tag.rfid", false, false, ArchiveFileTypeLFRFID, "tag"},
        {"/ext/infrared/tv.ir", false, false, ArchiveFileTypeInfrared, "tv"},
        {"/ext/ibutton/door.ibtn", false, false, ArchiveFileTypeIButton, "door"},
        {"/ext/badusb/hello.txt", false, false, ArchiveFileTypeBadUsb, "hello"},
        {"/ext/notes.txt", false, false, ArchiveFileTypeUnknown, "notes.txt"},
        {"/ext/badusbx/hello.txt", false, false, ArchiveFileTypeUnknown, "hello.txt"},
        {"/ext/update/f7/update.kuf", false, false, ArchiveFileTypeUpdateManifest, "update"},
        {"/ext/apps/Tools/clock.kap", false, false, ArchiveFileTypeApplication, "clock"},
        {"/ext/apps/Scripts/blink.js", false, false, ArchiveFileTypeJS, "blink"},
        {"/ext/photo.jpeg", false, false, ArchiveFileTypeUnknown, "photo.jpeg"},
        {"/ext/nfc", true, false, ArchiveFileTypeFolder, "nfc"},
        {"/ext/old.nfc", true, false, ArchiveFileTypeFolder, "old.nfc"},
        {"/app:u2f/U2F Token", false, true, ArchiveFileTypeU2f, "U2F Token"},
        {"/app:setting/Storage/About SD Card", false, true, ArchiveFileTypeSetting, "About SD Card"},
        {"/app:setting/Clock & Alarm", false, true, ArchiveFileTypeSetting, "Clock & Alarm"},
        {"/app:nope/x", false, true, ArchiveFileTypeUnknown, "x"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ArchiveFile_t file;
        file.path = c.path;
        file.is_app = c.is_app;
        archive_set_file_type(&file, c.path, c.is_folder, c.is_app);
        EXPECT_EQ(file.type, c.type);
        EXPECT_EQ(archive_get_display_name(file), c.shown);
    }
}

TEST(ArchiveFiles, HandlersOfTheOpenableTypes) {
    EXPECT_STREQ(archive_get_app_name(ArchiveFileTypeJS), "JS Runner");
    EXPECT_STREQ(archive_get_app_name(ArchiveFileTypeUpdateManifest), "UpdaterApp");
    EXPECT_STREQ(archive_get_app_name(ArchiveFileTypeLFRFID), "125 kHz RFID");
    EXPECT_EQ(archive_get_app_name(ArchiveFileTypeApplication), nullptr);
    EXPECT_EQ(archive_get_app_name(ArchiveFileTypeFolder), nullptr);
    EXPECT_EQ(archive_get_app_type("/app:u2f/U2F Token"), ArchiveAppTypeU2f);
    EXPECT_EQ(archive_get_app_type("/app:settings/x"), ArchiveAppTypeUnknown);
    EXPECT_EQ(archive_get_app_type("/ext/app:u2f"), ArchiveAppTypeUnknown);
}

} // namespace
