// CRC-32 (reflected, polynomial 0xEDB88320) of buffers and open files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Continues the running CRC `crc` (0 to start) over `data`.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

// Percentage done, 0..100.
typedef void (*FileCrcProgressCb)(const uint8_t progress, void* context);

// CRC of a whole open file, read from its start in 512-byte blocks. When a seek or read fails the
// result is 0 and the file's error (storage_file_get_error) is not FSE_OK, never the CRC of the
// part read before.
uint32_t crc32_calc_file(File* file, const FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
