// LZSS decode throughput: a full-screen icon (the canvas's largest decode) and a long text-like
// stream, both with window 8 and look-ahead 4, fed through the streaming decoder in 256-byte pieces.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "lib/platform/lzss/heatshrink_decoder.h"
#include "lib/platform/lzss/heatshrink_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The decoder is allocated with an input buffer of this size too, so one piece fits into an empty
// buffer.
constexpr size_t kPiece = 256;

Bytes encode(const Bytes& input) {
    HeatshrinkEncoder* encoder = heatshrink_encoder_alloc(8, 4);
    Bytes out;
    uint8_t chunk[kPiece];
    // Polls until the encoder has no output ready, appending just the bytes each poll produced. It
    // has to run between sinks, because the encoder accepts new input only after its pending
    // output is taken out.
    auto drain = [&] {
        HeatshrinkEncoderPollResult result;
        do {
            size_t polled = 0;
            result = heatshrink_encoder_poll(encoder, chunk, sizeof(chunk), &polled);
            out.insert(out.end(), chunk, chunk + polled);
        } while(result == HeatshrinkEncoderPollMore);
    };
    // A sink may take less than it is offered, so progress follows the count taken, not the count
    // offered.
    for(size_t sunk = 0; sunk < input.size();) {
        size_t taken = 0;
        heatshrink_encoder_sink(encoder, input.data() + sunk, input.size() - sunk, &taken);
        sunk += taken;
        drain();
    }
    while(heatshrink_encoder_finish(encoder) == HeatshrinkEncoderFinishMore) drain();
    heatshrink_encoder_free(encoder);
    return out;
}

// A 128 x 64 picture with frames, stripes and a dither, as icons tend to have.
Bytes icon_bitmap() {
    // One bit per pixel: 128 × 64 / 8 = 1024 bytes, 16 to a row.
    Bytes bitmap(1024, 0);
    for(size_t row = 0; row < 64; row++) {
        for(size_t col = 0; col < 128; col++) {
            const bool ink = row % 16 == 0 || col % 32 == 0 || (row > 40 && (row + col) % 2 == 0) ||
                             (col > 70 && col < 90 && row > 10 && row < 30);
            // The low bit is the leftmost pixel of its byte: row 2, column 11 sets bit 3 of byte 2
            // × 16 + 1 = 33.
            if(ink) bitmap[row * 16 + col / 8] |= uint8_t(1 << (col % 8));
        }
    }
    return bitmap;
}

// The phrase is 58 bytes long, so each repeat lies well within the 256-byte window and can be
// coded as back-references. For 65536 bytes it is appended 1130 times (65540 bytes) and the last 4
// are cut off.
Bytes text_bytes(size_t size) {
    const std::string phrase = "Filetype: Korvex settings\nVersion: 1\nName: tamby\nLevel: 3\n";
    Bytes data;
    while(data.size() < size) data.insert(data.end(), phrase.begin(), phrase.end());
    data.resize(size);
    return data;
}

void decode(HeatshrinkDecoder* decoder, const Bytes& stream, uint8_t* out, size_t out_size) {
    // One decoder serves all iterations, so the window and bit position of the previous pass must
    // be cleared first.
    heatshrink_decoder_reset(decoder);
    size_t written = 0;
    for(size_t sunk = 0; sunk < stream.size();) {
        size_t taken = 0;
        heatshrink_decoder_sink(decoder, stream.data() + sunk, std::min(kPiece, stream.size() - sunk), &taken);
        sunk += taken;
        HeatshrinkDecoderPollResult result;
        // Empties the decoder after each piece to make room for the next. The check on written
        // ends the loop once the output is full, when a poll has no space left to make progress.
        do {
            size_t polled = 0;
            result = heatshrink_decoder_poll(decoder, out + written, out_size - written, &polled);
            written += polled;
        } while(result == HeatshrinkDecoderPollMore && written < out_size);
    }
    benchmark::DoNotOptimize(heatshrink_decoder_finish(decoder));
}

void run(benchmark::State& state, const Bytes& plain) {
    // Encoding and allocation stay outside the timed loop, so the rate covers decoding alone.
    const Bytes stream = encode(plain);
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(kPiece, 8, 4);
    Bytes out(plain.size());
    for(auto _ : state) {
        decode(decoder, stream, out.data(), out.size());
        benchmark::ClobberMemory();
    }
    heatshrink_decoder_free(decoder);
    // Checks the output of the last iteration, outside the timing.
    if(out != plain) state.SkipWithError("decoded bytes differ");
    // Counts decoded bytes, not compressed ones; main relies on this when it turns the rate into
    // time per icon.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
    state.counters["ratio"] = double(stream.size()) / double(plain.size());
}

void BM_LzssDecodeIcon(benchmark::State& state) {
    run(state, icon_bitmap());
}

void BM_LzssDecodeText(benchmark::State& state) {
    run(state, text_bytes(64 * 1024));
}

BENCHMARK(BM_LzssDecodeIcon);
BENCHMARK(BM_LzssDecodeText);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto icon = reporter.rates.find("BM_LzssDecodeIcon");
    // A benchmark excluded by a command-line filter has no rate, and then nothing is printed.
    if(icon != reporter.rates.end() && icon->second > 0) {
        // Time for the icon's 1024 decoded bytes: at 102,400,000 bytes/s it is 10 µs, or 0.005 of
        // a frame transfer.
        const double micros = 1024.0 / icon->second * 1e6;
        // The display takes about 2 ms per full frame (1 KiB over SPI at 4 MHz).
        printf("full-screen icon decode: %.1f us on this host, %.3f of one 2 ms frame transfer\n", micros,
            micros / 2000.0);
    }
    benchmark::Shutdown();
    return 0;
}
