// Package files for tests, read with the system's ELF definitions (an independent reading of the
// same records the loader parses).
#include "package_file.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

#include "storage_test_env.h"

Bytes package_bytes(const std::string& file_name) {
    std::ifstream in(std::string(TEST_PACKAGES) + "/" + file_name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << file_name;
    return bytes;
}

bool package_section(const Bytes& package, const std::string& name, size_t* offset, size_t* size) {
    Elf64_Ehdr header;
    memcpy(&header, package.data(), sizeof(header));
    const auto section = [&](size_t index) {
        Elf64_Shdr shdr;
        memcpy(&shdr, package.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof(shdr));
        return shdr;
    };
    const Elf64_Shdr strings = section(header.e_shstrndx);
    for(size_t i = 1; i < header.e_shnum; i++) {
        const Elf64_Shdr shdr = section(i);
        if(name == reinterpret_cast<const char*>(package.data() + strings.sh_offset + shdr.sh_name)) {
            *offset = shdr.sh_offset;
            *size = shdr.sh_size;
            return true;
        }
    }
    return false;
}

size_t package_manifest_offset(const Bytes& package) {
    size_t offset = 0;
    size_t size = 0;
    EXPECT_TRUE(package_section(package, ".kapmeta", &offset, &size));
    EXPECT_EQ(size, 85u);
    return offset;
}

void package_install(Storage* storage, const std::string& path, const Bytes& package) {
    EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/apps"));
    EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/apps_data"));
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    ASSERT_EQ(storage_file_write(file, package.data(), package.size()), package.size());
    storage_file_free(file);
}

void keep_log(LogCapture& log, std::string* kept) {
    const std::string text = log.text();
    kept->assign(text.data(), text.size());
}

namespace {

uint32_t name_hash(const char* name) {
    uint32_t hash = 5381;
    for(; *name; name++) hash = hash * 33 + uint8_t(*name);
    return hash;
}

template <class T>
void append(Bytes& out, T value) {
    for(size_t i = 0; i < sizeof(T); i++) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

} // namespace

Bytes package_with_fast_relocations(const Bytes& package) {
    Bytes out = package;
    Elf64_Ehdr header;
    memcpy(&header, package.data(), sizeof(header));
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    memcpy(sections.data(), package.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    const char* names = reinterpret_cast<const char*>(package.data() + sections[header.e_shstrndx].sh_offset);
    std::vector<std::string> section_names;
    for(const Elf64_Shdr& section : sections) section_names.push_back(names + section.sh_name);
    const auto find = [&](const std::string& name) {
        return size_t(std::find(section_names.begin(), section_names.end(), name) - section_names.begin());
    };
    const Elf64_Shdr& symtab = sections[find(".symtab")];
    const Elf64_Shdr& strtab = sections[find(".strtab")];

    for(size_t index = 1; index < sections.size(); index++) {
        if(section_names[index].rfind(".rela", 0) != 0) continue;
        const std::string target = section_names[index].substr(5);
        const Elf64_Shdr& place_section = sections[find(target)];
        const size_t count = sections[index].sh_size / sizeof(Elf64_Rela);
        Bytes blob = {1};
        append<uint32_t>(blob, uint32_t(count));
        for(size_t i = 0; i < count; i++) {
            Elf64_Rela rela;
            memcpy(&rela, package.data() + sections[index].sh_offset + i * sizeof(rela), sizeof(rela));
            Elf64_Sym symbol;
            memcpy(&symbol, package.data() + symtab.sh_offset + ELF64_R_SYM(rela.r_info) * sizeof(symbol), sizeof(symbol));
            // The compact form has no addend field: it goes to the place.
            package_put<int64_t>(out, place_section.sh_offset + rela.r_offset, rela.r_addend);
            if(symbol.st_shndx != SHN_UNDEF) {
                blob.push_back(uint8_t(0x80 | ELF64_R_TYPE(rela.r_info)));
                append<uint32_t>(blob, symbol.st_shndx);
                append<uint32_t>(blob, uint32_t(symbol.st_value));
            } else {
                blob.push_back(uint8_t(ELF64_R_TYPE(rela.r_info)));
                append<uint32_t>(blob, name_hash(reinterpret_cast<const char*>(package.data() + strtab.sh_offset + symbol.st_name)));
            }
            append<uint32_t>(blob, 1);
            for(int byte = 0; byte < 3; byte++) blob.push_back(uint8_t(rela.r_offset >> (8 * byte)));
        }
        sections[index].sh_offset = out.size();
        sections[index].sh_size = blob.size();
        sections[index].sh_type = SHT_PROGBITS;
        sections[index].sh_flags = 0;
        out.insert(out.end(), blob.begin(), blob.end());
        section_names[index] = ".fast.rel" + target;
    }
    // Without a symbol table: the compact relocations alone must carry the package.
    section_names[find(".symtab")] = ".nosymtab";

    Bytes strings = {0};
    for(size_t index = 1; index < sections.size(); index++) {
        sections[index].sh_name = uint32_t(strings.size());
        strings.insert(strings.end(), section_names[index].begin(), section_names[index].end());
        strings.push_back(0);
    }
    sections[header.e_shstrndx].sh_offset = out.size();
    sections[header.e_shstrndx].sh_size = strings.size();
    out.insert(out.end(), strings.begin(), strings.end());
    while(out.size() % 8) out.push_back(0);
    package_put<uint64_t>(out, offsetof(Elf64_Ehdr, e_shoff), out.size());
    const uint8_t* table = reinterpret_cast<const uint8_t*>(sections.data());
    out.insert(out.end(), table, table + sections.size() * sizeof(Elf64_Shdr));
    return out;
}
