// Display controller model: command decoding, page RAM, and the picture after remap, flip, invert,
// all-on, display off and reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "targets/sim/models/display_st7567.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::DisplaySt7567;

// Chip select is active low: false selects the controller. The data/command line at false makes
// each byte a command. The display is left deselected, so the next helper has to select it again.
void commands(DisplaySt7567& display, const Bytes& bytes) {
    display.set_chip_select(false);
    display.set_data_command(false);
    for(uint8_t byte : bytes) display.exchange(byte);
    display.set_chip_select(true);
}

// Bytes go to the page and column set by earlier commands, and the column moves on with each one.
void data(DisplaySt7567& display, const Bytes& bytes) {
    display.set_chip_select(false);
    display.set_data_command(true);
    for(uint8_t byte : bytes) display.exchange(byte);
    display.set_chip_select(true);
}

// The firmware's start-up: reset pulse, initialisation, leave power save.
void start(DisplaySt7567& display) {
    display.set_reset(false);
    display.set_reset(true);
    // Several commands carry their value in the low bits: 0x25 gives regulation ratio 5 and 0x2F
    // power control 7. 0x81 takes the next byte, 0x20, as contrast 32.
    commands(display, {0xE2, 0xA2, 0xA0, 0xC8, 0x40, 0x25, 0x81, 0x20, 0x2F});
    commands(display, {0xA4, 0xAF});
}

// Writes a 128-column page at the given column offset.
void write_page(DisplaySt7567& display, uint8_t page, uint8_t column, const Bytes& bytes) {
    // The column is sent as two nibbles: 130 is 0x82, so the bytes are 0x18 and 0x02, and page 2
    // becomes 0xB2.
    commands(display, {uint8_t(0x10 | (column >> 4)), uint8_t(column & 0x0F), uint8_t(0xB0 | page)});
    data(display, bytes);
}

bool lit(const sim::ScreenImage& image, int x, int y) {
    // Pixels are stored row by row. at() throws on an index outside the picture instead of reading
    // past it.
    return image.pixels.at(size_t(y) * image.width + x) != 0;
}

size_t lit_count(const sim::ScreenImage& image) {
    size_t n = 0;
    for(uint8_t p : image.pixels) n += p != 0;
    return n;
}

TEST(DisplayModel, DecodesTheStartUpStream) {
    DisplaySt7567 display;
    start(display);
    const sim::DisplayState state = display.state();
    EXPECT_TRUE(state.display_on);
    EXPECT_FALSE(state.all_pixels_on);
    EXPECT_FALSE(state.segment_reverse);
    EXPECT_TRUE(state.com_reverse);
    EXPECT_FALSE(state.bias_1_7);
    EXPECT_EQ(state.start_line, 0);
    EXPECT_EQ(state.regulation_ratio, 5);
    EXPECT_EQ(state.power_control, 7);
    EXPECT_EQ(state.contrast, 32);
    // One reset comes from the pin pulse, the other from the 0xE2 command.
    EXPECT_EQ(state.resets, 2u);
    EXPECT_FALSE(display.power_save());
}

TEST(DisplayModel, ShowsPagesAsWrittenInTheNormalOrientation) {
    DisplaySt7567 display;
    start(display);
    Bytes page(128, 0);
    page[0] = 0x01;   // (0, 8)
    page[127] = 0x80; // (127, 15)
    write_page(display, 1, 0, page);
    const sim::ScreenImage image = display.picture();
    EXPECT_EQ(image.width, 128);
    EXPECT_EQ(image.height, 64);
    EXPECT_TRUE(lit(image, 0, 8));
    EXPECT_TRUE(lit(image, 127, 15));
    EXPECT_EQ(lit_count(image), 2u);
    EXPECT_EQ(display.ram(1, 0), 0x01);
    // The column does not wrap after 128 bytes, as the RAM is wider than the picture.
    EXPECT_EQ(display.state().column, 128);
}

TEST(DisplayModel, PictureFollowsTheDisplayModes) {
    struct Case {
        const char* name;
        Bytes extra;
        uint8_t write_column;
        std::vector<std::pair<int, int>> lit_pixels;
        size_t total;
    };
    // One pixel in RAM: column (write_column + 2), line 3.
    const std::vector<Case> cases = {
        {"normal", {}, 0, {{2, 3}}, 1},
        {"flipped (segment reverse, COM normal, offset 4)", {0xA1, 0xC0}, 4, {{125, 60}}, 1},
        {"start line moves the picture up", {0x42}, 0, {{2, 1}}, 1},
        {"inverse", {0xA7}, 0, {}, 128 * 64 - 1},
        {"all pixels on", {0xA5}, 0, {{0, 0}, {127, 63}}, 128 * 64},
        {"display off", {0xAE}, 0, {}, 0},
        {"power save", {0xAE, 0xA5}, 0, {}, 0},
        {"drive voltages off", {0x28}, 0, {}, 0},
        {"soft reset keeps RAM but turns the display off", {0xE2}, 0, {}, 0},
        {"no-operation", {0xE3}, 0, {{2, 3}}, 1},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh display, so no mode carries over from the one before.
        DisplaySt7567 display;
        start(display);
        commands(display, c.extra);
        Bytes page(4, 0);
        page[2] = 0x08;
        write_page(display, 0, c.write_column, page);
        const sim::ScreenImage image = display.picture();
        for(const auto& [x, y] : c.lit_pixels) EXPECT_TRUE(lit(image, x, y)) << x << "," << y;
        // The total catches stray pixels that the listed coordinates would miss; inverse, for
        // example, expects 8192 - 1 lit.
        EXPECT_EQ(lit_count(image), c.total);
    }
}

TEST(DisplayModel, InverseShowsClearPixelsLit) {
    DisplaySt7567 display;
    start(display);
    commands(display, {0xA7});
    write_page(display, 0, 0, {0x08});
    EXPECT_FALSE(lit(display.picture(), 0, 3));
    EXPECT_TRUE(lit(display.picture(), 0, 4));
}

TEST(DisplayModel, ColumnAddressAndRamBounds) {
    DisplaySt7567 display;
    start(display);
    // Column 130: two bytes land, the rest run past the RAM and are dropped.
    write_page(display, 2, 130, {0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(display.ram(2, 130), 0x11);
    EXPECT_EQ(display.ram(2, 131), 0x22);
    // The column stops at 132, the end of the RAM, although 130 + 4 would be 134. The byte counter
    // still includes the two dropped bytes.
    EXPECT_EQ(display.state().column, 132);
    EXPECT_EQ(display.state().data_bytes, 4u);
    // Page 8 holds the icon line; pages beyond do not exist.
    commands(display, {0xB8, 0x10, 0x00});
    data(display, {0x01});
    EXPECT_EQ(display.ram(8, 0), 0x01);
    EXPECT_EQ(display.state().page, 8);
}

TEST(DisplayModel, VolumeIsATwoByteCommand) {
    DisplaySt7567 display;
    start(display);
    commands(display, {0x81, 0x23});
    EXPECT_EQ(display.state().contrast, 0x23);
    // The value byte is not decoded as a command: 0xAE would turn the display off.
    commands(display, {0x81, 0xAE});
    // Only the low six bits are kept: 0xAE & 0x3F is 0x2E.
    EXPECT_EQ(display.state().contrast, 0x2E);
    EXPECT_TRUE(display.state().display_on);
    // The booster ratio also takes a value byte, ignored here.
    commands(display, {0xF8, 0xAE});
    EXPECT_TRUE(display.state().display_on);
}

TEST(DisplayModel, IgnoresBytesWhileDeselectedOrHeldInReset) {
    DisplaySt7567 display;
    start(display);
    display.set_chip_select(true);
    display.set_data_command(false);
    // This byte would turn the display off if the controller were selected.
    display.exchange(0xAE);
    EXPECT_TRUE(display.state().display_on);

    display.set_reset(false);
    display.set_chip_select(false);
    display.exchange(0xAF);
    EXPECT_FALSE(display.state().display_on) << "reset puts the display off and ignores bytes";
    // Chip select and command mode are still set from above, so releasing reset is all that lets
    // the same byte take effect.
    display.set_reset(true);
    display.exchange(0xAF);
    EXPECT_TRUE(display.state().display_on);
}

} // namespace
