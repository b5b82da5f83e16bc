// A display frame written as a 1-bit greyscale PNG: lit pixels black, the rest white.
#include "png_writer.h"

#include <zlib.h>

#include <cstdio>

#include "failure.h"

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    // PNG numbers have the highest byte first: 128 becomes 00 00 00 80.
    for(int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    put_u32(out, uint32_t(data.size()));
    // Taken after the length is written, because the checksum covers the type and the data but not
    // the length.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Rows of the picture, each led by its filter byte (none).
std::vector<uint8_t> scanlines(const std::vector<uint8_t>& frame, unsigned width, unsigned height) {
    const unsigned row_bytes = (width + 7) / 8;
    // The zero fill sets each filter byte to 0 and each pixel to black, so only unlit pixels are
    // touched below. A width of 128 gives 16 + 1 = 17 bytes per row.
    std::vector<uint8_t> rows(size_t(height) * (row_bytes + 1), 0);
    for(unsigned y = 0; y < height; y++) {
        uint8_t* row = &rows[size_t(y) * (row_bytes + 1) + 1];
        for(unsigned x = 0; x < width; x++) {
            // For x = 5, y = 10 and width 128 this tests bit 2 of frame[1 * 128 + 5]. In the PNG
            // row the leftmost pixel is the highest bit, so that pixel is 0x80 >> 5 = 0x04 in byte
            // 0.
            const bool lit = frame[(y / 8) * width + x] & (1u << (y % 8));
            if(!lit) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return rows;
}

} // namespace

void png_write_frame(const std::string& path, const std::vector<uint8_t>& frame, unsigned width, unsigned height) {
    // scanlines indexes the frame without checks of its own and relies on this size.
    if(frame.size() != size_t(width) * height / 8) throw Failure("the frame does not match the display");

    const std::vector<uint8_t> rows = scanlines(frame, width, height);
    // This is room for the worst case; compress2 replaces it with the real length, hence the
    // resize.
    uLongf packed_size = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(packed_size);
    if(compress2(packed.data(), &packed_size, rows.data(), uLong(rows.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw Failure("cannot compress the picture");
    }
    packed.resize(packed_size);

    std::vector<uint8_t> header;
    put_u32(header, width);
    put_u32(header, height);
    header.insert(header.end(), {1, 0, 0, 0, 0}); // 1 bit, greyscale, deflate, no filter, no interlace
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});

    FILE* file = fopen(path.c_str(), "wb");
    if(!file) throw Failure("cannot write " + path);
    const bool written = fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose stands first so that the file is closed even after a short write.
    if(fclose(file) != 0 || !written) throw Failure("cannot write " + path);
}
