// Package assets: the files a package carries in ".kapassets", unpacked to the card.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Unpacks the assets section (`size` bytes at `offset` of the package `file`) into
// "/ext/apps_assets/<package file name without extension>", unless the signature stored there
// already equals the package's. False for a malformed section, an unsafe name or a write failure.
bool korvex_application_assets_load(File* file, const char* package_path, size_t offset, size_t size);

#ifdef __cplusplus
}
#endif
