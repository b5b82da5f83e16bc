// PNG stills through libpng: palette of two colours (ink, background), one bit per pixel.
#include "picture.h"

#include <cstdio>
#include <csetjmp>
#include <png.h>

namespace picture {

namespace {

bool frame_fits(const Frame& frame, unsigned scale, std::string& error) {
    if(frame.width == 0 || frame.height == 0 || frame.dark.size() != size_t(frame.width) * frame.height) {
        error = "the picture is empty or does not match its size";
        return false;
    }
    if(scale < 1 || scale > kMaxScale) {
        error = "scale " + std::to_string(scale) + " is not from 1 to " + std::to_string(kMaxScale);
        return false;
    }
    return true;
}

// Image rows, one bit per pixel, 1 for the background (palette entry 1).
std::vector<std::vector<uint8_t>> packed_rows(const Frame& frame, unsigned scale) {
    const unsigned width = frame.width * scale;
    std::vector<std::vector<uint8_t>> rows(size_t(frame.height) * scale, std::vector<uint8_t>((width + 7) / 8));
    for(unsigned y = 0; y < frame.height * scale; y++) {
        for(unsigned x = 0; x < width; x++) {
            if(!frame.dark[size_t(y / scale) * frame.width + x / scale]) rows[y][x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return rows;
}

} // namespace

bool write_png(const Frame& frame, const std::string& path, unsigned scale, std::string& error) {
    if(!frame_fits(frame, scale, error)) return false;
    std::vector<std::vector<uint8_t>> rows = packed_rows(frame, scale);
    std::vector<png_bytep> row_pointers;
    for(std::vector<uint8_t>& row : rows) row_pointers.push_back(row.data());

    FILE* file = fopen(path.c_str(), "wb");
    if(!file) {
        error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Set after the setjmp, so kept in memory where a longjmp from libpng cannot undo it.
    volatile bool written = false;
    if(info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, frame.width * scale, frame.height * scale, 1, PNG_COLOR_TYPE_PALETTE,
            PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color palette[2] = {{frame.ink.r, frame.ink.g, frame.ink.b},
            {frame.background.r, frame.background.g, frame.background.b}};
        png_set_PLTE(png, info, palette, 2);
        png_set_rows(png, info, row_pointers.data());
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        written = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if(fclose(file) != 0) written = false;
    const bool done = written;
    if(!done) error = "cannot write " + path;
    return done;
}

} // namespace picture
