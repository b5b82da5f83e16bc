// LZSS encoder: sink input, poll compressed bytes, finish to flush the last bits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HeatshrinkEncoder HeatshrinkEncoder;

typedef enum {
    HeatshrinkEncoderSinkOk = 0,
    HeatshrinkEncoderSinkErrorNull = -1,
    // Input after finish, before a reset.
    HeatshrinkEncoderSinkErrorMisuse = -2,
} HeatshrinkEncoderSinkResult;

typedef enum {
    // Everything that can be encoded from the input so far has been handed out.
    HeatshrinkEncoderPollEmpty = 0,
    // The output buffer is full and more output is pending.
    HeatshrinkEncoderPollMore = 1,
    HeatshrinkEncoderPollErrorNull = -1,
    HeatshrinkEncoderPollErrorMisuse = -2,
} HeatshrinkEncoderPollResult;

typedef enum {
    // All input encoded and every output byte polled.
    HeatshrinkEncoderFinishDone = 0,
    // Poll again: output is pending.
    HeatshrinkEncoderFinishMore = 1,
    HeatshrinkEncoderFinishErrorNull = -1,
} HeatshrinkEncoderFinishResult;

// NULL when the sizes are outside HEATSHRINK_MIN/MAX_WINDOW_BITS or the look-ahead is not in
// HEATSHRINK_MIN_LOOKAHEAD_BITS .. window_sz2 - 1.
HeatshrinkEncoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2);

void heatshrink_encoder_free(HeatshrinkEncoder* encoder);

// Back to the state after alloc: empty window, no pending input or output.
void heatshrink_encoder_reset(HeatshrinkEncoder* encoder);

// Takes as much of `input` as fits into the encoder's buffer; `input_size` gets the count taken
// (0 when the buffer is full: poll first).
HeatshrinkEncoderSinkResult heatshrink_encoder_sink(
    HeatshrinkEncoder* encoder, const uint8_t* input, size_t size, size_t* input_size);

// Encodes what it can into `output`; `output_size` gets the bytes written.
HeatshrinkEncoderPollResult heatshrink_encoder_poll(
    HeatshrinkEncoder* encoder, uint8_t* output, size_t size, size_t* output_size);

// Marks the end of input. Call poll until it is empty, then finish again until it reports done.
HeatshrinkEncoderFinishResult heatshrink_encoder_finish(HeatshrinkEncoder* encoder);

#ifdef __cplusplus
}
#endif
