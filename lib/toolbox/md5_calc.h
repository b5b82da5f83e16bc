// MD5 digests of files.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "zarn/core/zarn_string.h"
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens `path` with the unopened handle `file` and writes its 16-byte digest to `output`;
// `file_error` (may be NULL) gets the storage error. False when the file could not be read.
ZARN_WARN_UNUSED bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* file_error);
// The digest as 32 lower-case hex digits.
ZARN_WARN_UNUSED bool md5_string_calc_file(File* file, const char* path, ZarnString* output, FS_Error* file_error);

#ifdef __cplusplus
}
#endif
