// MD5 of files in 512-byte blocks, over Mbed TLS.
#include "md5_calc.h"

#include <mbedtls/md5.h>

namespace {

// Hashes a file with MD5 block by block, so memory use does not grow with file size, and offers
// the digest as raw bytes or as hex text. The text form runs the binary one first.
constexpr size_t kFileBlock = 512;

} // namespace

bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* file_error) {
    bool result = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(result) {
        mbedtls_md5_context md5;
        mbedtls_md5_init(&md5);
        mbedtls_md5_starts_ret(&md5);
        uint8_t block[kFileBlock];
        for(size_t read; (read = storage_file_read(file, block, sizeof(block))) > 0;) {
            mbedtls_md5_update_ret(&md5, block, read);
        }
        result = storage_file_get_error(file) == FSE_OK;
        mbedtls_md5_finish_ret(&md5, output);
        mbedtls_md5_free(&md5);
    }
    if(file_error) *file_error = storage_file_get_error(file);
    // Read only: the digest is complete before the close, which cannot lose anything.
    (void)storage_file_close(file);
    return result;
}

bool md5_string_calc_file(File* file, const char* path, ZarnString* output, FS_Error* file_error) {
    uint8_t digest[16];
    // On failure the output string keeps its old content.
    if(!md5_calc_file(file, path, digest, file_error)) return false;
    zarn_string_reset(output);
    // The padding keeps leading zeros: 0x0A becomes "0a".
    for(const uint8_t byte : digest) zarn_string_cat_printf(output, "%02x", byte);
    return true;
}
