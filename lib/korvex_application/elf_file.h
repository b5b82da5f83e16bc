// ELF reader and mapper of packages: section table, section data in heap blocks, relocations
// through a machine back-end, init and fini arrays, the entry point and the debugger's view.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "elf_api_interface.h"
#include "elf_machine.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ELFFile ELFFile;

typedef struct {
    ElfAddr address;
    const char* name;
} ELFMemoryMapEntry;

typedef struct {
    uint32_t debug_link_size;
    uint8_t* debug_link;
} ELFDebugLinkInfo;

// What a debugger needs to find the symbols of a loaded package.
typedef struct {
    uint32_t mmap_entry_count;
    ELFMemoryMapEntry* mmap_entries;
    ELFDebugLinkInfo debug_link_info;
    ElfAddr entry;
} ELFDebugInfo;

typedef enum {
    ElfLoadSectionTableResultError,
    ElfLoadSectionTableResultNoMemory,
    ElfLoadSectionTableResultSuccess,
} ElfLoadSectionTableResult;

typedef enum {
    ElfProcessSectionResultNotFound,
    ElfProcessSectionResultCannotProcess,
    ElfProcessSectionResultSuccess,
} ElfProcessSectionResult;

typedef enum {
    ELFFileLoadStatusSuccess = 0,
    ELFFileLoadStatusUnspecifiedError,
    ELFFileLoadStatusMissingImports,
} ELFFileLoadStatus;

// Reads `size` bytes of a section at file offset `offset` through `file`.
typedef bool (*ElfProcessSection)(File* file, size_t offset, size_t size, void* context);

// A reader for packages of the machine this firmware runs on.
ELFFile* elf_file_alloc(Storage* storage, const ElfApiInterface* api_interface);

// A reader for packages of the given back-ends (`count` of them): files for another machine are
// refused at open. Packages for a foreign machine can be mapped, never run.
ELFFile* elf_file_alloc_for(
    Storage* storage, const ElfApiInterface* api_interface, const ElfMachine* const* machines, size_t count);

void elf_file_free(ELFFile* elf);

// Opens the file and reads its header; false for a file that is not a package of a known machine.
bool elf_file_open(ELFFile* elf, const char* path);

ElfLoadSectionTableResult elf_file_load_section_table(ELFFile* elf);

// Runs `callback` over the section named `name`, read straight from the file.
ElfProcessSectionResult elf_process_section(ELFFile* elf, const char* name, ElfProcessSection callback, void* context);

// Relocates every loaded section, makes the entry absolute and closes the file.
ELFFileLoadStatus elf_file_load_sections(ELFFile* elf);

void elf_file_call_init(ELFFile* elf);
bool elf_file_is_init_complete(ELFFile* elf);
void elf_file_call_fini(ELFFile* elf);
// Requires the init arrays to have run.
void* elf_file_get_entry_point(ELFFile* elf);

const ElfApiInterface* elf_file_get_api_interface(ELFFile* elf);

// The data address of a loaded section, or 0.
ElfAddr elf_file_get_section_address(ELFFile* elf, const char* name);

void elf_file_init_debug_info(ELFFile* elf, ELFDebugInfo* debug_info);
void elf_file_clear_debug_info(ELFDebugInfo* debug_info);

#ifdef __cplusplus
}
#endif
