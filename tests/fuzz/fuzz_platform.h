// What the fuzz targets run the package loader on: a card held in memory behind the storage calls
// the loader makes, and a record of every path the code under test changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"

// The card: empty, then holding `path` with `data`.
void fuzz_card_reset();
void fuzz_card_put(const std::string& path, const uint8_t* data, size_t size);

// Every path written, created or removed since the last reset.
const std::vector<std::string>& fuzz_card_changed();

Storage* fuzz_storage();
