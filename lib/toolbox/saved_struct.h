// Binary settings files: an 8-byte header (magic, version, checksum, flags, timestamp) and the
// structure's raw bytes.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the file; true only when header and data were written completely.
ZARN_WARN_UNUSED bool saved_struct_save(const char* path, const void* data, size_t size, uint8_t magic, uint8_t version);
// Fills `data` only from a file with the given magic and version, at least `size` data bytes and a
// matching checksum; otherwise `data` is left as it is and false returned.
ZARN_WARN_UNUSED bool saved_struct_load(const char* path, void* data, size_t size, uint8_t magic, uint8_t version);
// The header's magic and version and the data size (file size - 8); each output may be NULL.
ZARN_WARN_UNUSED bool saved_struct_get_metadata(const char* path, uint8_t* magic, uint8_t* version, size_t* payload_size);

#ifdef __cplusplus
}
#endif
