// Relocation of loaded sections: standard entries read one by one from the file, and the packer's
// compact ".fast.rel" form. Symbols resolve to loaded sections or through the API interface; the
// machine back-end applies each relocation at a place checked to lie inside its section.
#include <cinttypes>
#include <cstring>

#include "api_hashtable.h"
#include "elf_file_i.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"

#define TAG "Elf"

namespace {

constexpr size_t kRelocationsPerYield = 30;
constexpr uint8_t kFastRelocationVersion = 1;
constexpr uint8_t kFastRelocationSectionRelative = 0x80;
constexpr size_t kFastRelocationPlaceSize = 3;

ElfAddr trampoline_for(void* context, ElfAddr target, size_t size, size_t alignment, bool* created) {
    ELFFile* elf = static_cast<ELFFile*>(context);
    auto found = elf->trampoline_cache.find(target);
    *created = found == elf->trampoline_cache.end();
    if(!*created) return found->second;
    const ElfAddr block = reinterpret_cast<ElfAddr>(aligned_malloc(size, alignment));
    elf->trampoline_cache[target] = block;
    return block;
}

ElfAddr loaded_section_address(const ELFFile* elf, uint32_t index) {
    for(const auto& [name, section] : elf->sections) {
        if(section.sec_idx == index && index != 0) {
            return section.data ? reinterpret_cast<ElfAddr>(section.data) : ELF_NO_ADDRESS;
        }
    }
    return ELF_NO_ADDRESS;
}

// The symbol's name: from the symbol strings, or the name of its section for a section symbol.
bool symbol_name(ELFFile* elf, const ElfSymbol& symbol, std::string* name) {
    if(symbol.name != 0) return elf_read_string(elf, elf->symbol_table_strings + uint64_t(symbol.name), name);
    ElfSectionHeader header;
    return elf_read_section_header(elf, symbol.shndx, &header) &&
           elf_read_string(elf, elf->section_table_strings + uint64_t(header.name), name);
}

// Resolves a symbol index through the cache; false when the symbol cannot be read at all.
bool resolve_symbol(ELFFile* elf, uint32_t index, ElfAddr* address) {
    auto cached = elf->relocation_cache.find(index);
    if(cached != elf->relocation_cache.end()) {
        *address = cached->second;
        return true;
    }
    ElfSymbol symbol;
    std::string name;
    if(!elf_read_symbol(elf, index, &symbol) || !symbol_name(elf, symbol, &name)) {
        ZARN_LOG_E(TAG, "  symbol read fail");
        return false;
    }
    ElfAddr resolved = ELF_NO_ADDRESS;
    if(symbol.shndx != 0) {
        const ElfAddr base = loaded_section_address(elf, symbol.shndx);
        if(base != ELF_NO_ADDRESS) resolved = base + ElfAddr(symbol.value);
    } else if(!elf->api_interface->resolver_callback(elf->api_interface, elf_symbolname_hash(name.c_str()), &resolved)) {
        resolved = ELF_NO_ADDRESS;
    }
    if(resolved != ELF_NO_ADDRESS && resolved > elf->machine->address_limit) resolved = ELF_NO_ADDRESS;
    if(resolved == ELF_NO_ADDRESS) ZARN_LOG_E(TAG, "  No symbol address of %s", name.c_str());
    elf->relocation_cache[index] = resolved;
    *address = resolved;
    return true;
}

bool apply(ELFFile* elf, ELFSection* section, uint32_t type, uint64_t offset, ElfAddr symbol, const int64_t* addend) {
    if(offset >= section->size) {
        ZARN_LOG_E(TAG, "  Relocation at %" PRIu64 " outside the section", offset);
        return false;
    }
    const ElfRelocation relocation = {
        type, static_cast<uint8_t*>(section->data) + offset, size_t(section->size - offset), symbol, addend};
    const ElfRelocationEnvironment environment = {trampoline_for, elf};
    switch(elf->machine->relocate(&relocation, &environment)) {
    case ElfRelocationOk:
        return true;
    case ElfRelocationUnknownType:
        ZARN_LOG_E(TAG, "  Undefined relocation %d", int(type));
        return false;
    case ElfRelocationFailed:
        ZARN_LOG_E(TAG, "  Relocation %d at %" PRIu64 " cannot be applied", int(type), offset);
        return false;
    }
    return false;
}

bool relocate_standard(ELFFile* elf, ELFSection* section) {
    if(!section->data) return false;
    const ElfLayout& layout = elf_layout(elf);
    bool ok = true;
    for(size_t i = 0; i < section->rel_count; i++) {
        if(i % kRelocationsPerYield == 0) zarn_delay_tick(1);
        uint8_t raw[24];
        if(!elf_read_at(elf, uint64_t(section->rel_offset) + uint64_t(i) * layout.rel_size, raw, layout.rel_size)) {
            ZARN_LOG_E(TAG, "  reloc read fail");
            return false;
        }
        uint64_t offset;
        uint32_t symbol_index;
        uint32_t type;
        int64_t addend = 0;
        const bool has_addend = layout.rel_size == 24;
        if(has_addend) {
            offset = elf_get<uint64_t>(raw);
            const uint64_t info = elf_get<uint64_t>(raw + 8);
            symbol_index = uint32_t(info >> 32);
            type = uint32_t(info);
            addend = elf_get<int64_t>(raw + 16);
        } else {
            offset = elf_get<uint32_t>(raw);
            const uint32_t info = elf_get<uint32_t>(raw + 4);
            symbol_index = info >> 8;
            type = info & 0xFF;
        }
        ElfAddr address;
        if(!resolve_symbol(elf, symbol_index, &address)) return false;
        if(address == ELF_NO_ADDRESS) {
            ok = false;
            continue;
        }
        if(!apply(elf, section, type, offset, address, has_addend ? &addend : nullptr)) ok = false;
    }
    return ok;
}

// The name of an imported symbol with this hash, for the log only.
bool find_name_by_hash(ELFFile* elf, uint32_t hash, std::string* name) {
    for(size_t index = 0; index < elf->symbol_count; index++) {
        ElfSymbol symbol;
        if(!elf_read_symbol(elf, index, &symbol) || symbol.name == 0) continue;
        if(elf_read_string(elf, elf->symbol_table_strings + uint64_t(symbol.name), name) &&
           elf_symbolname_hash(name->c_str()) == hash) {
            return true;
        }
    }
    return false;
}

// A bounded cursor over the fast-relocation bytes.
struct FastCursor {
    const uint8_t* data;
    size_t size;
    size_t position;

    bool take(size_t count, const uint8_t** out) {
        if(count > size - position) return false;
        *out = data + position;
        position += count;
        return true;
    }
    template <class T>
    bool read(T* value) {
        const uint8_t* p;
        if(!take(sizeof(T), &p)) return false;
        *value = elf_get<T>(p);
        return true;
    }
};

bool relocate_fast(ELFFile* elf, ELFSection* section) {
    FastCursor cursor = {static_cast<const uint8_t*>(section->fast_rel->data), section->fast_rel->size, 0};
    uint8_t version = 0;
    uint32_t records;
    if(!cursor.read(&version)) {
        ZARN_LOG_E(TAG, "  reloc read fail");
        return false;
    }
    if(version != kFastRelocationVersion) {
        ZARN_LOG_E(TAG, "Unsupported fast relocation version %d", int(version));
        return false;
    }
    if(!cursor.read(&records)) {
        ZARN_LOG_E(TAG, "  reloc read fail");
        return false;
    }
    bool ok = true;
    for(uint32_t record = 0; record < records; record++) {
        uint8_t kind = 0;
        uint32_t value = 0;
        uint32_t section_offset = 0;
        uint32_t places;
        const bool header_read = cursor.read(&kind) && cursor.read(&value);
        const bool section_relative = kind & kFastRelocationSectionRelative;
        const uint8_t* offsets;
        if(!header_read || (section_relative && !cursor.read(&section_offset)) || !cursor.read(&places) ||
           places > (cursor.size - cursor.position) / kFastRelocationPlaceSize ||
           !cursor.take(size_t(places) * kFastRelocationPlaceSize, &offsets)) {
            ZARN_LOG_E(TAG, "  reloc read fail");
            return false;
        }
        ElfAddr address = ELF_NO_ADDRESS;
        if(section_relative) {
            // A record against a section that was not loaded fails, as a standard one does.
            const ElfAddr base = loaded_section_address(elf, value);
            if(base != ELF_NO_ADDRESS) address = base + section_offset;
            if(address == ELF_NO_ADDRESS) ZARN_LOG_E(TAG, "  No section %" PRIu32 " for fast relocation", value);
        } else if(!elf->api_interface->resolver_callback(elf->api_interface, value, &address)) {
            address = ELF_NO_ADDRESS;
            std::string name;
            if(find_name_by_hash(elf, value, &name)) {
                ZARN_LOG_E(TAG, "Failed to resolve address for symbol %s (hash %" PRIX32 ")", name.c_str(), value);
            } else {
                ZARN_LOG_E(TAG, "Failed to resolve address for hash %" PRIX32 " (string not found)", value);
            }
        }
        if(address != ELF_NO_ADDRESS && address > elf->machine->address_limit) address = ELF_NO_ADDRESS;
        if(address == ELF_NO_ADDRESS) {
            ok = false;
            continue;
        }
        for(uint32_t place = 0; place < places; place++) {
            const uint8_t* p = offsets + size_t(place) * kFastRelocationPlaceSize;
            const uint32_t offset = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            if(!apply(elf, section, kind & ~kFastRelocationSectionRelative, offset, address, nullptr)) ok = false;
        }
    }
    return ok;
}

} // namespace

bool elf_relocate_section(ELFFile* elf, const std::string& name, ELFSection* section) {
    if(section->fast_rel) {
        const bool ok = section->data && relocate_fast(elf, section);
        aligned_free(section->fast_rel->data);
        delete section->fast_rel;
        section->fast_rel = nullptr;
        return ok;
    }
    return relocate_standard(elf, section);
}
