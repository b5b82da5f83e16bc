// A display frame (pages of column bytes, lowest bit on top) written as a black-and-white PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Throws Failure when the file cannot be written or the frame does not fill the display.
void png_write_frame(const std::string& path, const std::vector<uint8_t>& frame, unsigned width, unsigned height);
