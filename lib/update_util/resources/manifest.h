// Reader of the resources manifest ("/ext/Manifest"): version, timestamp, folder and file lines,
// walked forwards or backwards.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    ZarnString* name;
    uint32_t size;
    uint8_t hash[16];
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* resource_manifest);
bool resource_manifest_reader_open(ResourceManifestReader* resource_manifest, const char* filename);
// The next entry, or NULL at the end or at a file line whose size does not parse. The entry is
// the reader's and valid until the next call.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* resource_manifest);
// The entry before the one read last, or NULL at the start.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* resource_manifest);
bool resource_manifest_rewind(ResourceManifestReader* resource_manifest);

#ifdef __cplusplus
}
#endif
