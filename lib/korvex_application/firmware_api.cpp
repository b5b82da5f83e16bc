// The firmware's export interface over the generated table.
#include "firmware_api.h"

#include "api_version.h"

namespace {

const HashtableApiInterface hashtable_api_interface = {
    {KORVEX_API_VERSION_MAJOR, KORVEX_API_VERSION_MINOR, elf_resolve_from_hashtable},
    elf_api_table,
    elf_api_table + elf_api_table_count,
};

} // namespace

const ElfApiInterface* const firmware_api_interface = &hashtable_api_interface.interface;
