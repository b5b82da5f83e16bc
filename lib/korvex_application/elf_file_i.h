// ELF reader internals: the file's records as the loader reads them, whatever the ELF class.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "elf_file.h"

struct ELFSection {
    void* data;
    size_t size;
    size_t rel_count;
    size_t rel_offset;
    ELFSection* fast_rel;
    uint16_t sec_idx;
};

struct ELFFile {
    size_t sections_count;
    size_t section_table;
    size_t section_table_strings;
    size_t symbol_count;
    size_t symbol_table;
    size_t symbol_table_strings;
    ElfAddr entry;
    std::map<std::string, ELFSection> sections;
    std::map<uint32_t, ElfAddr> relocation_cache;
    std::map<ElfAddr, ElfAddr> trampoline_cache;
    File* fd;
    const ElfApiInterface* api_interface;
    ELFDebugLinkInfo debug_link_info;
    ELFSection* preinit_array;
    ELFSection* init_array;
    ELFSection* fini_array;
    bool init_array_called;
    // The back-ends this reader accepts, and the one the open file is for.
    std::vector<const ElfMachine*> machines;
    const ElfMachine* machine;
    uint64_t file_size;
};

// One section header, widened from either class.
struct ElfSectionHeader {
    uint32_t name;
    uint32_t type;
    uint64_t flags;
    uint64_t offset;
    uint64_t size;
    uint32_t info;
    uint64_t addralign;
};

struct ElfSymbol {
    uint32_t name;
    uint16_t shndx;
    uint64_t value;
};

// Record sizes of an ELF class: 1 = 32-bit with ".rel" entries, 2 = 64-bit with ".rela" entries.
struct ElfLayout {
    size_t header_size;
    size_t section_header_size;
    size_t symbol_size;
    size_t rel_size;
    const char* rel_prefix;
};

const ElfLayout& elf_layout(const ELFFile* elf);

// A little-endian field of a record read from the file (the loader runs on little-endian cores).
template <class T>
T elf_get(const uint8_t* p) {
    T value;
    memcpy(&value, p, sizeof(value));
    return value;
}

// Readers over the open file; false on a short read or an offset outside the file.
bool elf_read_at(ELFFile* elf, uint64_t offset, void* buffer, size_t size);
bool elf_read_string(ELFFile* elf, uint64_t offset, std::string* text);
bool elf_read_section_header(ELFFile* elf, size_t index, ElfSectionHeader* header);
bool elf_read_symbol(ELFFile* elf, size_t index, ElfSymbol* symbol);

// Applies the relocations of one section (standard or fast); false if any failed.
bool elf_relocate_section(ELFFile* elf, const std::string& name, ELFSection* section);

constexpr ElfAddr ELF_NO_ADDRESS = ElfAddr(-1);
