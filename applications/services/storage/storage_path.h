// Service-side path handling: the application aliases, the storage a path names and its normal form.
#pragma once

#include "storage_glue.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Length of "/ext", "/int" and "/any".
#define STORAGE_PATH_PREFIX_LENGTH 4

// Which storage a full path names: a path longer than four characters must have '/' as its fifth;
// "/any" is rewritten to "/ext" (with a warning).
StorageType storage_get_type_by_path(ZarnString* path);

// Brings the part after the four-character prefix into normal form: '/' and '\\' separate names,
// runs of separators count as one, trailing separators go, and each name loses its trailing dots
// and spaces (FAT ignores them). False, with the path unchanged, when a name is "." or "..", or
// nothing is left of it.
bool storage_path_normalize(ZarnString* path);

#ifdef __cplusplus
}
#endif
