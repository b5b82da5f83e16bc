// Package files for tests, read with the system's ELF definitions (an independent reading of the
// same records the loader parses).
#include "package_file.h"

#include <elf.h>
#include <gtest/gtest.h>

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
