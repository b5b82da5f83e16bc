// LZSS encoder: longest-match search over a sliding window, emitting the bit-packed item stream.
#include "heatshrink_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Turns input into items: a 0 bit with distance and length for a worthwhile repeat, or a 1 bit
// with a plain byte. Sink stores the input and links each byte to the previous one of equal value.
// Poll calls encode_item, which follows those links in find_match and packs its choice into a few
// staged bytes that poll then hands out. Finish belongs after the last sink: it lets the short
// tail be encoded and the last byte be padded, so more polls have to follow it.
constexpr int32_t kNoPosition = -1;

// An item is at most 1 + 15 + 14 bits: with up to 7 bits left over, 5 whole bytes.
constexpr size_t kStagedCapacity = 8;

} // namespace

// The buffer holds up to one window of history before `cursor` and up to one window of input
// from `cursor` to `end`. `previous[i]` links position i to the nearest earlier position holding
// the same byte value, so the match search walks only plausible candidates.
struct HeatshrinkEncoder {
    uint8_t window_bits;
    uint8_t lookahead_bits;
    std::vector<uint8_t> buffer;
    std::vector<int32_t> previous;
    // Newest buffered position of each byte value, which may lie ahead of the cursor.
    std::array<int32_t, 256> last_of_value;
    size_t cursor;
    size_t end;
    bool finishing;

    uint32_t bit_accumulator;
    uint8_t bit_count;
    std::array<uint8_t, kStagedCapacity> staged;
    size_t staged_begin;
    size_t staged_end;

    HeatshrinkEncoder(uint8_t window, uint8_t lookahead)
        : window_bits(window)
        , lookahead_bits(lookahead)
        , buffer(size_t(2) << window)
        , previous(size_t(2) << window) {
        reset();
    }

    size_t window_size() const {
        return size_t(1) << window_bits;
    }
    size_t max_match() const {
        return size_t(1) << lookahead_bits;
    }

    void reset() {
        std::fill(buffer.begin(), buffer.end(), 0);
        std::fill(previous.begin(), previous.end(), kNoPosition);
        last_of_value.fill(kNoPosition);
        cursor = 0;
        end = 0;
        finishing = false;
        bit_accumulator = 0;
        bit_count = 0;
        staged_begin = 0;
        staged_end = 0;
    }

    // Drops history older than one window so that a full window of new input fits behind it.
    void slide() {
        // With a 256-byte window, a cursor at 300 gives a shift of 44: the cursor lands on 256 and
        // 44 bytes become free at the end.
        if(cursor <= window_size()) return;
        const size_t shift = cursor - window_size();
        std::memmove(buffer.data(), buffer.data() + shift, end - shift);
        for(size_t i = 0; i < end - shift; i++) {
            const int32_t link = previous[i + shift];
            // Links are buffer positions, so they must move with the data. With a shift of 44,
            // link 100 becomes 56, while link 20 pointed into the dropped part and now ends its
            // chain.
            previous[i] = (link == kNoPosition || size_t(link) < shift) ? kNoPosition : int32_t(link - shift);
        }
        std::fill(previous.begin() + (end - shift), previous.end(), kNoPosition);
        for(auto& position : last_of_value) {
            position = (position == kNoPosition || size_t(position) < shift) ? kNoPosition :
                                                                                int32_t(position - shift);
        }
        cursor -= shift;
        end -= shift;
    }

    size_t sink(const uint8_t* input, size_t size) {
        slide();
        // After the slide, at least one window less the unencoded input is free. encode_item holds
        // back less than max_match, which is at most half a window, so polling until empty makes
        // room for the next sink.
        const size_t taken = std::min(size, buffer.size() - end);
        for(size_t i = 0; i < taken; i++) {
            const uint8_t value = input[i];
            buffer[end] = value;
            previous[end] = last_of_value[value];
            last_of_value[value] = int32_t(end);
            end++;
        }
        return taken;
    }

    void push_bits(uint32_t value, uint8_t count) {
        // At most 7 old bits and 15 new ones meet here, well within 32. With 5 bits held, pushing
        // 8 stages one byte and keeps 5.
        bit_accumulator = (bit_accumulator << count) | (value & ((1U << count) - 1));
        bit_count += count;
        while(bit_count >= 8) {
            bit_count -= 8;
            staged[staged_end++] = uint8_t(bit_accumulator >> bit_count);
        }
        bit_accumulator &= (1U << bit_count) - 1;
    }

    void find_match(size_t limit, size_t* best_offset, size_t* best_length) const {
        *best_length = 0;
        *best_offset = 0;
        // A distance beyond one window would not fit in window_bits, and the decoder would no
        // longer hold that byte.
        const size_t oldest = cursor > window_size() ? cursor - window_size() : 0;
        // Starts from the cursor's own link, not from last_of_value, so each candidate lies before
        // the cursor and the offset is at least 1.
        for(int32_t candidate = previous[cursor]; candidate != kNoPosition && size_t(candidate) >= oldest;
            candidate = previous[size_t(candidate)]) {
            size_t length = 0;
            // A match may run past the cursor into the bytes being matched. In a run of equal
            // bytes, the second one can match the rest at distance 1, which the decoder's bytewise
            // copy reproduces.
            const uint8_t* source = &buffer[size_t(candidate)];
            const uint8_t* needle = &buffer[cursor];
            while(length < limit && source[length] == needle[length]) length++;
            // Only a strictly longer match replaces the best, so the nearest of equal ones wins.
            if(length > *best_length) {
                *best_length = length;
                *best_offset = cursor - size_t(candidate);
                if(length == limit) break;
            }
        }
    }

    // Encodes one item at the cursor into the staging bytes. False when more input is needed first.
    bool encode_item() {
        const size_t available = end - cursor;
        // Before finish, a full max_match of input is awaited, so that the way input is split over
        // sinks does not cut matches short.
        if(available == 0 || (!finishing && available < max_match())) return false;
        const size_t limit = std::min(available, max_match());
        size_t offset = 0;
        size_t length = 0;
        find_match(limit, &offset, &length);
        const size_t reference_bits = 1 + window_bits + lookahead_bits;
        // Literals cost 9 bits each. With 8 window and 4 look-ahead bits a reference costs 13, so
        // one matching byte stays a literal and two (18 bits) become a reference. Length 0 always
        // fails the test, which keeps offset - 1 from wrapping.
        if(length * 9 > reference_bits) {
            push_bits(0, 1);
            push_bits(uint32_t(offset - 1), window_bits);
            push_bits(uint32_t(length - 1), lookahead_bits);
            cursor += length;
        } else {
            push_bits(1, 1);
            push_bits(buffer[cursor], 8);
            cursor++;
        }
        return true;
    }

    bool drained() const {
        return staged_begin == staged_end;
    }

    void poll(uint8_t* output, size_t size, size_t* written) {
        *written = 0;
        for(;;) {
            while(!drained() && *written < size) output[(*written)++] = staged[staged_begin++];
            if(!drained()) return;
            // encode_item appends at staged_end without a bounds check, so it may run only after
            // the staged bytes are gone and the indexes are back at 0.
            staged_begin = staged_end = 0;
            if(*written == size) return;
            if(!encode_item()) {
                if(finishing && cursor == end && bit_count > 0) {
                    // With 3 bits held, 5 zeros complete the last byte. That leaves bit_count at
                    // 0, so padding is added once and the next round returns.
                    push_bits(0, uint8_t(8 - bit_count));
                    continue;
                }
                return;
            }
        }
    }

    bool has_pending_output() const {
        return !drained() || bit_count > 0 || cursor != end;
    }
};

HeatshrinkEncoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS) return nullptr;
    if(lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) return nullptr;
    return new(std::nothrow) HeatshrinkEncoder(window_sz2, lookahead_sz2);
}

void heatshrink_encoder_free(HeatshrinkEncoder* encoder) {
    delete encoder;
}

void heatshrink_encoder_reset(HeatshrinkEncoder* encoder) {
    if(encoder) encoder->reset();
}

HeatshrinkEncoderSinkResult heatshrink_encoder_sink(
    HeatshrinkEncoder* encoder, const uint8_t* input, size_t size, size_t* input_size) {
    if(!encoder || !input_size || (!input && size)) return HeatshrinkEncoderSinkErrorNull;
    *input_size = 0;
    // The last byte may already be padded, and items after that padding would be misread.
    if(encoder->finishing) return HeatshrinkEncoderSinkErrorMisuse;
    *input_size = encoder->sink(input, size);
    return HeatshrinkEncoderSinkOk;
}

HeatshrinkEncoderPollResult heatshrink_encoder_poll(
    HeatshrinkEncoder* encoder, uint8_t* output, size_t size, size_t* output_size) {
    if(!encoder || !output || !output_size) return HeatshrinkEncoderPollErrorNull;
    if(size == 0) return HeatshrinkEncoderPollErrorMisuse;
    encoder->poll(output, size, output_size);
    // Full output counts as More even if it took the very last byte; the next poll then writes
    // nothing and reports Empty.
    if(*output_size == size) return HeatshrinkEncoderPollMore;
    return HeatshrinkEncoderPollEmpty;
}

HeatshrinkEncoderFinishResult heatshrink_encoder_finish(HeatshrinkEncoder* encoder) {
    if(!encoder) return HeatshrinkEncoderFinishErrorNull;
    encoder->finishing = true;
    return encoder->has_pending_output() ? HeatshrinkEncoderFinishMore : HeatshrinkEncoderFinishDone;
}
