// Archive list entries: the type table, typing by extension and the pseudo-application items.
#include "archive_files.h"

#include <cstring>
#include <strings.h>

#include "assets/assets_icons.h"

namespace {

struct FileTypeInfo {
    const char* extension;
    const char* app;
    const Icon* icon;
};

constexpr FileTypeInfo kFileTypes[] = {
    {".ibtn", "iButton", &I_ibutt_10px},
    {".nfc", "NFC", &I_Nfc_10px},
    {".sub", "Sub-GHz", &I_sub1_10px},
    {".rfid", "125 kHz RFID", &I_125_10px},
    {".ir", "Infrared", &I_ir_10px},
    {".txt", "Bad USB", &I_badusb_10px},
    {"?", "U2F", &I_u2f_10px},
    {".kuf", "UpdaterApp", &I_update_10px},
    {".kap", nullptr, &I_unknown_10px},
    {".js", "JS Runner", &I_js_script_10px},
    {"?", nullptr, &I_dir_10px},
    {"*", nullptr, &I_unknown_10px},
    {".kap|.js", nullptr, &I_unknown_10px},
    {"?", nullptr, &I_settings_10px},
    {"?", nullptr, &I_loading_10px},
};
static_assert(sizeof(kFileTypes) / sizeof(kFileTypes[0]) == ArchiveFileTypeLoading + 1);

constexpr const char* kBadUsbFolder = "/ext/badusb/";
constexpr const char* kU2fKeyFile = "/ext/u2f/key.u2f";
constexpr const char* kU2fCountFile = "/ext/u2f/cnt.u2f";

const FileTypeInfo& info_of(ArchiveFileTypeEnum type) {
    return kFileTypes[type <= ArchiveFileTypeLoading ? type : ArchiveFileTypeUnknown];
}

bool ends_with_nocase(const char* text, const char* tail) {
    const size_t text_length = strlen(text);
    const size_t tail_length = strlen(tail);
    return text_length >= tail_length && strcasecmp(text + text_length - tail_length, tail) == 0;
}

bool is_extension(const char* extension) {
    return strcmp(extension, "?") != 0 && strcmp(extension, "*") != 0 && strchr(extension, '|') == nullptr;
}

} // namespace

const char* archive_get_file_extension(ArchiveFileTypeEnum type) {
    return info_of(type).extension;
}

const char* archive_get_app_name(ArchiveFileTypeEnum type) {
    return info_of(type).app;
}

const Icon* archive_get_file_icon(ArchiveFileTypeEnum type) {
    return info_of(type).icon;
}

bool archive_is_app_path(const char* path) {
    return strncmp(path, ARCHIVE_APP_PREFIX, strlen(ARCHIVE_APP_PREFIX)) == 0;
}

ArchiveAppTypeEnum archive_get_app_type(const char* path) {
    if(!archive_is_app_path(path)) return ArchiveAppTypeUnknown;
    const char* kind = path + strlen(ARCHIVE_APP_PREFIX);
    const size_t length = strcspn(kind, "/");
    if(length == 3 && strncmp(kind, "u2f", 3) == 0) return ArchiveAppTypeU2f;
    if(length == 7 && strncmp(kind, "setting", 7) == 0) return ArchiveAppTypeSetting;
    return ArchiveAppTypeUnknown;
}

bool archive_app_is_available(Storage* storage, const char* path) {
    switch(archive_get_app_type(path)) {
    case ArchiveAppTypeU2f:
        return storage_file_exists(storage, kU2fKeyFile) && storage_file_exists(storage, kU2fCountFile);
    case ArchiveAppTypeSetting:
        // "/app:setting/" and at least an application name.
        return strlen(path) > strlen(ARCHIVE_SETTING_PREFIX);
    default:
        return false;
    }
}

bool archive_app_delete(Storage* storage, const char* path) {
    if(archive_get_app_type(path) != ArchiveAppTypeU2f) return false;
    const bool key = storage_simply_remove(storage, kU2fKeyFile);
    const bool count = storage_simply_remove(storage, kU2fCountFile);
    return key && count;
}

void archive_set_file_type(ArchiveFile_t* file, const char* path, bool is_folder, bool is_app) {
    if(is_app) {
        switch(archive_get_app_type(path)) {
        case ArchiveAppTypeU2f:
            file->type = ArchiveFileTypeU2f;
            break;
        case ArchiveAppTypeSetting:
            file->type = ArchiveFileTypeSetting;
            break;
        default:
            file->type = ArchiveFileTypeUnknown;
            break;
        }
        return;
    }
    for(int type = 0; type <= ArchiveFileTypeAppOrJs; type++) {
        const char* extension = kFileTypes[type].extension;
        if(!is_extension(extension) || !ends_with_nocase(path, extension)) continue;
        if(type == ArchiveFileTypeBadUsb && strncasecmp(path, kBadUsbFolder, strlen(kBadUsbFolder)) != 0) {
            continue;
        }
        if(is_folder) break;
        file->type = ArchiveFileTypeEnum(type);
        return;
    }
    file->type = is_folder ? ArchiveFileTypeFolder : ArchiveFileTypeUnknown;
}

std::string archive_file_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string archive_get_display_name(const ArchiveFile_t& file) {
    if(!file.custom_name.empty()) return file.custom_name;
    std::string name = archive_file_name(file.path);
    if(file.type == ArchiveFileTypeFolder || file.type == ArchiveFileTypeUnknown || file.is_app) return name;
    const size_t dot = name.rfind('.');
    if(dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}
