// Canvas, display glue, hardware layer and the board's display model end to end: the start-up
// stream, frames as the panel shows them, contrast, flip and power save.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "applications/services/gui/canvas_display.h"
#include "applications/services/gui/icon_layout.h"
#include "assets/assets_icons.h"
#include "canvas_test_board.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "tests/support/fw_test.h"

namespace {

// Pixels are stored row by row with one entry per pixel, so on a panel 128 wide (3, 2) is entry 2
// * 128 + 3 = 259. The at() call throws on an index past the end instead of reading stray memory.
bool panel_pixel(const sim::ScreenImage& image, int x, int y) {
    return image.pixels.at(size_t(y) * image.width + x) != 0;
}

// Every panel pixel against the frame buffer pixel `map(x, y)` lands on.
void expect_panel_shows(Canvas* canvas, const sim::ScreenImage& image, bool rotated) {
    // The size is checked first because the loops below count on 128 x 64. A failing ASSERT leaves
    // only this helper, so the calling test still runs on to its canvas_free.
    ASSERT_EQ(image.width, 128);
    ASSERT_EQ(image.height, 64);
    // Differences are counted and reported once at the end, because a broken picture could
    // otherwise print up to 8192 failures.
    size_t mismatches = 0;
    for(int y = 0; y < 64; y++) {
        for(int x = 0; x < 128; x++) {
            // With the controller flipped, the picture is turned by half a turn: panel pixel (0,
            // 0) must match buffer pixel (127, 63), and (127, 63) must match (0, 0).
            const bool expected = rotated ? canvas_test_pixel(canvas, 127 - x, 63 - y) : canvas_test_pixel(canvas, x, y);
            if(panel_pixel(image, x, y) != expected) mismatches++;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Mixes frames, icons, four fonts, a disc and XOR so that many drawing paths feed one picture. The
// scene is not symmetrical under a half turn, which lets the flip test tell a turned picture from
// an unturned one. It leaves FontBigNumbers selected.
void draw_scene(Canvas* canvas) {
    canvas_draw_rframe(canvas, 0, 0, 128, 64, 3);
    canvas_draw_icon(canvas, 2, 2, &I_Hidden_window_9x8);
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str(canvas, 14, 11, "Korvex");
    canvas_set_font(canvas, FontSecondary);
    canvas_draw_str_aligned(canvas, 126, 2, AlignRight, AlignTop, "secondary");
    canvas_set_font(canvas, FontKeyboard);
    canvas_draw_str(canvas, 4, 30, "ABC123");
    canvas_set_font(canvas, FontBigNumbers);
    canvas_draw_str(canvas, 60, 40, "12:45");
    canvas_draw_disc(canvas, 20, 48, 8);
    // The XOR box covers columns 10 to 39 and rows 40 to 49, so it inverts the upper part of the
    // disc centred at (20, 48). Black must come back before the diagonal, or the line would erase
    // ink where it crosses some.
    canvas_set_color(canvas, ColorXOR);
    canvas_draw_box(canvas, 10, 40, 30, 10);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_line(canvas, 0, 63, 127, 0);
}

struct Frames {
    std::vector<uint8_t> last;
    // Copies the bytes, since `data` is the canvas's own buffer and changes with later drawing.
    // Each commit replaces the copy from the one before.
    static void listener(uint8_t* data, size_t size, CanvasOrientation, void* context) {
        static_cast<Frames*>(context)->last.assign(data, data + size);
    }
};

class CanvasDisplayTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        canvas_test_display();
    }
};

TEST_F(CanvasDisplayTest, StartUpInitialisesTheControllerAndShowsABlankFrame) {
    sim::DisplaySt7567& display = canvas_test_display();
    fw_test_run([&] {
        // The state is read before canvas_init so that resets and data bytes can be checked as
        // differences, whatever the display has counted up to then.
        const sim::DisplayState before = display.state();
        Canvas* canvas = canvas_init();
        const sim::DisplayState state = display.state();
        EXPECT_EQ(state.resets - before.resets, 2u) << "reset pulse and soft reset";
        const bool variant_2 = zarn_hal_version_get_hw_display() == ZarnHalVersionDisplayMgg;
        EXPECT_EQ(state.contrast, variant_2 ? 28 : 32);
        EXPECT_EQ(state.regulation_ratio, variant_2 ? 6 : 5);
        EXPECT_TRUE(state.display_on);
        EXPECT_FALSE(state.all_pixels_on);
        EXPECT_EQ(state.power_control, 7);
        EXPECT_TRUE(state.com_reverse);
        EXPECT_FALSE(state.segment_reverse);
        EXPECT_FALSE(state.bias_1_7);
        EXPECT_EQ(state.start_line, 0);
        // One bit per pixel: 128 * 64 / 8 = 1024 bytes.
        EXPECT_EQ(state.data_bytes - before.data_bytes, 1024u) << "one blank frame";
        const sim::ScreenImage image = display.picture();
        EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 0), 128 * 64);
        canvas_free(canvas);
    });
}

TEST_F(CanvasDisplayTest, PanelShowsTheCommittedFrame) {
    sim::DisplaySt7567& display = canvas_test_display();
    fw_test_run([&] {
        Canvas* canvas = canvas_init();
        Frames frames;
        // `frames` is passed as a raw pointer, so it has to outlive the registration. The callback
        // is removed with the same function and context before the canvas is freed.
        canvas_add_framebuffer_callback(canvas, Frames::listener, &frames);
        draw_scene(canvas);
        canvas_commit(canvas);
        const sim::ScreenImage image = display.picture();
        expect_panel_shows(canvas, image, false);
        EXPECT_EQ(frames.last, std::vector<uint8_t>(canvas_get_buffer(canvas), canvas_get_buffer(canvas) + 1024));
        // Two blank pictures would also match, so this makes sure that the scene really left ink
        // on the panel.
        EXPECT_GT(std::count(image.pixels.begin(), image.pixels.end(), 1), 500);

        // Empties the buffer and drops the state left by the first scene before the orientation
        // changes.
        canvas_reset(canvas);
        // Canvas orientation turns the drawing inside the frame buffer. The panel therefore still
        // matches the buffer pixel for pixel, and the comparison stays unrotated.
        canvas_set_orientation(canvas, CanvasOrientationHorizontalFlip);
        draw_scene(canvas);
        canvas_commit(canvas);
        expect_panel_shows(canvas, display.picture(), false);
        canvas_remove_framebuffer_callback(canvas, Frames::listener, &frames);
        canvas_free(canvas);
    });
}

TEST_F(CanvasDisplayTest, ControllerFlipTurnsThePanelPictureOver) {
    sim::DisplaySt7567& display = canvas_test_display();
    fw_test_run([&] {
        Canvas* canvas = canvas_init();
        draw_scene(canvas);
        // The flip is set after drawing and leaves the buffer as it is; only the panel picture
        // turns. The second half commits the same buffer again with the flip off and expects the
        // direct match back.
        gfx_display_set_flip(canvas_get_display(canvas), true);
        canvas_commit(canvas);
        expect_panel_shows(canvas, display.picture(), true);
        gfx_display_set_flip(canvas_get_display(canvas), false);
        canvas_commit(canvas);
        expect_panel_shows(canvas, display.picture(), false);
        canvas_free(canvas);
    });
}

TEST_F(CanvasDisplayTest, ContrastOffsetAndPowerSave) {
    sim::DisplaySt7567& display = canvas_test_display();
    fw_test_run([&] {
        Canvas* canvas = canvas_init();
        const int base = zarn_hal_version_get_hw_display() == ZarnHalVersionDisplayMgg ? 28 : 32;
        // Each offset counts from the base and not from the previous setting: with base 32 the
        // contrasts are 35, 24, 40 and 32. The last offset of 0 puts the start-up contrast back.
        for(int8_t offset : {int8_t(3), int8_t(-8), int8_t(8), int8_t(0)}) {
            u8x8_d_st756x_set_contrast(canvas_get_display(canvas), offset);
            EXPECT_EQ(display.state().contrast, (base + offset) & 0x3F) << int(offset);
        }
        gfx_display_set_power_save(canvas_get_display(canvas), true);
        EXPECT_TRUE(display.power_save());
        const sim::ScreenImage image = display.picture();
        EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 0), 128 * 64);
        gfx_display_set_power_save(canvas_get_display(canvas), false);
        EXPECT_FALSE(display.power_save());
        canvas_free(canvas);
    });
}

} // namespace
