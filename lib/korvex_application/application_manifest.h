// The package manifest (section ".kapmeta"): layout and the checks a package must pass.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "elf_api_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KORVEX_APPLICATION_MANIFEST_MAGIC 0x52474448
#define KORVEX_APPLICATION_MANIFEST_VERSION 1
#define KORVEX_APPLICATION_NAME_LENGTH 32
#define KORVEX_APPLICATION_ICON_SIZE 32

#pragma pack(push, 1)
typedef struct {
    uint32_t manifest_magic;
    uint32_t manifest_version;
    union {
        struct {
            uint16_t minor;
            uint16_t major;
        };
        uint32_t version;
    } api_version;
    uint16_t hardware_target_id;
    // Thread stack in bytes; 0 marks a plug-in.
    uint16_t stack_size;
    uint32_t app_version;
    char name[KORVEX_APPLICATION_NAME_LENGTH];
    char has_icon;
    char icon[KORVEX_APPLICATION_ICON_SIZE];
} KorvexApplicationManifest;
#pragma pack(pop)

#define KORVEX_APPLICATION_MANIFEST_SIZE 85

// Magic and version are the ones this firmware reads.
bool korvex_application_manifest_is_valid(const KorvexApplicationManifest* manifest);

// The package was built for this firmware's hardware target.
bool korvex_application_manifest_is_target_compatible(const KorvexApplicationManifest* manifest);

// True for an acceptable package: its API major is at least the interface's (false means too old).
bool korvex_application_manifest_is_too_old(const KorvexApplicationManifest* manifest, const ElfApiInterface* api_interface);

// True for an acceptable package: its API major is at most the interface's (false means too new).
bool korvex_application_manifest_is_too_new(const KorvexApplicationManifest* manifest, const ElfApiInterface* api_interface);

#ifdef __cplusplus
}
#endif
