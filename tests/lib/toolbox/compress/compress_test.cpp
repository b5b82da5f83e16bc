// Compression container: block format and its errors, streamed and seekable decoding, icon decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "lib/toolbox/compress.h"
#include "tests/support/fw_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Seeded generator, so a given size and seed yield the same bytes on every run; the standard fixes
// the output sequence of mt19937. Each draw is cut to its low eight bits.
Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data(size);
    for(auto& byte : data) byte = uint8_t(rng());
    return data;
}

// Runs of seven equal values counting 0 to 12, with 100 added at every fifth index: index 7 gives
// 1, index 10 gives 1 + 100 = 101. The largest value is 112, so nothing wraps. The whole sequence
// repeats after 455 bytes (91 times 5), which is what makes it compress well.
Bytes patterned_bytes(size_t size) {
    Bytes data(size);
    for(size_t i = 0; i < size; i++) data[i] = uint8_t((i / 7) % 13 + (i % 5 == 0 ? 100 : 0));
    return data;
}

class CompressTest : public testing::Test {
protected:
    void SetUp() override {
        compress = compress_alloc(CompressTypeHeatshrink, &compress_config_heatshrink_default);
    }
    void TearDown() override {
        compress_free(compress);
    }

    // out_size is the capacity offered to the encoder, and the returned vector is cut to the bytes
    // written. EXPECT is used because the ASSERT macros return void and cannot stand in a function
    // with a result; after a failed encode the test goes on with whatever length was reported.
    Bytes encode(const Bytes& data, size_t out_size) {
        Bytes out(out_size);
        size_t result = 0;
        EXPECT_TRUE(compress_encode(compress, data.data(), data.size(), out.data(), out.size(), &result));
        out.resize(result);
        return out;
    }

    Compress* compress = nullptr;
};

TEST_F(CompressTest, IncompressibleDataIsStoredRaw) {
    const Bytes data = random_bytes(100, 1);
    const Bytes block = encode(data, 200);
    // One marker byte, 0 for raw, plus the 100 data bytes. The capacity of 200 leaves room for
    // this form, so the choice of raw comes from the data and not from a tight buffer.
    ASSERT_EQ(block.size(), 101u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(Bytes(block.begin() + 1, block.end()), data);

    Bytes out(100);
    size_t result = 0;
    ASSERT_TRUE(compress_decode(compress, block.data(), block.size(), out.data(), out.size(), &result));
    EXPECT_EQ(result, 100u);
    EXPECT_EQ(out, data);
}

TEST_F(CompressTest, RunsAreStoredCompressedAndDecodeExactly) {
    for(const Bytes& data : {Bytes(1000, 0xAB), patterned_bytes(3000)}) {
        // Size plus one is exactly what the raw form would need, so the encoder could fall back to
        // raw here; the marker check below shows that it did not.
        const Bytes block = encode(data, data.size() + 1);
        ASSERT_GE(block.size(), 4u);
        EXPECT_EQ(block[0], 1);
        EXPECT_EQ(block[1], 0);
        // The payload length is little-endian in bytes 2 and 3 and leaves out the four header
        // bytes. A payload of 0x0123 bytes would be stored as 23 01, in a block of 0x0127 bytes.
        EXPECT_EQ(size_t(block[2] | block[3] << 8), block.size() - 4);
        EXPECT_LT(block.size(), data.size() / 2);

        Bytes out(data.size());
        size_t result = 0;
        ASSERT_TRUE(compress_decode(compress, block.data(), block.size(), out.data(), out.size(), &result));
        EXPECT_EQ(result, data.size());
        EXPECT_EQ(out, data);
    }
}

TEST_F(CompressTest, EncodeFailsWhenNeitherFormFits) {
    const Bytes data = random_bytes(64, 2);
    // The raw form needs 65 bytes, one more than offered. The starting value 99 in result shows
    // that a failed encode writes 0 there and doesn't leave the old count.
    Bytes out(64);
    size_t result = 99;
    EXPECT_FALSE(compress_encode(compress, data.data(), data.size(), out.data(), out.size(), &result));
    EXPECT_EQ(result, 0u);

    // 40 equal bytes take one literal and three longest copies: 6 bytes after the header. The
    // compressed form must fit the output exactly; one byte less and neither form fits.
    const Bytes run(40, 7);
    // The vector is larger than the size passed to the encoder. The six bytes after position 10
    // keep their 0xEE fill unless the encoder writes past the capacity it was given.
    Bytes small(16, 0xEE);
    ASSERT_TRUE(compress_encode(compress, run.data(), run.size(), small.data(), 10, &result));
    EXPECT_EQ(result, 10u);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(Bytes(small.begin() + 10, small.end()), Bytes(6, 0xEE));
    EXPECT_FALSE(compress_encode(compress, run.data(), run.size(), small.data(), 9, &result));
    EXPECT_EQ(result, 0u);
}

TEST_F(CompressTest, CompressedLengthBeyondTheHeaderFieldFallsBackToRaw) {
    // A 16-bit length field ends at 65535, below these 80000 bytes. The raw form carries no
    // length, only the marker, so its size here is 80001 whatever the field can hold.
    const Bytes data = random_bytes(80000, 3);
    Bytes out(data.size() + 200);
    size_t result = 0;
    ASSERT_TRUE(compress_encode(compress, data.data(), data.size(), out.data(), out.size(), &result));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(result, data.size() + 1);
}

TEST_F(CompressTest, DecodeRejectsBadBlocks) {
    const Bytes data = patterned_bytes(500);
    const Bytes good = encode(data, 600);
    // The cases below edit or cut the four-byte header and the payload behind it, so they mean
    // something only if this block was stored compressed.
    ASSERT_EQ(good[0], 1);
    // Copies the good block and rewrites just its length field, low byte first. The payload bytes
    // stay, so the header and the real length disagree.
    auto with_size = [&](size_t payload) {
        Bytes b = good;
        b[2] = uint8_t(payload);
        b[3] = uint8_t(payload >> 8);
        return b;
    };
    struct Case {
        const char* name;
        Bytes block;
        size_t out_size;
    };
    // The true payload is good.size() - 4 bytes, so a length of good.size() - 3 claims one byte
    // more than the block holds, while good.size() / 2 - 1 ends the payload early. The fourth and
    // fifth cases differ in where the shortage is: too little input against too little output.
    const std::vector<Case> cases = {
        {"empty input", {}, 600},
        {"compressed header cut short", {1, 0, 5}, 600},
        {"payload size beyond the block", with_size(good.size() - 3), 600},
        {"payload cut inside an item", with_size(good.size() / 2 - 1), 600},
        {"output one byte short", good, data.size() - 1},
        {"raw payload one byte longer than the output", [] {
             // Eleven bytes are the marker and ten payload bytes, against an output of nine.
             Bytes b(11, 5);
             b[0] = 0;
             return b;
         }(), 9},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen guard bytes follow the size told to the decoder. They must survive every
        // failure, even one found after part of the output was written. The 77 in result has to be
        // replaced by 0.
        Bytes out(c.out_size + 16, 0xEE);
        size_t result = 77;
        EXPECT_FALSE(compress_decode(compress, c.block.data(), c.block.size(), out.data(), c.out_size, &result));
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(Bytes(out.begin() + c.out_size, out.end()), Bytes(16, 0xEE)) << "wrote past the output";
    }
}

TEST_F(CompressTest, RawBlockOfExactSizeDecodes) {
    const Bytes block = {0, 1, 2, 3};
    Bytes out(3);
    size_t result = 0;
    ASSERT_TRUE(compress_decode(compress, block.data(), block.size(), out.data(), out.size(), &result));
    EXPECT_EQ(result, 3u);
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

// A compressed stream (no block header) as produced by the encoder.
Bytes stream_of(const Bytes& data) {
    // Uses a compressor of its own, so fixtures without one can call this too. The input has to
    // compress: the return statement drops four header bytes, and a raw block has only one, so
    // three data bytes would be lost. The marker check reports that case.
    Compress* compress = compress_alloc(CompressTypeHeatshrink, &compress_config_heatshrink_default);
    Bytes out(data.size() + 64);
    size_t result = 0;
    EXPECT_TRUE(compress_encode(compress, data.data(), data.size(), out.data(), out.size(), &result));
    compress_free(compress);
    EXPECT_EQ(out[0], 1);
    return Bytes(out.begin() + 4, out.begin() + result);
}

// Read callback over a byte vector. It holds only a pointer, so the vector must outlive it, and
// position carries over between calls, so every new decode needs a new Source or a reset position.
struct Source {
    const Bytes* data;
    size_t position = 0;
    size_t chunk = SIZE_MAX;
    // Counts the calls that handed out no bytes. The first such call is how the decoder learns of
    // the end; a higher count means it asked again.
    size_t reads_after_end = 0;
    static size_t read(void* context, uint8_t* buffer, size_t size) {
        auto* source = static_cast<Source*>(context);
        // The smallest of the request, the chunk limit and what is left. With a request of 256, a
        // chunk of 13 and 5 bytes left, 5 are copied.
        const size_t count = std::min({size, source->chunk, source->data->size() - source->position});
        if(count == 0) source->reads_after_end++;
        std::memcpy(buffer, source->data->data() + source->position, count);
        source->position += count;
        return count;
    }
};

// Write callback that gathers the output. Once limit is reached it accepts fewer bytes than
// offered, and the short count is the only sign of failure the decoder gets.
struct Sink {
    Bytes data;
    size_t limit = SIZE_MAX;
    static size_t write(void* context, uint8_t* buffer, size_t size) {
        auto* sink = static_cast<Sink*>(context);
        // The stored size never exceeds limit, so the subtraction cannot wrap. With a limit of
        // 1000 and 900 bytes held, an offer of 256 takes 100.
        const size_t count = std::min(size, sink->limit - sink->data.size());
        sink->data.insert(sink->data.end(), buffer, buffer + count);
        return count;
    }
};

TEST_F(CompressTest, StreamedDecodeDeliversEverythingOrFails) {
    const Bytes data = patterned_bytes(5000);
    const Bytes stream = stream_of(data);
    // The result must not depend on how the input is split, from one byte per call up to as much
    // as the decoder asks for. Source and Sink are made anew in each round because both keep their
    // position.
    for(size_t chunk : {size_t(1), size_t(13), size_t(256), SIZE_MAX}) {
        Source source{&stream};
        source.chunk = chunk;
        Sink sink;
        EXPECT_TRUE(compress_decode_streamed(compress, Source::read, &source, Sink::write, &sink));
        EXPECT_EQ(sink.data, data);
    }

    Source source{&stream};
    Sink short_sink;
    // The sink stops at 1000 of 5000 bytes, and the short write must turn into a failed decode.
    short_sink.limit = 1000;
    EXPECT_FALSE(compress_decode_streamed(compress, Source::read, &source, Sink::write, &short_sink));

    // The input ends just past the middle of the stream. Running out of input early has to be
    // reported as failure, even though the bytes before the cut can be decoded.
    const Bytes cut(stream.begin(), stream.begin() + stream.size() / 2 + 1);
    Source cut_source{&cut};
    Sink sink;
    EXPECT_FALSE(compress_decode_streamed(compress, Source::read, &cut_source, Sink::write, &sink));
}

// The decoder keeps the address of source, and source points at stream. Both are members, so they
// stay in place until after TearDown has freed the decoder.
class StreamDecoderTest : public testing::Test {
protected:
    void SetUp() override {
        data = patterned_bytes(4000);
        std::mt19937 rng(9);
        // Breaks the 455-byte repeat of the pattern. Without these bytes, a seek that landed 455
        // bytes off would still read matching data.
        for(size_t i = 0; i < data.size(); i += 37) data[i] = uint8_t(rng());
        stream = stream_of(data);
        source.data = &stream;
        decoder = compress_stream_decoder_alloc(
            CompressTypeHeatshrink, &compress_config_heatshrink_default, Source::read, &source);
    }
    void TearDown() override {
        compress_stream_decoder_free(decoder);
    }
    Bytes read(size_t size) {
        Bytes out(size);
        EXPECT_TRUE(compress_stream_decoder_read(decoder, out.data(), size));
        return out;
    }

    Bytes data, stream;
    Source source;
    CompressStreamDecoder* decoder = nullptr;
};

TEST_F(StreamDecoderTest, ReadsInPiecesAndSeeksForward) {
    EXPECT_EQ(read(10), Bytes(data.begin(), data.begin() + 10));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 10u);
    ASSERT_TRUE(compress_stream_decoder_seek(decoder, 1500));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 1500u);
    EXPECT_EQ(read(700), Bytes(data.begin() + 1500, data.begin() + 2200));
    // Seeking to the current position succeeds and skips nothing. The read after it takes the
    // remaining 1800 bytes up to the exact end at 4000.
    ASSERT_TRUE(compress_stream_decoder_seek(decoder, 2200));
    EXPECT_EQ(read(1800), Bytes(data.begin() + 2200, data.end()));
}

TEST_F(StreamDecoderTest, RewindStartsAgainAtZero) {
    read(3000);
    compress_stream_decoder_rewind(decoder);
    // Rewinding resets the decoder but not the caller's source, so the source has to be set back
    // to its start before the next read. Otherwise the fresh decoder would be fed bytes from the
    // middle of the stream.
    source.position = 0;
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 0u);
    EXPECT_EQ(read(data.size()), data);
}

TEST_F(StreamDecoderTest, ReadingPastTheEndFailsAndCountsOnlyDeliveredBytes) {
    // Ten bytes remain. The request for 20 fails, yet those ten are delivered and tell moves to
    // 4000, so a false result doesn't mean an untouched buffer.
    read(3990);
    Bytes out(20);
    EXPECT_FALSE(compress_stream_decoder_read(decoder, out.data(), out.size()));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), data.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), Bytes(data.end() - 10, data.end()));
    EXPECT_FALSE(compress_stream_decoder_read(decoder, out.data(), 1));
    // Two reads failed, but the source returned nothing only once: the decoder remembers the end
    // and answers the second failure by itself.
    EXPECT_EQ(source.reads_after_end, 1u) << "the source is read again after it reported its end";
}

TEST_F(StreamDecoderTest, SeekBackwardOrPastTheEndFails) {
    read(100);
    // Going back needs a rewind. The refused seek leaves the position at 100, so decoding could go
    // on from there.
    EXPECT_FALSE(compress_stream_decoder_seek(decoder, 50));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 100u);
    EXPECT_TRUE(compress_stream_decoder_seek(decoder, 100));
    EXPECT_FALSE(compress_stream_decoder_seek(decoder, data.size() + 1));
}

TEST(CompressConfig, Validity) {
    struct Case {
        CompressConfigHeatshrink config;
        bool valid;
    };
    // The fields are window bits, lookahead bits and input buffer size. The valid rows touch the
    // edges: window 4 and 15, lookahead 3 and one below the window, buffer of one byte. Each
    // invalid row breaks one limit: window 16, lookahead equal to the window, lookahead 2, empty
    // buffer.
    for(const Case& c : {Case{{8, 4, 256}, true}, Case{{4, 3, 1}, true}, Case{{15, 14, 512}, true},
            Case{{16, 4, 256}, false}, Case{{8, 8, 256}, false}, Case{{8, 2, 256}, false},
            Case{{8, 4, 0}, false}}) {
        SCOPED_TRACE(testing::Message() << c.config.window_sz2 << "/" << c.config.lookahead_sz2 << "/"
                                        << c.config.input_buffer_sz);
        EXPECT_EQ(compress_config_heatshrink_is_valid(&c.config), c.valid);
    }
}

class IconTest : public testing::Test {
protected:
    void SetUp() override {
        icon = compress_icon_alloc(1024);
        bitmap = patterned_bytes(512);
        // The block is put together by hand: marker 1, a zero byte, then the payload length, which
        // is filled in low byte first once the stream is known.
        compressed = Bytes{1, 0, 0, 0};
        const Bytes stream = stream_of(bitmap);
        compressed[2] = uint8_t(stream.size());
        compressed[3] = uint8_t(stream.size() >> 8);
        compressed.insert(compressed.end(), stream.begin(), stream.end());
        raw = Bytes{0};
        raw.insert(raw.end(), bitmap.begin(), bitmap.end());
    }
    void TearDown() override {
        compress_icon_free(icon);
    }
    CompressIcon* icon = nullptr;
    Bytes bitmap, compressed, raw;
};

TEST_F(IconTest, RawIsUsedInPlaceAndCompressedIsDecodedIntoTheBuffer) {
    uint8_t* output = nullptr;
    compress_icon_decode(icon, raw.data(), &output);
    // Raw data isn't copied: the output points just behind the marker, so it is valid only as long
    // as the input is.
    EXPECT_EQ(output, raw.data() + 1);

    compress_icon_decode(icon, compressed.data(), &output);
    ASSERT_NE(output, compressed.data() + 4);
    EXPECT_EQ(Bytes(output, output + bitmap.size()), bitmap);
}

TEST_F(IconTest, BoundedDecodeRejectsDataThatIsShortOrCorrupt) {
    uint8_t* output = nullptr;
    ASSERT_TRUE(compress_icon_decode_bounded(icon, raw.data(), raw.size(), bitmap.size(), &output));
    EXPECT_EQ(output, raw.data() + 1);
    // The bounded call is told both the input length and the bitmap size it must produce, whereas
    // the plain call takes neither and relies on the block's own header.
    ASSERT_TRUE(compress_icon_decode_bounded(icon, compressed.data(), compressed.size(), bitmap.size(), &output));
    EXPECT_EQ(Bytes(output, output + bitmap.size()), bitmap);

    Bytes oversized_header = compressed;
    // The header now claims 65535 payload bytes, far more than follow it.
    oversized_header[2] = 0xFF;
    oversized_header[3] = 0xFF;
    struct Case {
        const char* name;
        Bytes data;
        size_t bitmap_size;
    };
    // Sizes sit one step past what is allowed: raw data missing its last byte, a bitmap of 513
    // bytes from a stream that yields 512, and 1025 bytes for an icon buffer of 1024.
    const std::vector<Case> cases = {
        {"nothing", {}, 1},
        {"raw shorter than the bitmap", Bytes(raw.begin(), raw.end() - 1), bitmap.size()},
        {"compressed header cut short", {1, 0}, 4},
        {"payload size beyond the data", oversized_header, bitmap.size()},
        {"payload cut short", Bytes(compressed.begin(), compressed.begin() + compressed.size() / 2), bitmap.size()},
        {"decodes to fewer bytes than the bitmap", compressed, bitmap.size() + 1},
        {"bitmap larger than the buffer", compressed, 1025},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(compress_icon_decode_bounded(icon, c.data.data(), c.data.size(), c.bitmap_size, &output));
    }
}

TEST_F(IconTest, OutputLargerThanTheBufferStopsTheSystemForBuiltInData) {
    Bytes big = Bytes{1, 0, 0, 0};
    const Bytes stream = stream_of(Bytes(2000, 0x11));
    big[2] = uint8_t(stream.size());
    big[3] = uint8_t(stream.size() >> 8);
    big.insert(big.end(), stream.begin(), stream.end());
    // The death test runs its statement in a child process, so the stop doesn't end this one and
    // the icon is still usable afterwards.
    EXPECT_DEATH(fw_test_run([&] {
        uint8_t* output = nullptr;
        compress_icon_decode(icon, big.data(), &output);
    }),
        "zarn_check failed");
    uint8_t* output = nullptr;
    // The same block, which decodes to 2000 bytes for a buffer of 1024, only makes the bounded
    // call return false.
    EXPECT_FALSE(compress_icon_decode_bounded(icon, big.data(), big.size(), 1024, &output));
}

} // namespace
