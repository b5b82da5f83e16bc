// ELF reader and mapper: opens a package, reads its section table into heap blocks, maps it and
// runs its init and fini arrays. Every size and offset read from the file is checked against the
// file and the section it points into before it is used.
#include "elf_file_i.h"

#include <cinttypes>
#include <cstring>

#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/memmgr_heap.h"

#define TAG "Elf"

namespace {

constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_INIT_ARRAY = 14;
constexpr uint32_t SHT_FINI_ARRAY = 15;
constexpr uint32_t SHT_PREINIT_ARRAY = 16;
constexpr uint64_t SHF_ALLOC = 0x2;
constexpr uint64_t SHF_INFO_LINK = 0x40;
// Heap kept free beside a section, so loading stops short of the heap's out-of-memory stop.
constexpr size_t kSectionHeapReserve = 1024;
// Larger alignments than a page are not produced by any linker setting a package needs.
constexpr uint64_t kMaxSectionAlignment = 4096;
constexpr size_t kMaxNameLength = 256;
constexpr size_t kNamePiece = 32;
constexpr size_t kMaxDebugLinkSize = 1024;

constexpr ElfLayout kLayout32 = {52, 40, 16, 8, ".rel"};
constexpr ElfLayout kLayout64 = {64, 64, 24, 24, ".rela"};

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool fits_in_file(const ELFFile* elf, uint64_t offset, uint64_t size) {
    return offset <= elf->file_size && size <= elf->file_size - offset;
}

// Allocates the section's block with the memory check held valid by the kernel lock.
bool allocate_section_data(ELFSection* section, uint64_t size, uint64_t alignment) {
    bool fits = false;
    zarn_kernel_lock();
    if(size <= SIZE_MAX - kSectionHeapReserve && memmgr_heap_get_max_free_block() >= size + kSectionHeapReserve) {
        section->data = aligned_malloc(size, alignment ? alignment : 1);
        fits = true;
    }
    zarn_kernel_unlock();
    return fits;
}

ElfLoadSectionTableResult load_section_data(ELFFile* elf, ELFSection* section, const ElfSectionHeader& header) {
    if(header.size == 0) return ElfLoadSectionTableResultSuccess;
    const bool aligned = header.addralign <= kMaxSectionAlignment && (header.addralign & (header.addralign - 1)) == 0;
    if(!aligned || (header.type != SHT_NOBITS && !fits_in_file(elf, header.offset, header.size))) {
        ZARN_LOG_E(TAG, "    seek/read fail");
        return ElfLoadSectionTableResultError;
    }
    if(!allocate_section_data(section, header.size, header.addralign)) {
        ZARN_LOG_E(TAG, "Not enough memory to load section data");
        return ElfLoadSectionTableResultNoMemory;
    }
    section->size = size_t(header.size);
    if(header.type == SHT_NOBITS) return ElfLoadSectionTableResultSuccess;
    if(!elf_read_at(elf, header.offset, section->data, section->size)) {
        ZARN_LOG_E(TAG, "    seek/read fail");
        return ElfLoadSectionTableResultError;
    }
    return ElfLoadSectionTableResultSuccess;
}

void free_section(ELFSection* section) {
    aligned_free(section->data);
    section->data = nullptr;
    if(section->fast_rel) {
        free_section(section->fast_rel);
        delete section->fast_rel;
        section->fast_rel = nullptr;
    }
}

// Records the special arrays; a second one of a kind makes the file invalid.
bool note_array(ELFFile* elf, ELFSection* section, uint32_t type) {
    ELFSection** slot = type == SHT_INIT_ARRAY    ? &elf->init_array
                        : type == SHT_FINI_ARRAY  ? &elf->fini_array
                        : type == SHT_PREINIT_ARRAY ? &elf->preinit_array
                                                  : nullptr;
    if(!slot) return true;
    if(*slot && *slot != section) {
        ZARN_LOG_E(TAG, "Second array section of type %" PRIu32, type);
        return false;
    }
    *slot = section;
    return true;
}

struct TableScan {
    bool has_symtab = false;
    bool has_strtab = false;
    bool has_fast_rel = false;
};

ElfLoadSectionTableResult classify_section(
    ELFFile* elf, size_t index, const std::string& name, const ElfSectionHeader& header, TableScan* scan) {
    const ElfLayout& layout = elf_layout(elf);
    if(starts_with(name, ".ARM.") || starts_with(name, ".rel.ARM.") || starts_with(name, ".fast.rel.ARM.")) {
        return ElfLoadSectionTableResultSuccess;
    }
    if(header.flags & SHF_ALLOC) {
        ELFSection* section = &elf->sections[name];
        if(section->data || section->sec_idx) {
            ZARN_LOG_E(TAG, "Error loading section '%s'", name.c_str());
            return ElfLoadSectionTableResultError;
        }
        section->sec_idx = uint16_t(index);
        if(!note_array(elf, section, header.type)) return ElfLoadSectionTableResultError;
        const ElfLoadSectionTableResult result = load_section_data(elf, section, header);
        if(result == ElfLoadSectionTableResultError) ZARN_LOG_E(TAG, "Error loading section '%s'", name.c_str());
        return result;
    }
    if(header.flags & SHF_INFO_LINK) {
        if(!starts_with(name, layout.rel_prefix)) {
            ZARN_LOG_E(TAG, "Unknown link info section '%s'", name.c_str());
            return ElfLoadSectionTableResultError;
        }
        if(!fits_in_file(elf, header.offset, header.size)) {
            ZARN_LOG_E(TAG, "    seek/read fail");
            return ElfLoadSectionTableResultError;
        }
        ELFSection* target = &elf->sections[name.substr(strlen(layout.rel_prefix))];
        target->rel_count = size_t(header.size / layout.rel_size);
        target->rel_offset = size_t(header.offset);
        return ElfLoadSectionTableResultSuccess;
    }
    if(starts_with(name, ".fast.rel")) {
        ELFSection* target = &elf->sections[name.substr(strlen(".fast.rel"))];
        if(target->fast_rel) {
            ZARN_LOG_E(TAG, "Error loading section '%s'", name.c_str());
            return ElfLoadSectionTableResultError;
        }
        target->fast_rel = new ELFSection{};
        scan->has_fast_rel = true;
        const ElfLoadSectionTableResult result = load_section_data(elf, target->fast_rel, header);
        if(result == ElfLoadSectionTableResultError) ZARN_LOG_E(TAG, "Error loading section '%s'", name.c_str());
        return result;
    }
    if(name == ".symtab") {
        if(!fits_in_file(elf, header.offset, header.size)) return ElfLoadSectionTableResultError;
        elf->symbol_table = size_t(header.offset);
        elf->symbol_count = size_t(header.size / layout.symbol_size);
        scan->has_symtab = true;
    } else if(name == ".strtab") {
        if(!fits_in_file(elf, header.offset, header.size)) return ElfLoadSectionTableResultError;
        elf->symbol_table_strings = size_t(header.offset);
        scan->has_strtab = true;
    } else if(name == ".gnu_debuglink") {
        if(header.size > kMaxDebugLinkSize || elf->debug_link_info.debug_link) return ElfLoadSectionTableResultError;
        elf->debug_link_info.debug_link_size = uint32_t(header.size);
        elf->debug_link_info.debug_link = static_cast<uint8_t*>(malloc(header.size ? header.size : 1));
        if(!elf_read_at(elf, header.offset, elf->debug_link_info.debug_link, size_t(header.size))) {
            return ElfLoadSectionTableResultError;
        }
    }
    return ElfLoadSectionTableResultSuccess;
}

void call_array(const ELFSection* section, bool backwards) {
    if(!section || !section->data) return;
    using InitFunction = void (*)(void);
    const size_t count = section->size / sizeof(InitFunction);
    const InitFunction* functions = static_cast<const InitFunction*>(section->data);
    for(size_t i = 0; i < count; i++) {
        const InitFunction function = functions[backwards ? count - 1 - i : i];
        if(function) function();
    }
}

} // namespace

const ElfLayout& elf_layout(const ELFFile* elf) {
    return elf->machine && elf->machine->elf_class == 1 ? kLayout32 : kLayout64;
}

bool elf_read_at(ELFFile* elf, uint64_t offset, void* buffer, size_t size) {
    if(!fits_in_file(elf, offset, size) || offset > UINT32_MAX) return false;
    return storage_file_seek(elf->fd, uint32_t(offset), true) && storage_file_read(elf->fd, buffer, size) == size;
}

bool elf_read_string(ELFFile* elf, uint64_t offset, std::string* text) {
    text->clear();
    char piece[kNamePiece];
    while(text->size() < kMaxNameLength) {
        const uint64_t left = elf->file_size > offset ? elf->file_size - offset : 0;
        const size_t size = left < kNamePiece ? size_t(left) : kNamePiece;
        if(size == 0 || !elf_read_at(elf, offset, piece, size)) return false;
        const size_t length = strnlen(piece, size);
        text->append(piece, length);
        if(length < size) return text->size() <= kMaxNameLength;
        offset += size;
    }
    return false;
}

bool elf_read_section_header(ELFFile* elf, size_t index, ElfSectionHeader* header) {
    const ElfLayout& layout = elf_layout(elf);
    uint8_t raw[64];
    if(index >= elf->sections_count ||
       !elf_read_at(elf, elf->section_table + uint64_t(index) * layout.section_header_size, raw,
           layout.section_header_size)) {
        return false;
    }
    if(layout.section_header_size == kLayout32.section_header_size) {
        *header = {elf_get<uint32_t>(raw), elf_get<uint32_t>(raw + 4), elf_get<uint32_t>(raw + 8), elf_get<uint32_t>(raw + 16),
            elf_get<uint32_t>(raw + 20), elf_get<uint32_t>(raw + 28), elf_get<uint32_t>(raw + 32)};
    } else {
        *header = {elf_get<uint32_t>(raw), elf_get<uint32_t>(raw + 4), elf_get<uint64_t>(raw + 8), elf_get<uint64_t>(raw + 24),
            elf_get<uint64_t>(raw + 32), elf_get<uint32_t>(raw + 44), elf_get<uint64_t>(raw + 48)};
    }
    return true;
}

bool elf_read_symbol(ELFFile* elf, size_t index, ElfSymbol* symbol) {
    const ElfLayout& layout = elf_layout(elf);
    uint8_t raw[24];
    if(index >= elf->symbol_count ||
       !elf_read_at(elf, elf->symbol_table + uint64_t(index) * layout.symbol_size, raw, layout.symbol_size)) {
        return false;
    }
    if(layout.symbol_size == kLayout32.symbol_size) {
        *symbol = {elf_get<uint32_t>(raw), elf_get<uint16_t>(raw + 14), elf_get<uint32_t>(raw + 4)};
    } else {
        *symbol = {elf_get<uint32_t>(raw), elf_get<uint16_t>(raw + 6), elf_get<uint64_t>(raw + 8)};
    }
    return true;
}

ELFFile* elf_file_alloc(Storage* storage, const ElfApiInterface* api_interface) {
    static const ElfMachine* const native[] = {&elf_machine_x86_64};
    return elf_file_alloc_for(storage, api_interface, native, sizeof(native) / sizeof(native[0]));
}

ELFFile* elf_file_alloc_for(
    Storage* storage, const ElfApiInterface* api_interface, const ElfMachine* const* machines, size_t count) {
    zarn_check(storage && api_interface && machines);
    ELFFile* elf = new ELFFile{};
    elf->fd = storage_file_alloc(storage);
    elf->api_interface = api_interface;
    elf->machines.assign(machines, machines + count);
    return elf;
}

void elf_file_free(ELFFile* elf) {
    zarn_check(elf);
    if(elf->init_array_called) {
        ZARN_LOG_W(TAG, "Init array was called, but fini array wasn't");
        elf_file_call_fini(elf);
    }
    for(auto& [name, section] : elf->sections) free_section(&section);
    for(const auto& [target, trampoline] : elf->trampoline_cache) aligned_free(reinterpret_cast<void*>(trampoline));
    free(elf->debug_link_info.debug_link);
    storage_file_free(elf->fd);
    delete elf;
}

bool elf_file_open(ELFFile* elf, const char* path) {
    if(!storage_file_open(elf->fd, path, FSAM_READ, FSOM_OPEN_EXISTING)) return false;
    elf->file_size = storage_file_size(elf->fd);
    uint8_t raw[64];
    // The identification bytes choose the record layout and the back-end.
    if(!elf_read_at(elf, 0, raw, 20)) return false;
    const uint8_t elf_class = raw[4];
    const uint16_t machine = elf_get<uint16_t>(raw + 18);
    elf->machine = nullptr;
    for(const ElfMachine* candidate : elf->machines) {
        if(candidate->machine == machine && candidate->elf_class == elf_class) elf->machine = candidate;
    }
    if(!elf->machine) return false;
    const ElfLayout& layout = elf_layout(elf);
    if(!elf_read_at(elf, 0, raw, layout.header_size)) return false;
    uint16_t shstrndx;
    if(elf_class == 1) {
        elf->entry = elf_get<uint32_t>(raw + 24);
        elf->section_table = elf_get<uint32_t>(raw + 32);
        elf->sections_count = elf_get<uint16_t>(raw + 48);
        shstrndx = elf_get<uint16_t>(raw + 50);
    } else {
        elf->entry = ElfAddr(elf_get<uint64_t>(raw + 24));
        const uint64_t shoff = elf_get<uint64_t>(raw + 40);
        if(shoff > elf->file_size) return false;
        elf->section_table = size_t(shoff);
        elf->sections_count = elf_get<uint16_t>(raw + 60);
        shstrndx = elf_get<uint16_t>(raw + 62);
    }
    ElfSectionHeader strings;
    if(!elf_read_section_header(elf, shstrndx, &strings)) return false;
    elf->section_table_strings = size_t(strings.offset);
    return strings.offset <= elf->file_size;
}

ElfLoadSectionTableResult elf_file_load_section_table(ELFFile* elf) {
    TableScan scan;
    for(size_t index = 1; index < elf->sections_count; index++) {
        ElfSectionHeader header;
        std::string name;
        if(!elf_read_section_header(elf, index, &header) ||
           !elf_read_string(elf, elf->section_table_strings + uint64_t(header.name), &name)) {
            ZARN_LOG_E(TAG, "Error loading section");
            return ElfLoadSectionTableResultError;
        }
        const ElfLoadSectionTableResult result = classify_section(elf, index, name, header, &scan);
        if(result == ElfLoadSectionTableResultNoMemory) {
            ZARN_LOG_E(TAG, "Not enough memory");
            return result;
        }
        if(result != ElfLoadSectionTableResultSuccess) {
            ZARN_LOG_E(TAG, "Error loading section");
            return result;
        }
    }
    if(!(scan.has_symtab && scan.has_strtab) && !scan.has_fast_rel) {
        ZARN_LOG_E(TAG, "No valid sections found");
        return ElfLoadSectionTableResultError;
    }
    return ElfLoadSectionTableResultSuccess;
}

ElfProcessSectionResult elf_process_section(ELFFile* elf, const char* name, ElfProcessSection callback, void* context) {
    for(size_t index = 1; index < elf->sections_count; index++) {
        ElfSectionHeader header;
        std::string section_name;
        if(!elf_read_section_header(elf, index, &header) ||
           !elf_read_string(elf, elf->section_table_strings + uint64_t(header.name), &section_name)) {
            return ElfProcessSectionResultNotFound;
        }
        if(section_name != name) continue;
        if(!fits_in_file(elf, header.offset, header.size)) return ElfProcessSectionResultCannotProcess;
        return callback(elf->fd, size_t(header.offset), size_t(header.size), context)
                   ? ElfProcessSectionResultSuccess
                   : ElfProcessSectionResultCannotProcess;
    }
    return ElfProcessSectionResultNotFound;
}

ELFFileLoadStatus elf_file_load_sections(ELFFile* elf) {
    zarn_check(storage_file_is_open(elf->fd));
    ELFFileLoadStatus status = ELFFileLoadStatusSuccess;
    elf->relocation_cache.clear();
    for(auto& [name, section] : elf->sections) {
        if(!section.fast_rel && section.rel_count == 0) continue;
        if(!elf_relocate_section(elf, name, &section)) {
            ZARN_LOG_E(TAG, "Error relocating section '%s'", name.c_str());
            status = ELFFileLoadStatusMissingImports;
        }
    }
    elf->relocation_cache.clear();
    if(status == ELFFileLoadStatusSuccess) {
        auto text = elf->sections.find(".text");
        if(text == elf->sections.end() || !text->second.data) {
            ZARN_LOG_E(TAG, "No .text section found");
            status = ELFFileLoadStatusUnspecifiedError;
        } else if(elf->entry >= text->second.size) {
            // An entry outside the code would start the thread at an arbitrary address.
            ZARN_LOG_E(TAG, "Entry point outside .text");
            status = ELFFileLoadStatusUnspecifiedError;
        } else {
            elf->entry += reinterpret_cast<ElfAddr>(text->second.data);
        }
    }
    size_t total = 0;
    for(const auto& [name, section] : elf->sections) total += section.size;
    ZARN_LOG_I(TAG, "Total size of loaded sections: %zu", total);
    // Read only: closing cannot lose anything.
    (void)storage_file_close(elf->fd);
    return status;
}

void elf_file_call_init(ELFFile* elf) {
    zarn_check(!elf->init_array_called);
    call_array(elf->preinit_array, false);
    call_array(elf->init_array, false);
    elf->init_array_called = true;
}

bool elf_file_is_init_complete(ELFFile* elf) {
    return elf->init_array_called;
}

void elf_file_call_fini(ELFFile* elf) {
    zarn_check(elf->init_array_called);
    call_array(elf->fini_array, true);
    elf->init_array_called = false;
}

void* elf_file_get_entry_point(ELFFile* elf) {
    zarn_check(elf->init_array_called);
    return reinterpret_cast<void*>(elf->entry);
}

const ElfApiInterface* elf_file_get_api_interface(ELFFile* elf) {
    return elf->api_interface;
}

ElfAddr elf_file_get_section_address(ELFFile* elf, const char* name) {
    auto found = elf->sections.find(name);
    return found == elf->sections.end() ? 0 : reinterpret_cast<ElfAddr>(found->second.data);
}

void elf_file_init_debug_info(ELFFile* elf, ELFDebugInfo* debug_info) {
    elf_file_clear_debug_info(debug_info);
    size_t count = 0;
    for(const auto& [name, section] : elf->sections) count += section.data != nullptr;
    debug_info->mmap_entries = static_cast<ELFMemoryMapEntry*>(calloc(count ? count : 1, sizeof(ELFMemoryMapEntry)));
    for(const auto& [name, section] : elf->sections) {
        if(!section.data) continue;
        debug_info->mmap_entries[debug_info->mmap_entry_count++] = {
            reinterpret_cast<ElfAddr>(section.data), name.c_str()};
    }
    debug_info->debug_link_info = elf->debug_link_info;
    debug_info->entry = elf->entry;
}

void elf_file_clear_debug_info(ELFDebugInfo* debug_info) {
    free(debug_info->mmap_entries);
    *debug_info = {};
}
