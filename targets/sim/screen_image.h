// Pictures of the display as the panel shows it: PNG, PBM and text rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace sim {

// One byte per pixel, row by row; non-zero is a dark (set) pixel.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    // Backlight colour behind the panel (white when unknown).
    uint8_t backlight_r = 255, backlight_g = 255, backlight_b = 255;
};

// The picture as the host picture library takes it: dark pixels black on the backlight's colour.
picture::Frame screen_frame(const ScreenImage& image);
// False, with the reason in `error`, when the file cannot be written or `scale` is out of range.
bool screen_write_png(const ScreenImage& image, const std::string& path, unsigned scale, std::string& error);
bool screen_write_pbm(const ScreenImage& image, const std::string& path);
// Rows of '#' (set) and '.' (clear).
std::vector<std::string> screen_rows(const ScreenImage& image);

} // namespace sim
