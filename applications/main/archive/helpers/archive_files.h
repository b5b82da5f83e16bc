// Archive list entries: file types by extension, pseudo-application paths ("/app:..."), icons and
// the application that opens each type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "applications/services/gui/icon.h"
#include "applications/services/storage/storage.h"

typedef enum {
    ArchiveFileTypeIButton = 0,
    ArchiveFileTypeNFC = 1,
    ArchiveFileTypeSubGhz = 2,
    ArchiveFileTypeLFRFID = 3,
    ArchiveFileTypeInfrared = 4,
    ArchiveFileTypeBadUsb = 5,
    ArchiveFileTypeU2f = 6,
    ArchiveFileTypeUpdateManifest = 7,
    ArchiveFileTypeApplication = 8,
    ArchiveFileTypeJS = 9,
    ArchiveFileTypeFolder = 10,
    ArchiveFileTypeUnknown = 11,
    ArchiveFileTypeAppOrJs = 12,
    ArchiveFileTypeSetting = 13,
    ArchiveFileTypeLoading = 14,
} ArchiveFileTypeEnum;

typedef enum {
    ArchiveAppTypeU2f = 0,
    ArchiveAppTypeSetting = 1,
    ArchiveAppTypeUnknown = 2,
} ArchiveAppTypeEnum;

#define ARCHIVE_APP_PREFIX "/app:"
#define ARCHIVE_U2F_ITEM "/app:u2f/U2F Token"
#define ARCHIVE_SETTING_PREFIX "/app:setting/"

// One list entry. A package's own icon, when it has one, is a 32-byte compressed 10x10 bitmap.
struct ArchiveFile_t {
    std::string path;
    ArchiveFileTypeEnum type = ArchiveFileTypeUnknown;
    std::shared_ptr<uint8_t[]> custom_icon_data;
    std::string custom_name;
    bool fav = false;
    bool is_app = false;
};

// ".nfc", "?" (no extension of its own), "*" (anything) or ".kap|.js" (a filter only).
const char* archive_get_file_extension(ArchiveFileTypeEnum type);
// The application that opens files of the type; NULL for none (folders, unknown files, packages).
const char* archive_get_app_name(ArchiveFileTypeEnum type);
const Icon* archive_get_file_icon(ArchiveFileTypeEnum type);

// Types the entry: application items by their kind, files by the first extension that ends the
// path (".txt" only under "/ext/badusb"), else Folder or Unknown.
void archive_set_file_type(ArchiveFile_t* file, const char* path, bool is_folder, bool is_app);

bool archive_is_app_path(const char* path);
ArchiveAppTypeEnum archive_get_app_type(const char* path);
// The U2F item needs both key files; settings are always there.
bool archive_app_is_available(Storage* storage, const char* path);
// Deletes what an application item stands for (the U2F key files); true when it is gone.
bool archive_app_delete(Storage* storage, const char* path);

// What the list shows: the name without extension for known types, with it for folders and
// unknown files, the custom name when there is one.
std::string archive_get_display_name(const ArchiveFile_t& file);
// The part after the last "/".
std::string archive_file_name(const std::string& path);
