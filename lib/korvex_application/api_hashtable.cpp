// Export-table lookups by name hash.
#include "api_hashtable.h"

#include <algorithm>
#include <cinttypes>

#include "zarn/core/check.h"
#include "zarn/core/log.h"

#define TAG "ApiHashtable"

bool elf_resolve_from_hashtable(const ElfApiInterface* interface, uint32_t hash, ElfAddr* address) {
    zarn_check(interface && address);
    const HashtableApiInterface* table = reinterpret_cast<const HashtableApiInterface*>(interface);
    const sym_entry* found = std::lower_bound(table->table_cbegin, table->table_cend, hash,
        [](const sym_entry& entry, uint32_t value) { return entry.hash < value; });
    if(found == table->table_cend || found->hash != hash) {
        ZARN_LOG_T(TAG, "Can't find symbol with hash %" PRIx32 " @ %p!", hash,
            static_cast<const void*>(table->table_cbegin));
        return false;
    }
    *address = found->address;
    return true;
}

uint32_t elf_symbolname_hash(const char* name) {
    zarn_check(name);
    uint32_t hash = 5381;
    for(const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) hash = hash * 33 + *p;
    return hash;
}
