// External application packages: loading a ".kap"/".kal" file from the card, checking its
// manifest, mapping it into memory and running it as an application thread or a plug-in.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "application_manifest.h"
#include "elf_api_interface.h"
#include "plugin_descriptor.h"
#include "zarn/core/thread.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorvexApplication KorvexApplication;

typedef enum {
    KorvexApplicationPreloadStatusSuccess = 0,
    KorvexApplicationPreloadStatusInvalidFile = 1,
    KorvexApplicationPreloadStatusNotEnoughMemory = 2,
    KorvexApplicationPreloadStatusInvalidManifest = 3,
    KorvexApplicationPreloadStatusApiTooOld = 4,
    KorvexApplicationPreloadStatusApiTooNew = 5,
    KorvexApplicationPreloadStatusTargetMismatch = 6,
} KorvexApplicationPreloadStatus;

typedef enum {
    KorvexApplicationLoadStatusSuccess = 0,
    KorvexApplicationLoadStatusUnspecifiedError = 1,
    KorvexApplicationLoadStatusMissingImports = 2,
} KorvexApplicationLoadStatus;

KorvexApplication* korvex_application_alloc(Storage* storage, const ElfApiInterface* api_interface);

// Stops nothing: a running thread is joined first. Runs the fini arrays if the init arrays ran.
void korvex_application_free(KorvexApplication* app);

// Reads only the manifest (for names and icons).
KorvexApplicationPreloadStatus korvex_application_preload_manifest(KorvexApplication* app, const char* path);

// Reads the section table and section data, unpacks the assets and checks the manifest.
KorvexApplicationPreloadStatus korvex_application_preload(KorvexApplication* app, const char* path);

const KorvexApplicationManifest* korvex_application_get_manifest(KorvexApplication* app);

// Relocates the package; on success it is in the loaded-package list.
KorvexApplicationLoadStatus korvex_application_map_to_memory(KorvexApplication* app);

// The application's thread (named by the manifest, its stack size), owned by the package.
ZarnThread* korvex_application_alloc_thread(KorvexApplication* app, const char* args);

bool korvex_application_is_plugin(KorvexApplication* app);

// Runs a plug-in's init arrays (once) and entry point; null for a package that is not a plug-in.
const KorvexAppPluginDescriptor* korvex_application_plugin_get_descriptor(KorvexApplication* app);

// The manifest's name (and the icon frame, when it has one, copied into `icon_data`, 32 bytes).
bool korvex_application_load_name_and_icon(ZarnString* path, Storage* storage, uint8_t** icon_data, ZarnString* name);

const char* korvex_application_preload_status_to_string(KorvexApplicationPreloadStatus status);
const char* korvex_application_load_status_to_string(KorvexApplicationLoadStatus status);

#ifdef __cplusplus
}
#endif
