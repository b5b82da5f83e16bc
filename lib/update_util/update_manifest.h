// Update package manifest ("update.kuf"): what the package holds and the checks on its files.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_MANIFEST_DEFAULT_NAME "update.kuf"
#define UPDATE_MANIFEST_FILETYPE "Korvex firmware upgrade configuration"
#define UPDATE_MANIFEST_MIN_VERSION 2
#define UPDATE_MANIFEST_OB_PAIRS 16

typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t sub;
    uint8_t branch;
    uint8_t release;
    uint8_t type;
} UpdateManifestRadioVersion;

typedef struct {
    uint32_t base;
    uint32_t complementary_value;
} UpdateManifestObPair;

typedef struct {
    uint32_t manifest_version;
    ZarnString* version;
    uint32_t target;
    ZarnString* staged_loader_file;
    uint32_t staged_loader_crc;
    ZarnString* firmware_dfu_image;
    ZarnString* radio_image;
    uint32_t radio_address;
    UpdateManifestRadioVersion radio_version;
    uint32_t radio_crc;
    ZarnString* resource_bundle;
    UpdateManifestObPair ob_reference[UPDATE_MANIFEST_OB_PAIRS];
    UpdateManifestObPair ob_compare_mask[UPDATE_MANIFEST_OB_PAIRS];
    UpdateManifestObPair ob_write_mask[UPDATE_MANIFEST_OB_PAIRS];
    ZarnString* splash_file;
    bool valid;
} UpdateManifest;

UpdateManifest* update_manifest_alloc(void);
void update_manifest_free(UpdateManifest* update_manifest);

// Valid when the header and "Info", "Target", "Loader" and "Loader CRC" were read and a firmware
// image, radio image or resources bundle is named. Any manifest version is accepted here.
bool update_manifest_init(UpdateManifest* update_manifest, const char* manifest_filename);
bool update_manifest_init_mem(UpdateManifest* update_manifest, const uint8_t* manifest_data, const uint16_t length);

bool update_manifest_has_obdata(UpdateManifest* update_manifest);

// True for a file name a package may name: relative, no "..", '\\', ':' or control characters.
bool update_manifest_is_safe_name(const char* name);

#ifdef __cplusplus
}
#endif
