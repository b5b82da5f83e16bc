// A new card comes formatted, as cards do from the shop: the image gets the same FAT volume
// (partition table, label) that formatting from the device's own menus writes.
#pragma once

#include <string>

namespace sim {

// Formats the image at `path` (its size as it stands) before the firmware runs. False on an
// I/O error or when the image is too small for a FAT volume.
bool sd_card_factory_format(const std::string& path);

} // namespace sim
