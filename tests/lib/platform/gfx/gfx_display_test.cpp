// Display controller driver: the byte sequences, data/command levels, reset pulse and page transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx_picture.h"

namespace {

// One begin/end bracket: what was sent in it, split where the data/command line changed.
struct Message {
    // The bool is the level of the data/command line while the bytes were sent: false for
    // commands, true for data.
    std::vector<std::pair<bool, std::vector<uint8_t>>> parts;
};

// Stands in for the display hardware by recording what the driver sends. The transport keeps a
// pointer to this object, so the recorder must stay in place for as long as the display uses it.
struct Recorder {
    std::vector<Message> messages;
    std::vector<std::string> events;
    bool data = false;
    bool open = false;

    // The callbacks are lambdas without captures, so the context pointer is their only way back to
    // the recorder.
    static Recorder* self(void* context) {
        return static_cast<Recorder*>(context);
    }
    GfxDisplayTransport transport() {
        return {
            .begin =
                [](void* c) {
                    self(c)->open = true;
                    self(c)->messages.emplace_back();
                },
            .end = [](void* c) { self(c)->open = false; },
            .set_data_mode = [](void* c, bool data) { self(c)->data = data; },
            .send =
                [](void* c, const uint8_t* bytes, size_t size) {
                    Recorder* r = self(c);
                    EXPECT_TRUE(r->open) << "bytes sent outside a bracket";
                    auto& parts = r->messages.back().parts;
                    // A new part starts only when bytes arrive at a different level from the last
                    // part's. Three single-byte command sends thus form one part of three bytes,
                    // and a level change with no bytes after it leaves no trace.
                    if(parts.empty() || parts.back().first != r->data) parts.push_back({r->data, {}});
                    parts.back().second.insert(parts.back().second.end(), bytes, bytes + size);
                },
            .set_reset = [](void* c, bool level) { self(c)->events.push_back(level ? "rst high" : "rst low"); },
            .delay_ms = [](void* c, uint32_t ms) { self(c)->events.push_back("wait " + std::to_string(ms)); },
            .context = this,
        };
    }
    // For brackets that should hold commands only. An index with no message throws instead of
    // reading past the end.
    std::vector<uint8_t> commands(size_t index) const {
        const auto& parts = messages.at(index).parts;
        EXPECT_EQ(parts.size(), 1u);
        EXPECT_FALSE(parts.at(0).first);
        return parts.at(0).second;
    }
};

using Bytes = std::vector<uint8_t>;

TEST(GfxDisplay, InitialisationPowerSaveFlipAndContrast) {
    Recorder recorder;
    const GfxDisplayTransport transport = recorder.transport();
    GfxDisplay display;
    gfx_display_setup(&display, &transport);

    const GfxDisplayConfig config = {.bias = 0, .regulation_ratio = 6, .contrast = 28};
    gfx_display_init(&display, &config);
    // The reset line idles high, is pulled low and released, with a 1 ms wait after each step.
    EXPECT_EQ(recorder.events,
        (std::vector<std::string>{"rst high", "wait 1", "rst low", "wait 1", "rst high", "wait 1"}));
    // The configuration shows up inside the sequence: ratio 6 gives 0x26, and contrast 28 follows
    // 0x81 as 0x1C.
    EXPECT_EQ(recorder.commands(0), (Bytes{0xE2, 0xA2, 0xA0, 0xC8, 0x40, 0x26, 0x81, 0x1C, 0x2F}));

    // The calls run first and their bytes are checked afterwards. Each call opens one bracket, so
    // the indices 1 to 5 follow the call order and would shift if a call were added between them.
    gfx_display_set_power_save(&display, false);
    gfx_display_set_power_save(&display, true);
    gfx_display_set_flip(&display, true);
    // Flipping mirrors the columns, and the visible 128 then start at column 4 of the controller's
    // RAM.
    EXPECT_EQ(display.column_offset, 4);
    gfx_display_set_flip(&display, false);
    EXPECT_EQ(display.column_offset, 0);
    gfx_display_set_contrast(&display, 32 + 40);
    EXPECT_EQ(recorder.commands(1), (Bytes{0xA4, 0xAF}));
    EXPECT_EQ(recorder.commands(2), (Bytes{0xAE, 0xA5}));
    EXPECT_EQ(recorder.commands(3), (Bytes{0xA1, 0xC0}));
    EXPECT_EQ(recorder.commands(4), (Bytes{0xA0, 0xC8}));
    // Contrast is cut to six bits: 72 & 0x3F = 8.
    EXPECT_EQ(recorder.commands(5), (Bytes{0x81, (32 + 40) & 0x3F}));
}

TEST(GfxDisplay, SendBufferWritesEveryPageWithItsAddress) {
    Recorder recorder;
    const GfxDisplayTransport transport = recorder.transport();
    Gfx gfx;
    gfx_setup(&gfx, &transport, GfxRotation0);
    // Opposite corners are set so that the first and last byte sent both have a known value.
    gfx_draw_pixel(&gfx, 0, 0);
    gfx_draw_pixel(&gfx, 127, 63);
    gfx_send_buffer(&gfx);
    ASSERT_EQ(recorder.messages.size(), 8u);
    for(uint8_t page = 0; page < 8; page++) {
        SCOPED_TRACE(int(page));
        const auto& parts = recorder.messages[page].parts;
        ASSERT_EQ(parts.size(), 2u);
        // The address comes before the data in the same bracket: high column digit, low column
        // digit, then the page number in the low bits of 0xB0.
        EXPECT_EQ(parts[0], (std::pair<bool, Bytes>{false, {0x10, 0x00, uint8_t(0xB0 | page)}}));
        EXPECT_TRUE(parts[1].first);
        EXPECT_EQ(parts[1].second, Bytes(gfx.buffer + page * 128, gfx.buffer + page * 128 + 128));
    }
    // A byte holds eight pixels of one column with the top one in bit 0. Row 0 gives 0x01, and row
    // 63 is bit 7 of page 7, which gives 0x80.
    EXPECT_EQ(recorder.messages[0].parts[1].second[0], 0x01);
    EXPECT_EQ(recorder.messages[7].parts[1].second[127], 0x80);
}

TEST(GfxDisplay, TileTransfersStopAtTheEndOfTheControllerRam) {
    struct Case {
        bool flipped;
        uint8_t tile_column, tile_count;
        Bytes address;
        size_t data_bytes;
    };
    // The RAM is 132 columns wide. Flipped tile 15 starts at 15 * 8 + 4 = 124, or 0x7C, sent as
    // 0x17 and 0x0C; only 8 of its 16 bytes fit. Tile 16 without the flip starts at 128 and has
    // room for 4. A flipped full row covers columns 4 to 131 and just fits.
    for(const Case& c : {Case{false, 0, 16, {0x10, 0x00, 0xB3}, 128}, Case{true, 0, 16, {0x10, 0x04, 0xB3}, 128},
            Case{true, 15, 2, {0x17, 0x0C, 0xB3}, 8}, Case{false, 16, 1, {0x18, 0x00, 0xB3}, 4}}) {
        SCOPED_TRACE(testing::Message() << c.flipped << " " << int(c.tile_column));
        Recorder recorder;
        const GfxDisplayTransport transport = recorder.transport();
        GfxDisplay display;
        gfx_display_setup(&display, &transport);
        if(c.flipped) gfx_display_set_flip(&display, true);
        // Flipping sends a message of its own, which has to go so that message 0 is the tile
        // transfer.
        recorder.messages.clear();
        // The source holds all the requested tiles, eight bytes each, even where the transfer is
        // cut short.
        const Bytes tiles(size_t(c.tile_count) * 8, 0x5A);
        gfx_display_draw_tiles(&display, c.tile_column, 3, c.tile_count, tiles.data());
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].parts.at(0).second, c.address);
        EXPECT_EQ(recorder.messages[0].parts.at(1).second.size(), c.data_bytes);
    }
}

} // namespace
