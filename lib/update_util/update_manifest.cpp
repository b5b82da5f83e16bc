// Manifest parsing over the key-value format, from a file or from memory.
#include "update_manifest.h"

#include <string.h>

#include "lib/korvex_format/korvex_format.h"
#include "zarn/core/check.h"
#include "zarn/core/record.h"

namespace {

constexpr size_t kObBytes = sizeof(UpdateManifestObPair) * UPDATE_MANIFEST_OB_PAIRS;

// An optional key: looked for from the start, so a missing one does not hide the keys after it.
template <typename Read>
bool read_optional(KorvexFormat* format, Read read) {
    return korvex_format_rewind(format) && read();
}

bool parse(UpdateManifest* manifest, KorvexFormat* format) {
    ZarnString* filetype = zarn_string_alloc();
    bool ok = korvex_format_read_header(format, filetype, &manifest->manifest_version) &&
              zarn_string_equal_str(filetype, UPDATE_MANIFEST_FILETYPE);
    zarn_string_free(filetype);
    ok = ok && korvex_format_read_string(format, "Info", manifest->version) &&
         korvex_format_read_uint32(format, "Target", &manifest->target, 1) &&
         korvex_format_read_string(format, "Loader", manifest->staged_loader_file) &&
         korvex_format_read_hex(format, "Loader CRC", reinterpret_cast<uint8_t*>(&manifest->staged_loader_crc),
             sizeof(manifest->staged_loader_crc));
    if(!ok) return false;
    // Keys after the required ones are all optional.
    read_optional(format, [&] { return korvex_format_read_string(format, "Firmware", manifest->firmware_dfu_image); });
    read_optional(format, [&] { return korvex_format_read_string(format, "Radio", manifest->radio_image); });
    read_optional(format, [&] {
        return korvex_format_read_hex(
            format, "Radio address", reinterpret_cast<uint8_t*>(&manifest->radio_address), sizeof(uint32_t));
    });
    read_optional(format, [&] {
        return korvex_format_read_hex(format, "Radio version", reinterpret_cast<uint8_t*>(&manifest->radio_version),
            sizeof(manifest->radio_version));
    });
    read_optional(format, [&] {
        return korvex_format_read_hex(
            format, "Radio CRC", reinterpret_cast<uint8_t*>(&manifest->radio_crc), sizeof(uint32_t));
    });
    read_optional(format, [&] { return korvex_format_read_string(format, "Resources", manifest->resource_bundle); });
    read_optional(format, [&] {
        return korvex_format_read_hex(format, "OB reference", reinterpret_cast<uint8_t*>(manifest->ob_reference), kObBytes);
    });
    read_optional(format, [&] {
        return korvex_format_read_hex(format, "OB mask", reinterpret_cast<uint8_t*>(manifest->ob_compare_mask), kObBytes);
    });
    read_optional(format, [&] {
        return korvex_format_read_hex(
            format, "OB write mask", reinterpret_cast<uint8_t*>(manifest->ob_write_mask), kObBytes);
    });
    read_optional(format, [&] { return korvex_format_read_string(format, "Splashscreen", manifest->splash_file); });
    return !zarn_string_empty(manifest->firmware_dfu_image) || !zarn_string_empty(manifest->radio_image) ||
           !zarn_string_empty(manifest->resource_bundle);
}

void clear(UpdateManifest* manifest) {
    ZarnString* strings[] = {manifest->version, manifest->staged_loader_file, manifest->firmware_dfu_image,
        manifest->radio_image, manifest->resource_bundle, manifest->splash_file};
    for(ZarnString* string : strings) zarn_string_reset(string);
    manifest->manifest_version = 0;
    manifest->target = 0;
    manifest->staged_loader_crc = 0;
    manifest->radio_address = 0;
    manifest->radio_version = {};
    manifest->radio_crc = 0;
    memset(manifest->ob_reference, 0, kObBytes);
    memset(manifest->ob_compare_mask, 0, kObBytes);
    memset(manifest->ob_write_mask, 0, kObBytes);
    manifest->valid = false;
}

} // namespace

UpdateManifest* update_manifest_alloc(void) {
    auto* manifest = new UpdateManifest{};
    manifest->version = zarn_string_alloc();
    manifest->staged_loader_file = zarn_string_alloc();
    manifest->firmware_dfu_image = zarn_string_alloc();
    manifest->radio_image = zarn_string_alloc();
    manifest->resource_bundle = zarn_string_alloc();
    manifest->splash_file = zarn_string_alloc();
    return manifest;
}

void update_manifest_free(UpdateManifest* manifest) {
    zarn_check(manifest);
    ZarnString* strings[] = {manifest->version, manifest->staged_loader_file, manifest->firmware_dfu_image,
        manifest->radio_image, manifest->resource_bundle, manifest->splash_file};
    for(ZarnString* string : strings) zarn_string_free(string);
    delete manifest;
}

bool update_manifest_init(UpdateManifest* manifest, const char* manifest_filename) {
    zarn_check(manifest);
    clear(manifest);
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    KorvexFormat* format = korvex_format_file_alloc(storage);
    manifest->valid = korvex_format_file_open_existing(format, manifest_filename) && parse(manifest, format);
    korvex_format_free(format);
    zarn_record_close(RECORD_STORAGE);
    return manifest->valid;
}

bool update_manifest_init_mem(UpdateManifest* manifest, const uint8_t* manifest_data, const uint16_t length) {
    zarn_check(manifest);
    clear(manifest);
    KorvexFormat* format = korvex_format_string_alloc();
    Stream* stream = korvex_format_get_raw_stream(format);
    manifest->valid = stream_write(stream, manifest_data, length) == length && stream_rewind(stream) &&
                      parse(manifest, format);
    korvex_format_free(format);
    return manifest->valid;
}

bool update_manifest_has_obdata(UpdateManifest* manifest) {
    zarn_check(manifest);
    bool any = false;
    for(size_t i = 0; i < UPDATE_MANIFEST_OB_PAIRS; i++) {
        const UpdateManifestObPair& ref = manifest->ob_reference[i];
        const UpdateManifestObPair& mask = manifest->ob_compare_mask[i];
        const UpdateManifestObPair& write = manifest->ob_write_mask[i];
        if(ref.base || ref.complementary_value) any = true;
        if(mask.base != mask.complementary_value || write.base != write.complementary_value) return false;
        if((ref.base & mask.base) != ref.base || (ref.complementary_value & mask.complementary_value) != ref.complementary_value) {
            return false;
        }
    }
    return any;
}

bool update_manifest_is_safe_name(const char* name) {
    if(!name || !name[0] || name[0] == '/') return false;
    const char* part = name;
    for(const char* c = name;; c++) {
        if(*c == '/' || *c == '\0') {
            const size_t length = size_t(c - part);
            if(length == 0 || (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.')) {
                return false;
            }
            if(*c == '\0') return true;
            part = c + 1;
        } else if(*c == '\\' || *c == ':' || static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
            return false;
        }
    }
}
