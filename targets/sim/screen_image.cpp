// PNG written with zlib: 8-bit greyscale rows, each with filter byte 0.
#include "screen_image.h"

#include <cstdio>
#include <zlib.h>

namespace sim {

namespace {

// Turns a one-byte-per-pixel picture into PNG, PBM or text. The PNG path builds the raw RGB rows
// in memory, compresses them in one go and wraps the result in chunks; the PBM path reuses the
// text rows and swaps their characters. Both finish in the same file writer and return false if
// the file cannot be written in full. The pixel vector must hold width times height entries, as no
// function checks it.
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for(int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// The length counts the data alone, while the CRC covers type and data; start is therefore taken
// after the length is written. An empty chunk such as IEND takes 12 bytes.
void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_u32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if(!file) return false;
    const bool written = fwrite(data, 1, size, file) == size;
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors that appear only when buffered data is flushed.
    return fclose(file) == 0 && written;
}

} // namespace

bool screen_write_png(const ScreenImage& image, const std::string& path, int scale) {
    const int width = image.width * scale, height = image.height * scale;
    std::vector<uint8_t> raw;
    // One filter byte plus three bytes per pixel in each row: a 2x1 picture at scale 2 becomes 4x2
    // and needs 2 * (12 + 1) = 26 bytes.
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for(int y = 0; y < height; y++) {
        raw.push_back(0);
        for(int x = 0; x < width; x++) {
            // Integer division repeats each source pixel scale times in both directions; at scale
            // 2, columns 0 and 1 both read source column 0.
            const bool set = image.pixels[size_t(y / scale) * size_t(image.width) + size_t(x / scale)];
            raw.push_back(set ? 0 : image.backlight_r);
            raw.push_back(set ? 0 : image.backlight_g);
            raw.push_back(set ? 0 : image.backlight_b);
        }
    }
    // compressBound gives the worst-case size, which compress2 then overwrites with the real one;
    // the buffer is trimmed to that.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if(compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
    packed.resize(packed_size);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_u32(header, uint32_t(width));
    put_u32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no filter, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return write_file(path, png.data(), png.size());
}

// In PBM a 1 is black, which matches a set pixel. The format has no colour, so the backlight is
// left out.
bool screen_write_pbm(const ScreenImage& image, const std::string& path) {
    std::string pbm = "P1\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    for(const std::string& row : screen_rows(image)) {
        for(char c : row) {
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
        for(int x = 0; x < image.width; x++) row += image.pixels[size_t(y) * size_t(image.width) + size_t(x)] ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

} // namespace sim
