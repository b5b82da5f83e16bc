// Compressed stream: the stream header, then the encoder's output for the whole input.
#include "ths_pack.h"

#include "lib/platform/lzss/heatshrink_encoder.h"

std::vector<uint8_t> ths_pack(const std::vector<uint8_t>& data, uint8_t window_sz2, uint8_t lookahead_sz2) {
    HeatshrinkEncoder* encoder = heatshrink_encoder_alloc(window_sz2, lookahead_sz2);
    if(!encoder) return {};
    std::vector<uint8_t> out = {'H', 'S', 'D', 'S', kThsVersion, window_sz2, lookahead_sz2};
    uint8_t chunk[1024];
    bool ok = true;
    auto drain = [&]() {
        HeatshrinkEncoderPollResult result;
        do {
            size_t polled = 0;
            result = heatshrink_encoder_poll(encoder, chunk, sizeof(chunk), &polled);
            if(result < 0) ok = false;
            out.insert(out.end(), chunk, chunk + polled);
        } while(ok && result == HeatshrinkEncoderPollMore);
    };
    for(size_t sunk = 0; ok && sunk < data.size();) {
        size_t taken = 0;
        if(heatshrink_encoder_sink(encoder, data.data() + sunk, data.size() - sunk, &taken) < 0) ok = false;
        sunk += taken;
        drain();
    }
    while(ok && heatshrink_encoder_finish(encoder) == HeatshrinkEncoderFinishMore) drain();
    heatshrink_encoder_free(encoder);
    return ok ? out : std::vector<uint8_t>{};
}
