// Fuzz target: the package loader's ELF reader and mapper on any bytes, for both back-ends. Nothing
// may crash, read or write outside what it allocated, or reach a failed check; every block it
// allocated is released by free (the leak check of the sanitizer).
#include <cstddef>
#include <cstdint>

#include "fuzz_platform.h"
#include "lib/korvex_application/api_hashtable.h"
#include "lib/korvex_application/elf_file.h"

namespace {

// Two exported names, enough for imports to resolve and fail both ways.
uint32_t exported_target;
const sym_entry table[] = {
    {0x0B885C9Bu, reinterpret_cast<ElfAddr>(&exported_target)},
    {0xC4B74F0Fu, reinterpret_cast<ElfAddr>(&exported_target)},
};
const HashtableApiInterface api = {{88, 4, elf_resolve_from_hashtable}, table, table + 2};
const ElfMachine* const machines[] = {&elf_machine_x86_64, &elf_machine_arm};

bool read_manifest(File* file, size_t offset, size_t size, void* context) {
    uint8_t manifest[85];
    return size >= sizeof(manifest) && storage_file_seek(file, uint32_t(offset), true) &&
           storage_file_read(file, manifest, sizeof(manifest)) == sizeof(manifest);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_card_reset();
    fuzz_card_put("/ext/apps/fuzz.kap", data, size);
    ELFFile* elf = elf_file_alloc_for(fuzz_storage(), &api.interface, machines, 2);
    if(elf_file_open(elf, "/ext/apps/fuzz.kap")) {
        (void)elf_process_section(elf, ".kapmeta", read_manifest, nullptr);
        if(elf_file_load_section_table(elf) == ElfLoadSectionTableResultSuccess) {
            (void)elf_file_load_sections(elf);
            ELFDebugInfo debug = {};
            elf_file_init_debug_info(elf, &debug);
            elf_file_clear_debug_info(&debug);
        }
    }
    elf_file_free(elf);
    return 0;
}
