// Position of a value in a table of choices (for settings menus).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The index of the first equal element, or 0 when there is none (the menus then show the first
// choice).
size_t value_index_int32(const int32_t value, const int32_t values[], size_t values_count);
size_t value_index_uint32(const uint32_t value, const uint32_t values[], size_t values_count);
size_t value_index_bool(const bool value, const bool values[], size_t values_count);
// Floats match an element within 1% of it.
size_t value_index_float(const float value, const float values[], size_t values_count);

#ifdef __cplusplus
}
#endif
