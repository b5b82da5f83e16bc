// Compression container: raw or LZSS-compressed blocks behind a small header, streamed decoding and
// the icon decoder.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include "zarn/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    // Decoder input buffer and work-buffer size in bytes.
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// Window 8 (256 bytes), look-ahead 4 (16 bytes), input buffer 256.
extern const CompressConfigHeatshrink compress_config_heatshrink_default;

// True when the codec accepts the window and look-ahead sizes and the buffer is not empty; data
// read from outside (a stream header) must pass this before a decoder is made for it.
bool compress_config_heatshrink_is_valid(const CompressConfigHeatshrink* config);

// Block header, little-endian. A raw block is the single byte 0 followed by the data.
typedef struct __attribute__((packed)) {
    uint8_t is_compressed;
    uint8_t reserved;
    uint16_t compressed_buff_size;
} CompressHeader;

#define COMPRESS_HEADER_SIZE       4
#define COMPRESS_RAW_HEADER_SIZE   1

// Header of a compressed stream (".ths" archives); the stream follows directly.
typedef struct __attribute__((packed)) {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} HeatshrinkStreamHeader;

// The bytes 'H', 'S', 'D', 'S' read as a little-endian word.
#define HEATSHRINK_STREAM_HEADER_MAGIC 0x53445348U
// Decoder input buffer used for compressed streams.
#define HEATSHRINK_STREAM_INPUT_BUFFER_SIZE 512

// Read or write callback: moves up to `size` bytes, returns the count moved (0 = end of input).
typedef size_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct Compress Compress;

// `config` points to a CompressConfigHeatshrink (copied); an invalid one is a fatal check.
Compress* compress_alloc(CompressType type, const void* config);

void compress_free(Compress* compress);

// Writes a compressed block when that is shorter, else a raw block; false (and 0) when neither fits.
ZARN_WARN_UNUSED bool compress_encode(Compress* compress, const uint8_t* data_in, size_t data_in_size, uint8_t* data_out,
    size_t data_out_size, size_t* data_res_size);

// Decodes a raw or compressed block into `data_out`; false for a block that is truncated, corrupt
// or does not fit.
ZARN_WARN_UNUSED bool compress_decode(Compress* compress, const uint8_t* data_in, size_t data_in_size, uint8_t* data_out,
    size_t data_out_size, size_t* data_res_size);

// Decodes a compressed stream (no block header) from `read_cb` to `write_cb`; false on a decoder
// error, a truncated stream or a writer that takes fewer bytes than offered.
ZARN_WARN_UNUSED bool compress_decode_streamed(Compress* compress, CompressIoCallback read_cb, void* read_context,
    CompressIoCallback write_cb, void* write_context);

typedef struct CompressStreamDecoder CompressStreamDecoder;

CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context);

void compress_stream_decoder_free(CompressStreamDecoder* decoder);

// Delivers exactly `size` decoded bytes; false when the stream ends first or is corrupt. The
// position advances by the bytes actually delivered.
ZARN_WARN_UNUSED bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size);

// Forward only: decodes and discards up to `position`. False for a position behind the current one
// or past the end of the stream.
ZARN_WARN_UNUSED bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);

// Back to position 0 with no buffered input; the caller rewinds its own source.
void compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

typedef struct CompressIcon CompressIcon;

// Decoder for stored bitmaps (window 8, look-ahead 4, input buffer 256) with an output buffer of
// `decode_buf_size` bytes.
CompressIcon* compress_icon_alloc(size_t decode_buf_size);

void compress_icon_free(CompressIcon* icon);

// Built-in frame data: raw data is used in place, compressed data is decoded into the icon buffer
// (valid until the next decode). Data that does not decode is a fatal check.
void compress_icon_decode(CompressIcon* icon, const uint8_t* icon_data, uint8_t** output);

// Frame data from outside (`data_size` bytes): as compress_icon_decode, but false when the block is
// truncated, corrupt or yields fewer than `bitmap_size` bytes.
ZARN_WARN_UNUSED bool compress_icon_decode_bounded(CompressIcon* icon, const uint8_t* icon_data, size_t data_size,
    size_t bitmap_size, uint8_t** output);

#ifdef __cplusplus
}
#endif
