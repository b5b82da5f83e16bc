// Package files for tests: the SDK-built packages as bytes, their sections and manifest fields,
// and writing (possibly altered) copies to the card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"

using Bytes = std::vector<uint8_t>;

// A package built with the tests, by file name ("test_app.kap").
Bytes package_bytes(const std::string& file_name);

// File offset and size of the named section; false when there is none.
bool package_section(const Bytes& package, const std::string& name, size_t* offset, size_t* size);

// Offset of the manifest (section ".kapmeta"); fails the test when there is none.
size_t package_manifest_offset(const Bytes& package);

template <class T>
void package_put(Bytes& package, size_t offset, T value) {
    for(size_t i = 0; i < sizeof(T); i++) package.at(offset + i) = uint8_t(uint64_t(value) >> (8 * i));
}

// The package with its ".rela" sections turned into the packer's compact ".fast.rel" form (the
// addends moved to the places) and no symbol table left.
Bytes package_with_fast_relocations(const Bytes& package);

class LogCapture;
// Copies the captured text into `kept` without giving up its buffer: tests reserve it before they
// measure the heap, so the copy does not count as the code's memory.
void keep_log(LogCapture& log, std::string* kept);

// Writes the bytes to `path` on the card, creating "/ext/apps" and friends as needed.
void package_install(Storage* storage, const std::string& path, const Bytes& package);
