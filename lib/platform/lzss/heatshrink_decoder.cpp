// LZSS decoder: a bit-level state machine over a bounded input buffer and a zero-filled window.
#include "heatshrink_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Unpacks a bit-packed stream, most significant bit first, into literal bytes and copies of
// earlier output. Sink appends compressed bytes to the input buffer, poll draws them through
// take_bits, and emit puts each decoded byte both in the window and in the caller's output.
// Progress is kept in the decoder object, so a poll may stop in the middle of an item and the next
// one carries on there. Callers alternate sink and poll, then ask finish, whose answer depends on
// how the last poll stopped.
enum class State : uint8_t { Tag, Literal, Offset, Count, Copy };

} // namespace

struct HeatshrinkDecoder {
    uint8_t window_bits;
    uint8_t lookahead_bits;
    std::vector<uint8_t> input;
    size_t input_begin;
    size_t input_end;
    std::vector<uint8_t> window;
    size_t window_head;

    State state;
    // The low bit_count bits are the unread ones. take_bits clears everything above them, so
    // at_clean_end can test the leftovers by comparing with zero.
    uint32_t bit_accumulator;
    uint8_t bit_count;
    // Bits taken by the item being read, and whether all of them were zero: the zero padding of
    // the last byte looks like the start of a back-reference.
    uint8_t item_bits;
    bool item_zero;
    size_t copy_offset;
    size_t copy_remaining;
    // The last poll stopped because its output was full, not because input ran out.
    bool output_blocked;

    HeatshrinkDecoder(uint16_t input_size, uint8_t window, uint8_t lookahead)
        : window_bits(window)
        , lookahead_bits(lookahead)
        , input(input_size)
        , window(size_t(1) << window) {
        reset();
    }

    void reset() {
        std::fill(window.begin(), window.end(), 0);
        window_head = 0;
        input_begin = 0;
        input_end = 0;
        state = State::Tag;
        bit_accumulator = 0;
        bit_count = 0;
        item_bits = 0;
        item_zero = true;
        copy_offset = 0;
        copy_remaining = 0;
        output_blocked = false;
    }

    size_t sink(const uint8_t* data, size_t size) {
        // Bytes already decoded are dropped first to make room at the end. In an 8-byte buffer
        // with 5 bytes read, the other 3 move to the front and 5 new ones fit.
        if(input_begin > 0) {
            std::memmove(input.data(), input.data() + input_begin, input_end - input_begin);
            input_end -= input_begin;
            input_begin = 0;
        }
        const size_t taken = std::min(size, input.size() - input_end);
        std::memcpy(input.data() + input_end, data, taken);
        input_end += taken;
        return taken;
    }

    // Takes `count` bits (at most 15) once that many are available; false leaves everything as it
    // was apart from buffered bytes moving into the accumulator.
    bool take_bits(uint8_t count, uint32_t* value) {
        // A byte is loaded only while fewer than 15 bits wait, so at most 22 are held and the
        // 32-bit shift loses none.
        while(bit_count < count && input_begin < input_end) {
            bit_accumulator = (bit_accumulator << 8) | input[input_begin++];
            bit_count += 8;
        }
        if(bit_count < count) return false;
        bit_count -= count;
        *value = (bit_accumulator >> bit_count) & ((1U << count) - 1);
        bit_accumulator &= (1U << bit_count) - 1;
        item_bits += count;
        if(*value) item_zero = false;
        return true;
    }

    void emit(uint8_t byte, uint8_t* output, size_t* written) {
        window[window_head] = byte;
        window_head = (window_head + 1) & (window.size() - 1);
        output[(*written)++] = byte;
    }

    void start_item() {
        state = State::Tag;
        item_bits = 0;
        item_zero = true;
    }

    // Runs the state machine until the output is full or the input runs out.
    bool poll(uint8_t* output, size_t size, size_t* written) {
        *written = 0;
        uint32_t value = 0;
        for(;;) {
            switch(state) {
            case State::Tag:
                if(!take_bits(1, &value)) return false;
                state = value ? State::Literal : State::Offset;
                break;
            case State::Literal:
                // Tested before the bits are taken, because a literal read without room for it
                // would be lost.
                if(*written == size) return true;
                if(!take_bits(8, &value)) return false;
                emit(uint8_t(value), output, written);
                start_item();
                break;
            case State::Offset:
                if(!take_bits(window_bits, &value)) return false;
                // Stored one lower than its meaning: with 4 window bits, values 0 to 15 give
                // distances 1 to 16.
                copy_offset = value + 1;
                state = State::Count;
                break;
            case State::Count:
                if(!take_bits(lookahead_bits, &value)) return false;
                copy_remaining = value + 1;
                state = State::Copy;
                break;
            case State::Copy:
                while(copy_remaining > 0) {
                    if(*written == size) return true;
                    const size_t mask = window.size() - 1;
                    // The source byte is fetched before emit overwrites the head slot, so a
                    // distance of one whole window still reaches the oldest byte. Head 2 with
                    // offset 5 in a 16-byte window reads slot 13. Going byte by byte lets a copy
                    // overlap its own output: offset 1 repeats the last byte.
                    emit(window[(window_head - copy_offset) & mask], output, written);
                    copy_remaining--;
                }
                start_item();
                break;
            }
        }
    }

    // Tells padding from a cut-off item. With 8 window bits, five zero padding bits are read as a
    // 0 tag with 4 bits left waiting for the offset; 1 + 4 is below 8, so the end is accepted. Any
    // 1 bit, or 8 or more zeros, means truncation, as does a literal that has begun.
    bool at_clean_end() const {
        if(state == State::Tag) return bit_count < 8 && bit_accumulator == 0;
        if(state == State::Literal || state == State::Copy) return false;
        return item_zero && item_bits + bit_count < 8 && bit_accumulator == 0;
    }
};

HeatshrinkDecoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(input_buffer_size == 0) return nullptr;
    if(window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS) return nullptr;
    // The smallest reference takes 1 + 4 + 3 = 8 bits, so 7 bits of padding can never form a
    // complete one.
    if(lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) return nullptr;
    return new(std::nothrow) HeatshrinkDecoder(input_buffer_size, window_sz2, lookahead_sz2);
}

void heatshrink_decoder_free(HeatshrinkDecoder* decoder) {
    delete decoder;
}

void heatshrink_decoder_reset(HeatshrinkDecoder* decoder) {
    if(decoder) decoder->reset();
}

HeatshrinkDecoderSinkResult heatshrink_decoder_sink(
    HeatshrinkDecoder* decoder, const uint8_t* input, size_t size, size_t* input_size) {
    if(!decoder || !input_size || (!input && size)) return HeatshrinkDecoderSinkErrorNull;
    *input_size = 0;
    if(decoder->input_begin == 0 && decoder->input_end == decoder->input.size()) return HeatshrinkDecoderSinkFull;
    *input_size = decoder->sink(input, size);
    return HeatshrinkDecoderSinkOk;
}

HeatshrinkDecoderPollResult heatshrink_decoder_poll(
    HeatshrinkDecoder* decoder, uint8_t* output, size_t size, size_t* output_size) {
    if(!decoder || !output_size || (!output && size)) return HeatshrinkDecoderPollErrorNull;
    // Kept for finish: a copy interrupted by a full output has no input left to show for it and
    // would otherwise be reported as truncated.
    decoder->output_blocked = decoder->poll(output, size, output_size);
    return decoder->output_blocked ? HeatshrinkDecoderPollMore : HeatshrinkDecoderPollEmpty;
}

HeatshrinkDecoderFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* decoder) {
    if(!decoder) return HeatshrinkDecoderFinishErrorNull;
    if(decoder->input_begin < decoder->input_end || decoder->output_blocked) return HeatshrinkDecoderFinishMore;
    return decoder->at_clean_end() ? HeatshrinkDecoderFinishDone : HeatshrinkDecoderFinishErrorTruncated;
}
