// LZSS decoder: sink compressed bytes into a bounded input buffer, poll decoded bytes, finish.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HeatshrinkDecoder HeatshrinkDecoder;

typedef enum {
    HeatshrinkDecoderSinkOk = 0,
    // The input buffer is full: poll first. Nothing was taken.
    HeatshrinkDecoderSinkFull = 1,
    HeatshrinkDecoderSinkErrorNull = -1,
} HeatshrinkDecoderSinkResult;

typedef enum {
    // All buffered input is decoded; sink more.
    HeatshrinkDecoderPollEmpty = 0,
    // The output buffer is full and more output may be pending.
    HeatshrinkDecoderPollMore = 1,
    HeatshrinkDecoderPollErrorNull = -1,
    HeatshrinkDecoderPollErrorUnknown = -2,
} HeatshrinkDecoderPollResult;

typedef enum {
    // The stream ended on an item boundary (or in the zero padding of its last byte).
    HeatshrinkDecoderFinishDone = 0,
    // Buffered input or a copy is still pending: poll again.
    HeatshrinkDecoderFinishMore = 1,
    HeatshrinkDecoderFinishErrorNull = -1,
    // The input ended inside an item: the stream is truncated or corrupt.
    HeatshrinkDecoderFinishErrorTruncated = -2,
} HeatshrinkDecoderFinishResult;

// `input_buffer_size` bytes of compressed input are buffered (at least 1). NULL for sizes outside
// the limits of heatshrink_common.h.
HeatshrinkDecoder* heatshrink_decoder_alloc(
    uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);

void heatshrink_decoder_free(HeatshrinkDecoder* decoder);

// Back to the state after alloc: zero-filled window, empty input buffer.
void heatshrink_decoder_reset(HeatshrinkDecoder* decoder);

// Copies as much of `input` as the buffer has room for; `input_size` gets the count taken.
HeatshrinkDecoderSinkResult heatshrink_decoder_sink(
    HeatshrinkDecoder* decoder, const uint8_t* input, size_t size, size_t* input_size);

// Decodes buffered input into `output` (never more than `size` bytes); `output_size` gets the
// bytes written.
HeatshrinkDecoderPollResult heatshrink_decoder_poll(
    HeatshrinkDecoder* decoder, uint8_t* output, size_t size, size_t* output_size);

// Marks the end of input and reports whether decoding is complete.
HeatshrinkDecoderFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* decoder);

#ifdef __cplusplus
}
#endif
