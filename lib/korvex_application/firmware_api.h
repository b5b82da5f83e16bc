// The firmware's own export table: every public function and variable, for packages to import.
#pragma once

#include "api_hashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

// Generated at build time from the public headers, sorted by name hash.
extern const sym_entry elf_api_table[];
extern const size_t elf_api_table_count;

// The firmware's interface (a HashtableApiInterface over elf_api_table) at the current API version.
extern const ElfApiInterface* const firmware_api_interface;

#ifdef __cplusplus
}
#endif
