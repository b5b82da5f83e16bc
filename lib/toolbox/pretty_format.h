// Canonical hex dump: hex bytes, then the same bytes as characters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRETTY_FORMAT_MAX_CANONICAL_DATA_SIZE 256U

// Replaces `result` with the dump of the first 256 bytes of `data`, `num_places` bytes per line,
// each line starting with `line_prefix` (may be NULL).
void pretty_format_bytes_hex_canonical(
    ZarnString* result,
    size_t num_places,
    const char* line_prefix,
    const uint8_t* data,
    size_t data_size);

#ifdef __cplusplus
}
#endif
