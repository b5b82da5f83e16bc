// Export tables: (name hash, address) pairs sorted by hash, and the resolver that searches them.
#pragma once

#include <stddef.h>

#include "elf_api_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t hash;
    ElfAddr address;
} sym_entry;

// An interface over one table; `table_cbegin`..`table_cend` sorted by ascending hash, no two alike.
typedef struct {
    ElfApiInterface interface;
    const sym_entry* table_cbegin;
    const sym_entry* table_cend;
} HashtableApiInterface;

// The resolver callback of a HashtableApiInterface: a lower-bound search for the hash.
bool elf_resolve_from_hashtable(const ElfApiInterface* interface, uint32_t hash, ElfAddr* address);

// The 32-bit name hash both sides use: start 5381, hash = hash * 33 + byte for every byte.
uint32_t elf_symbolname_hash(const char* name);

#ifdef __cplusplus
}
#endif
