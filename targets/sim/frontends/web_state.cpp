// The web view's JSON picture of the board: the panel packed to bits in base64, and the outputs.
#include "web_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

// Turns one snapshot of the board into the JSON object that the page's script reads.
// web_state_json() appends the fields to one string in a fixed order, while pack_pixels() reduces
// the panel to bits and base64() makes text of them. Nothing is kept between calls and equal
// states give equal text, which WebView::stream_events() uses to skip an event that would repeat
// the last one.
std::string base64(const std::vector<uint8_t>& data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // This is the exact final length, as each started group of three bytes gives four characters:
    // 1024 bytes for a 128 x 64 panel give 342 groups, so 1368.
    text.reserve((data.size() + 2) / 3 * 4);
    for(size_t i = 0; i < data.size(); i += 3) {
        const size_t left = data.size() - i;
        // Bytes missing from the last group count as zero. A lone 0x80 gives 0x800000, whose top
        // two 6-bit indexes are 32 and 0, so the text is "gA==".
        const uint32_t group = uint32_t(data[i]) << 16 | uint32_t(left > 1 ? data[i + 1] : 0) << 8 |
                               uint32_t(left > 2 ? data[i + 2] : 0);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

std::vector<uint8_t> pack_pixels(const ScreenImage& image) {
    // The smaller of the two counts is used, so a pixel list shorter than width x height is not
    // read past its end. A negative side becomes 0 before the cast, which would otherwise make it
    // a huge number.
    const size_t count = std::min(image.pixels.size(), size_t(image.width > 0 ? image.width : 0) *
                                                           size_t(image.height > 0 ? image.height : 0));
    // Rounded up to whole bytes, so 10 pixels take 2. The vector starts zeroed, so only dark
    // pixels need writing and the padding stays zero.
    std::vector<uint8_t> bits((count + 7) / 8);
    for(size_t i = 0; i < count; i++) {
        // Pixel 10 goes to byte 1 under mask 0x80 >> 2 = 0x20, the same sum drawPanel() does in
        // the page. Rows are not padded, so a width that is not a multiple of 8 starts rows inside
        // a byte.
        if(image.pixels[i]) bits[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    return bits;
}

nlohmann::json rgb(uint8_t r, uint8_t g, uint8_t b) {
    return nlohmann::json::array({r, g, b});
}

} // namespace

std::string web_state_json(const FrontendState& state) {
    const ScreenImage& screen = state.screen;
    const FrontendOutputs& out = state.outputs;
    nlohmann::json json = {
        {"width", screen.width},
        {"height", screen.height},
        {"pixels", base64(pack_pixels(screen))},
        {"backlight", rgb(screen.backlight_r, screen.backlight_g, screen.backlight_b)},
        {"brightness", out.backlight},
        {"led", rgb(out.led_r, out.led_g, out.led_b)},
        {"vibro", out.vibro},
        {"speaker", nullptr},
    };
    // JSON has no NaN or infinity: such a tone is treated as silence.
    const bool sounding = std::isfinite(out.speaker_frequency) && out.speaker_frequency > 0 &&
                          std::isfinite(out.speaker_volume) && out.speaker_volume > 0;
    if(sounding) {
        // Two and three decimals are all a listener tells apart; fewer digits keep the events short.
        json["speaker"] = {{"frequency", std::round(double(std::min(out.speaker_frequency, 1e6f)) * 100) / 100},
            {"volume", std::round(double(std::min(out.speaker_volume, 1.0f)) * 1000) / 1000}};
    }
    return json.dump();
}

} // namespace sim
