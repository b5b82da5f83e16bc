// Value lookups in small tables.
#include "value_index.h"

#include <cmath>

namespace {

// Scans a table from the front and returns the first index the given test accepts, or 0 if none
// does, also for an empty table. The exported functions differ only in the test they pass.
template <typename T, typename Match>
size_t index_of(const T values[], size_t values_count, Match match) {
    for(size_t i = 0; i < values_count; i++) {
        if(match(values[i])) return i;
    }
    return 0;
}

} // namespace

size_t value_index_int32(const int32_t value, const int32_t values[], size_t values_count) {
    return index_of(values, values_count, [value](int32_t v) { return v == value; });
}

size_t value_index_uint32(const uint32_t value, const uint32_t values[], size_t values_count) {
    return index_of(values, values_count, [value](uint32_t v) { return v == value; });
}

size_t value_index_bool(const bool value, const bool values[], size_t values_count) {
    return index_of(values, values_count, [value](bool v) { return v == value; });
}

// The tolerance is taken from the table element: 200 accepts 199, while an element of 0 accepts
// only 0.
size_t value_index_float(const float value, const float values[], size_t values_count) {
    return index_of(values, values_count, [value](float v) { return std::fabs(value - v) <= std::fabs(v) * 0.01f; });
}
