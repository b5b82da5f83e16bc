// Enum fields as the decoder stored them. A host may send any 32-bit number there, which the C enum
// type need not be able to hold, so handlers read the raw number and range-check it as unsigned
// (a negative value becomes a large one) before they trust it.
#pragma once

#include <cstdint>
#include <cstring>

template <typename Enum>
uint32_t rpc_enum_value(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int32_t), "decoded enums are 32-bit");
    int32_t value;
    memcpy(&value, &field, sizeof(value));
    return uint32_t(value);
}
