// Pictures of the panel: PNG through the host picture library, PBM and text rows by hand.
#include "screen_image.h"

#include <cstdio>

namespace sim {

namespace {

// Turns a panel image into files and text. PNG goes through screen_frame() to the picture library,
// while PBM is built in memory from the same rows that screen_rows() gives as text, then written
// in one go by a helper that reports success only if both the write and the close succeed.
bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if(!file) return false;
    const bool written = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

} // namespace

picture::Frame screen_frame(const ScreenImage& image) {
    picture::Frame frame;
    frame.width = unsigned(image.width);
    frame.height = unsigned(image.height);
    frame.dark = image.pixels;
    frame.background = {image.backlight_r, image.backlight_g, image.backlight_b};
    return frame;
}

bool screen_write_png(const ScreenImage& image, const std::string& path, unsigned scale, std::string& error) {
    return picture::write_png(screen_frame(image), path, scale, error);
}

bool screen_write_pbm(const ScreenImage& image, const std::string& path) {
    std::string pbm = "P1\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    for(const std::string& row : screen_rows(image)) {
        for(char c : row) {
            // In a plain PBM 1 is black, so set pixels come out dark; the backlight colour is not
            // kept.
            pbm += c == '#' ? '1' : '0';
        }
        pbm += '\n';
    }
    return write_file(path, pbm.data(), pbm.size());
}

std::vector<std::string> screen_rows(const ScreenImage& image) {
    std::vector<std::string> rows;
    for(int y = 0; y < image.height; y++) {
        std::string row;
        // The pixel vector must hold at least width * height entries, as no bounds are checked
        // here.
        for(int x = 0; x < image.width; x++) row += image.pixels[size_t(y) * size_t(image.width) + size_t(x)] ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

} // namespace sim
