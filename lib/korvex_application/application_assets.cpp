// Package assets (section ".kapassets"): unpacked once per signature into
// "/ext/apps_assets/<package name>". Every length is checked against the section, and every name
// must stay inside the package's own folder.
#include "application_assets.h"

#include <cstring>
#include <string>
#include <vector>

#include "lib/toolbox/path.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"

#define TAG "KapAssets"

namespace {

constexpr uint32_t kAssetsMagic = 0x4F4C5A44;
constexpr uint32_t kAssetsVersion = 1;
constexpr const char* kAssetsRoot = "/ext/apps_assets";
constexpr const char* kSignatureName = ".assets.signature";
constexpr size_t kMaxSignature = 256;
constexpr size_t kMaxNameLength = 256;
constexpr size_t kCopyChunk = 512;

// Reads the section from the package file, never past its end.
struct SectionReader {
    File* file;
    size_t left;

    bool read(void* buffer, size_t size) {
        if(size > left || storage_file_read(file, buffer, size) != size) return false;
        left -= size;
        return true;
    }
    bool read_u32(uint32_t* value) { return read(value, sizeof(*value)); }
    // A length-prefixed name, terminated inside its length.
    bool read_name(std::string* name) {
        uint32_t length;
        if(!read_u32(&length) || length == 0 || length > kMaxNameLength) return false;
        char buffer[kMaxNameLength];
        if(!read(buffer, length)) return false;
        const size_t text = strnlen(buffer, length);
        if(text == length) return false;
        name->assign(buffer, text);
        return true;
    }
};

struct AssetsHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t dirs_count;
    uint32_t files_count;
};

bool signature_matches(Storage* storage, const std::string& signature_path, const std::vector<uint8_t>& signature) {
    File* file = storage_file_alloc(storage);
    bool equal = false;
    if(storage_file_open(file, signature_path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING) &&
       storage_file_size(file) == signature.size()) {
        std::vector<uint8_t> stored(signature.size());
        equal = storage_file_read(file, stored.data(), stored.size()) == stored.size() && stored == signature;
    }
    storage_file_free(file);
    return equal;
}

// The folder + "/" + the archived name, or false for a name that would leave the folder.
bool target_path(const std::string& folder, const std::string& name, std::string* path) {
    ZarnString* clean = zarn_string_alloc();
    const bool safe = path_relative_sanitize(name.c_str(), clean);
    if(safe) *path = folder + "/" + zarn_string_get_cstr(clean);
    zarn_string_free(clean);
    if(!safe) ZARN_LOG_E(TAG, "Refused asset name '%s'", name.c_str());
    return safe;
}

bool write_file(Storage* storage, SectionReader* reader, const std::string& path) {
    uint32_t size;
    if(!reader->read_u32(&size) || size > reader->left) return false;
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    uint8_t chunk[kCopyChunk];
    while(ok && size > 0) {
        const size_t piece = size < kCopyChunk ? size : kCopyChunk;
        ok = reader->read(chunk, piece) && storage_file_write(file, chunk, piece) == piece;
        size -= uint32_t(piece);
    }
    storage_file_free(file);
    return ok;
}

bool write_signature(Storage* storage, const std::string& path, const std::vector<uint8_t>& signature) {
    File* file = storage_file_alloc(storage);
    const bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                    storage_file_write(file, signature.data(), signature.size()) == signature.size();
    storage_file_free(file);
    return ok;
}

bool unpack(Storage* storage, SectionReader* reader, const AssetsHeader& header, const std::string& folder) {
    // Usually there is nothing to remove; a leftover that cannot be removed is overwritten below.
    (void)storage_simply_remove_recursive(storage, folder.c_str());
    if(!storage_simply_mkdir(storage, kAssetsRoot) || !storage_simply_mkdir(storage, folder.c_str())) return false;
    std::string name;
    std::string path;
    for(uint32_t i = 0; i < header.dirs_count; i++) {
        if(!reader->read_name(&name) || !target_path(folder, name, &path) ||
           !storage_simply_mkdir(storage, path.c_str())) {
            return false;
        }
    }
    for(uint32_t i = 0; i < header.files_count; i++) {
        if(!reader->read_name(&name) || !target_path(folder, name, &path) || !write_file(storage, reader, path)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool korvex_application_assets_load(File* file, const char* package_path, size_t offset, size_t size) {
    ZarnString* app_name = zarn_string_alloc();
    path_extract_filename_no_ext(package_path, app_name);
    const std::string name = zarn_string_get_cstr(app_name);
    zarn_string_free(app_name);
    // An empty or dot name would make the folder "/ext/apps_assets" itself, and the clean-up below
    // would remove every package's assets.
    if(name.empty() || name == "." || name == ".." || !path_contains_only_ascii(name.c_str())) {
        ZARN_LOG_E(TAG, "Refused package name '%s'", name.c_str());
        return false;
    }
    const std::string folder = std::string(kAssetsRoot) + "/" + name;

    SectionReader reader = {file, size};
    AssetsHeader header;
    uint32_t signature_size;
    if(!storage_file_seek(file, uint32_t(offset), true) || !reader.read(&header, sizeof(header)) ||
       header.magic != kAssetsMagic || header.version != kAssetsVersion || !reader.read_u32(&signature_size) ||
       signature_size > kMaxSignature) {
        ZARN_LOG_E(TAG, "Invalid assets header");
        return false;
    }
    std::vector<uint8_t> signature(signature_size);
    if(!reader.read(signature.data(), signature.size())) return false;

    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    const std::string signature_path = folder + "/" + kSignatureName;
    bool ok = true;
    if(signature_matches(storage, signature_path, signature)) {
        ZARN_LOG_D(TAG, "Assets of %s are current", name.c_str());
    } else {
        ZARN_LOG_I(TAG, "Unpacking assets of %s", name.c_str());
        ok = unpack(storage, &reader, header, folder) && write_signature(storage, signature_path, signature);
        if(!ok) ZARN_LOG_E(TAG, "Unpacking assets failed");
    }
    zarn_record_close(RECORD_STORAGE);
    return ok;
}
