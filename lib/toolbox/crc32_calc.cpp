// CRC-32 with a 16-entry table, one nibble at a time: small enough for flash, fast enough for files.
#include "crc32_calc.h"

#include <array>

#include "zarn/core/check.h"

namespace {

// Computes CRC-32 over memory and over open files. The file routine feeds 512-byte blocks through
// the buffer routine and passes each result in as the next start value, so the outcome equals one
// pass over the whole content.
constexpr size_t kFileBlock = 512;

constexpr uint32_t kPolynomial = 0xEDB88320;

// The CRC of each 4-bit value.
constexpr std::array<uint32_t, 16> nibble_table() {
    std::array<uint32_t, 16> table{};
    for(uint32_t nibble = 0; nibble < 16; nibble++) {
        uint32_t crc = nibble;
        // Value 1 becomes 0xEDB88320, 0x76DC4190, 0x3B6E20C8 and finally 0x1DB71064, which is
        // entry 1.
        for(int bit = 0; bit < 4; bit++) crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        table[nibble] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 16> kNibbleTable = nibble_table();

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Undoes the closing inversion of the previous call, so runs can be chained; a start of 0
    // becomes all ones.
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        // The low nibble goes first because the reflected form shifts bits out at the low end.
        crc = kNibbleTable[(crc ^ bytes[i]) & 0x0F] ^ (crc >> 4);
        crc = kNibbleTable[(crc ^ (bytes[i] >> 4)) & 0x0F] ^ (crc >> 4);
    }
    return ~crc;
}

uint32_t crc32_calc_file(File* file, const FileCrcProgressCb progress_cb, void* context) {
    zarn_check(storage_file_is_open(file));
    if(!storage_file_seek(file, 0, true)) return 0;
    const uint64_t size = storage_file_size(file);
    uint8_t block[kFileBlock];
    uint32_t crc = 0;
    uint64_t done = 0;
    for(size_t read; (read = storage_file_read(file, block, sizeof(block))) > 0;) {
        crc = crc32_calc_buffer(crc, block, read);
        done += read;
        if(progress_cb && done % kFileBlock == 0) progress_cb(uint8_t(done * 100 / size), context);
    }
    // A read that failed ends the loop as the end of the file does; only the file's error tells.
    return storage_file_get_error(file) == FSE_OK ? crc : 0;
}
