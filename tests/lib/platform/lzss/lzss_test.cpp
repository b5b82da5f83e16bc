// LZSS codec: round trips over every supported window, hand-built streams, truncation and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/platform/lzss/heatshrink_decoder.h"
#include "lib/platform/lzss/heatshrink_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Streams `input` through the encoder, sinking `in_chunk` and polling `out_chunk` bytes at a time.
Bytes encode(const Bytes& input, uint8_t window, uint8_t lookahead, size_t in_chunk = 1000, size_t out_chunk = 64) {
    HeatshrinkEncoder* encoder = heatshrink_encoder_alloc(window, lookahead);
    EXPECT_NE(encoder, nullptr);
    Bytes out;
    Bytes chunk(out_chunk);
    // Polls until the encoder has no more output ready. Each poll may fill only part of the chunk,
    // so just the first polled bytes are appended. The same step serves the finish loop below,
    // which repeats it until the encoder has flushed its last bits.
    auto drain = [&]() {
        HeatshrinkEncoderPollResult result;
        do {
            size_t polled = 0;
            result = heatshrink_encoder_poll(encoder, chunk.data(), chunk.size(), &polled);
            EXPECT_GE(result, 0);
            out.insert(out.end(), chunk.begin(), chunk.begin() + polled);
        } while(result == HeatshrinkEncoderPollMore);
    };
    size_t sunk = 0;
    // The encoder may take less than it is offered, so the position moves by taken and not by the
    // chunk size. Empty input skips this loop and goes straight to finishing.
    while(sunk < input.size()) {
        size_t taken = 0;
        EXPECT_EQ(heatshrink_encoder_sink(
                      encoder, input.data() + sunk, std::min(in_chunk, input.size() - sunk), &taken),
            HeatshrinkEncoderSinkOk);
        sunk += taken;
        drain();
    }
    while(heatshrink_encoder_finish(encoder) == HeatshrinkEncoderFinishMore) drain();
    heatshrink_encoder_free(encoder);
    return out;
}

// Keeps the last finish result beside the output, so a test can tell a complete stream from a
// truncated one even when both gave the same bytes.
struct Decoded {
    Bytes bytes;
    HeatshrinkDecoderFinishResult finish;
};

// The stream does not carry its window and lookahead sizes, so both must equal those used for
// encoding. buffer is the size of the decoder's input buffer and out_chunk the room given to each
// poll; neither may change the decoded bytes.
Decoded decode(const Bytes& input, uint8_t window, uint8_t lookahead, uint16_t buffer = 64, size_t out_chunk = 33) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(buffer, window, lookahead);
    EXPECT_NE(decoder, nullptr);
    Decoded result;
    Bytes chunk(out_chunk);
    auto drain = [&]() {
        HeatshrinkDecoderPollResult poll;
        do {
            size_t polled = 0;
            poll = heatshrink_decoder_poll(decoder, chunk.data(), chunk.size(), &polled);
            EXPECT_GE(poll, 0);
            result.bytes.insert(result.bytes.end(), chunk.begin(), chunk.begin() + polled);
        } while(poll == HeatshrinkDecoderPollMore);
    };
    size_t sunk = 0;
    while(sunk < input.size()) {
        size_t taken = 0;
        // The rest of the input is offered each time, but no more than the decoder's buffer size
        // fits per call. Draining after each sink makes room for the next one.
        EXPECT_GE(heatshrink_decoder_sink(decoder, input.data() + sunk, input.size() - sunk, &taken), 0);
        sunk += taken;
        drain();
    }
    while((result.finish = heatshrink_decoder_finish(decoder)) == HeatshrinkDecoderFinishMore) drain();
    heatshrink_decoder_free(decoder);
    return result;
}

Bytes random_bytes(size_t size, uint32_t seed) {
    // The standard fixes the output of this generator for a given seed, so each run of the tests
    // sees the same bytes.
    std::mt19937 rng(seed);
    Bytes data(size);
    for(auto& byte : data) byte = uint8_t(rng());
    return data;
}

Bytes text_bytes(size_t size) {
    const std::string phrase = "the quick brown fox jumps over the lazy tamby; ";
    Bytes data;
    std::mt19937 rng(7);
    while(data.size() < size) {
        // The phrase has 47 characters and the remainder is 0 to 36, so each piece is a prefix of
        // 10 to 46 characters. The text is repetitive, but its matches lie at irregular distances.
        data.insert(data.end(), phrase.begin(), phrase.begin() + 10 + rng() % (phrase.size() - 10));
    }
    // The last piece usually overshoots the requested size, so the excess is cut off.
    data.resize(size);
    return data;
}

struct Sample {
    const char* name;
    Bytes data;
};

// The inputs cover no data at all, a lone literal, long runs, data without useful matches,
// ordinary repetition, and a period of 3 in which long copies overlap their own output.
std::vector<Sample> samples() {
    return {
        {"empty", {}},
        {"one byte", {0x5A}},
        {"run of zeros", Bytes(3000, 0)},
        {"run of 0xFF", Bytes(777, 0xFF)},
        {"random", random_bytes(4000, 1)},
        {"text", text_bytes(5000)},
        {"period 3", [] {
             Bytes d;
             for(int i = 0; i < 2000; i++) d.push_back(uint8_t("abc"[i % 3]));
             return d;
         }()},
    };
}

TEST(Lzss, RoundTripsEveryWindowAndLookahead) {
    for(uint8_t window = HEATSHRINK_MIN_WINDOW_BITS; window <= HEATSHRINK_MAX_WINDOW_BITS; window++) {
        for(uint8_t lookahead : {uint8_t(HEATSHRINK_MIN_LOOKAHEAD_BITS), uint8_t(4), uint8_t(window - 1)}) {
            // A lookahead must be smaller than the window. At window 4 the fixed value 4 is
            // therefore skipped, while window - 1 still tests the largest lookahead permitted.
            if(lookahead >= window) continue;
            for(const auto& sample : samples()) {
                SCOPED_TRACE(testing::Message() << sample.name << " w" << int(window) << " l" << int(lookahead));
                const Bytes packed = encode(sample.data, window, lookahead);
                const Decoded unpacked = decode(packed, window, lookahead);
                EXPECT_EQ(unpacked.finish, HeatshrinkDecoderFinishDone);
                EXPECT_EQ(unpacked.bytes, sample.data);
            }
        }
    }
}

TEST(Lzss, OddChunkSizesGiveTheSameStream) {
    const Bytes data = text_bytes(3000);
    const Bytes reference = encode(data, 8, 4);
    struct Case {
        size_t in_chunk, out_chunk;
        uint16_t decode_buffer;
        size_t decode_chunk;
    };
    // Chunk sizes may change how often the codec is called but never the bits. The first case
    // feeds the decoder single bytes, so a 13-bit reference always spans several sinks; the last
    // offers all 3000 input bytes in one call.
    for(const Case c : {Case{1, 1, 1, 1}, Case{7, 5, 3, 2}, Case{300, 1, 256, 1000}, Case{4096, 4096, 512, 7}}) {
        SCOPED_TRACE(testing::Message() << c.in_chunk << "/" << c.out_chunk);
        EXPECT_EQ(encode(data, 8, 4, c.in_chunk, c.out_chunk), reference);
        const Decoded unpacked = decode(reference, 8, 4, c.decode_buffer, c.decode_chunk);
        EXPECT_EQ(unpacked.finish, HeatshrinkDecoderFinishDone);
        EXPECT_EQ(unpacked.bytes, data);
    }
}

TEST(Lzss, RepetitiveDataCompressesFar) {
    // With these sizes a reference takes 1 + 8 + 4 = 13 bits and covers up to 16 bytes. The run
    // needs about 63 of them, roughly 103 bytes, which leaves some slack below the limit.
    EXPECT_LT(encode(Bytes(1000, 'x'), 8, 4).size(), 150u);
    EXPECT_LT(encode(text_bytes(4000), 8, 4).size(), 2000u);
    // Incompressible data costs one bit per byte, plus padding.
    EXPECT_LE(encode(random_bytes(800, 3), 8, 4).size(), 900u + 1);
}

// Builds a stream bit by bit, most significant bit first, zero-padded.
struct BitWriter {
    Bytes bytes;
    // Counts the bits taken in the last byte. Starting at 8 makes the empty writer look full, so
    // the first bit appends a byte.
    int used = 8;
    void put(uint32_t value, int count) {
        for(int bit = count - 1; bit >= 0; bit--) {
            if(used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            // Bits fill a byte from the top. Writing literal(0x61) to an empty stream gives the
            // tag 1 and then 01100001, so the bytes become 0xB0 and 0x80 with one bit of the
            // second in use.
            if((value >> bit) & 1) bytes.back() |= uint8_t(0x80 >> used);
            used++;
        }
    }
    void literal(uint8_t byte) {
        put(1, 1);
        put(byte, 8);
    }
    // Offset and count are stored less one, so 8 and 4 bits cover 1 to 256 and 1 to 16; a zero for
    // either has no encoding. reference(2, 5) writes 0, 00000001 and 0100.
    void reference(uint32_t offset, uint32_t count, int window = 8, int lookahead = 4) {
        put(0, 1);
        put(offset - 1, window);
        put(count - 1, lookahead);
    }
};

TEST(Lzss, DecodesHandBuiltStreams) {
    struct Case {
        const char* name;
        BitWriter stream;
        Bytes expected;
    };
    std::vector<Case> cases;
    {
        BitWriter w;
        w.literal('a');
        w.literal('b');
        // The copy goes back 2 bytes but is 5 long, so from its third byte on it reads what it has
        // just written. Copying the source as one block would give a wrong result.
        w.reference(2, 5);
        cases.push_back({"overlapping copy repeats the last bytes", w, {'a', 'b', 'a', 'b', 'a', 'b', 'a'}});
    }
    {
        BitWriter w;
        w.reference(10, 3);
        w.literal('z');
        cases.push_back({"reference before the first byte reads the zeroed window", w, {0, 0, 0, 'z'}});
    }
    {
        BitWriter w;
        for(uint8_t b : {1, 2, 3, 4}) w.literal(b);
        // A count of 16 fills the 4-bit field with 15, its highest value. It repeats the four
        // literals four times, and the next reference doubles the final 4 again, for 4 + 16 + 2 =
        // 22 bytes.
        w.reference(4, 16);
        w.reference(1, 2);
        cases.push_back({"longest copy and a copy of one byte",
            w, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 4, 4}});
    }
    for(auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded unpacked = decode(c.stream.bytes, 8, 4);
        // The first stream has 9 + 9 + 13 = 31 bits, which leaves one zero bit of padding. A zero
        // is also the tag of a reference, so finishing must accept such a remainder as the end.
        EXPECT_EQ(unpacked.finish, HeatshrinkDecoderFinishDone);
        EXPECT_EQ(unpacked.bytes, c.expected);
    }
}

TEST(Lzss, TruncatedStreamsAreReportedAndYieldOnlyAPrefix) {
    const Bytes data = text_bytes(600);
    const Bytes packed = encode(data, 8, 4);
    size_t reported = 0;
    for(size_t cut = 0; cut < packed.size(); cut++) {
        SCOPED_TRACE(cut);
        const Bytes head(packed.begin(), packed.begin() + cut);
        const Decoded unpacked = decode(head, 8, 4);
        // This must hold before the comparison below, which would read past the end of data if the
        // decoder produced too much.
        ASSERT_LE(unpacked.bytes.size(), data.size());
        EXPECT_TRUE(std::equal(unpacked.bytes.begin(), unpacked.bytes.end(), data.begin()));
        // Even the shortest cut removes at least one used bit of the last item, so the output can
        // never be complete.
        EXPECT_LT(unpacked.bytes.size(), data.size());
        if(unpacked.finish == HeatshrinkDecoderFinishErrorTruncated) reported++;
        else EXPECT_EQ(unpacked.finish, HeatshrinkDecoderFinishDone);
    }
    // A cut only goes unnoticed where it falls on an item boundary followed by zero bits.
    EXPECT_GT(reported, packed.size() * 3 / 4);

    // One whole literal is followed by a tag and two set bits. Padding brings the remainder to 7
    // bits where a literal needs 9, and as they are not all zero they cannot pass for padding.
    BitWriter literal_cut;
    literal_cut.literal('q');
    literal_cut.put(1, 1);
    literal_cut.put(0x3, 2);
    EXPECT_EQ(decode(literal_cut.bytes, 8, 4).finish, HeatshrinkDecoderFinishErrorTruncated);
}

TEST(Lzss, PollNeverWritesPastTheOutputSize) {
    const Bytes packed = encode(Bytes(500, 'r'), 8, 4);
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(256, 8, 4);
    size_t taken = 0;
    ASSERT_EQ(heatshrink_decoder_sink(decoder, packed.data(), packed.size(), &taken), HeatshrinkDecoderSinkOk);
    ASSERT_EQ(taken, packed.size());
    // The buffer is 16 bytes but the poll is told of 10, so the last 6 act as a guard that must
    // keep its fill value.
    Bytes out(16, 0xEE);
    size_t polled = 0;
    EXPECT_EQ(heatshrink_decoder_poll(decoder, out.data(), 10, &polled), HeatshrinkDecoderPollMore);
    EXPECT_EQ(polled, 10u);
    EXPECT_EQ(Bytes(out.begin() + 10, out.end()), Bytes(6, 0xEE));
    // 490 of the 500 bytes are still owed, so the stream cannot be finished yet.
    EXPECT_EQ(heatshrink_decoder_finish(decoder), HeatshrinkDecoderFinishMore);
    heatshrink_decoder_free(decoder);
}

TEST(Lzss, SinkStopsAtTheInputBufferSize) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(4, 8, 4);
    const Bytes input(10, 0xFF);
    size_t taken = 0;
    EXPECT_EQ(heatshrink_decoder_sink(decoder, input.data(), input.size(), &taken), HeatshrinkDecoderSinkOk);
    EXPECT_EQ(taken, 4u);
    // No poll has emptied the 4-byte buffer since the first sink, so this one takes nothing. A
    // full buffer has its own result and is not an error.
    EXPECT_EQ(heatshrink_decoder_sink(decoder, input.data(), input.size(), &taken), HeatshrinkDecoderSinkFull);
    EXPECT_EQ(taken, 0u);
    heatshrink_decoder_free(decoder);
}

TEST(Lzss, RejectsInvalidParametersAndMisuse) {
    struct Case {
        uint8_t window, lookahead;
    };
    // In turn: window too small, window too large, lookahead too small, lookahead equal to the
    // window twice, and both zero.
    for(const Case c : {Case{3, 2}, Case{16, 4}, Case{8, 2}, Case{8, 8}, Case{4, 4}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << int(c.window) << "/" << int(c.lookahead));
        EXPECT_EQ(heatshrink_encoder_alloc(c.window, c.lookahead), nullptr);
        EXPECT_EQ(heatshrink_decoder_alloc(64, c.window, c.lookahead), nullptr);
    }
    EXPECT_EQ(heatshrink_decoder_alloc(0, 8, 4), nullptr);

    HeatshrinkEncoder* encoder = heatshrink_encoder_alloc(8, 4);
    const uint8_t byte = 1;
    size_t taken = 0;
    EXPECT_EQ(heatshrink_encoder_sink(nullptr, &byte, 1, &taken), HeatshrinkEncoderSinkErrorNull);
    // Finishing closes the encoder to input even though it was given none. Only a reset opens it
    // again, as the two sinks below show.
    heatshrink_encoder_finish(encoder);
    EXPECT_EQ(heatshrink_encoder_sink(encoder, &byte, 1, &taken), HeatshrinkEncoderSinkErrorMisuse);
    heatshrink_encoder_reset(encoder);
    EXPECT_EQ(heatshrink_encoder_sink(encoder, &byte, 1, &taken), HeatshrinkEncoderSinkOk);
    heatshrink_encoder_free(encoder);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HeatshrinkDecoderFinishErrorNull);
}

TEST(Lzss, ResetStartsAFreshStream) {
    const Bytes first = text_bytes(400);
    const Bytes second(300, 'k');
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(64, 8, 4);
    for(const Bytes* data : {&first, &second}) {
        // The same decoder serves both streams, so the second would be decoded against leftover
        // window contents and bit position without this reset.
        heatshrink_decoder_reset(decoder);
        const Bytes packed = encode(*data, 8, 4);
        // The 8 spare bytes let excess output show up in the comparison. As the buffer holds the
        // whole result, one poll per sink is enough.
        Bytes out(data->size() + 8);
        size_t taken = 0, polled = 0, total = 0, sunk = 0;
        while(sunk < packed.size()) {
            heatshrink_decoder_sink(decoder, packed.data() + sunk, packed.size() - sunk, &taken);
            sunk += taken;
            heatshrink_decoder_poll(decoder, out.data() + total, out.size() - total, &polled);
            total += polled;
        }
        EXPECT_EQ(heatshrink_decoder_finish(decoder), HeatshrinkDecoderFinishDone);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + total), *data);
    }
    heatshrink_decoder_free(decoder);
}

} // namespace
