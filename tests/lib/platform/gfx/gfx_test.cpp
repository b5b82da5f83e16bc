// Graphics kit primitives: exact pixels, XOR, clipping at the edges, rotation and buffer layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gfx_picture.h"

namespace {

using Rows = std::vector<std::string>;

// Draws into a buffer whose display transport does nothing and reads the pixels back as rows of
// '#' and '.'. One shape table feeds two tests: the first compares pictures and total ink, the
// second repeats the shapes in XOR to show that no pixel is touched twice. The other tests set up
// their own contexts to check colour handling, clipping at the screen edges, the mapping from
// rotated coordinates to the panel, and the byte layout of the buffer.
struct ShapeCase {
    const char* name;
    std::function<void(Gfx*)> draw;
    // The rows also set the size of the compared area, which starts at (0, 0), so a blank margin
    // in them checks that the shape stops where it should.
    Rows expected;
};

// Built once, on the first call, and then shared by both shape tests; a new entry is therefore
// checked in solid colour and in XOR.
const std::vector<ShapeCase>& shape_cases() {
    static const std::vector<ShapeCase> cases = {
        {"pixel", [](Gfx* g) { gfx_draw_pixel(g, 2, 1); }, {"....", "..#.", "...."}},
        {"hline", [](Gfx* g) { gfx_draw_hline(g, 1, 1, 3); }, {".....", ".###.", "....."}},
        {"vline", [](Gfx* g) { gfx_draw_vline(g, 1, 0, 3); }, {".#.", ".#.", ".#.", "..."}},
        {"line, shallow", [](Gfx* g) { gfx_draw_line(g, 0, 0, 5, 2); }, {"##....", "..##..", "....##"}},
        {"line, steep and backwards", [](Gfx* g) { gfx_draw_line(g, 1, 3, 0, 0); }, {"#.", "#.", ".#", ".#"}},
        {"line, one point", [](Gfx* g) { gfx_draw_line(g, 1, 1, 1, 1); }, {"...", ".#.", "..."}},
        {"box", [](Gfx* g) { gfx_draw_box(g, 1, 1, 3, 2); }, {".....", ".###.", ".###.", "....."}},
        {"box of zero width", [](Gfx* g) { gfx_draw_box(g, 1, 1, 0, 2); }, {"...", "...", "..."}},
        {"frame", [](Gfx* g) { gfx_draw_frame(g, 0, 0, 4, 3); }, {"####", "#..#", "####", "...."}},
        {"frame one pixel high", [](Gfx* g) { gfx_draw_frame(g, 0, 0, 3, 1); }, {"###", "..."}},
        {"rbox radius 1", [](Gfx* g) { gfx_draw_rbox(g, 0, 0, 5, 4, 1); }, {".###.", "#####", "#####", ".###."}},
        {"rframe radius 1", [](Gfx* g) { gfx_draw_rframe(g, 0, 0, 5, 4, 1); }, {".###.", "#...#", "#...#", ".###."}},
        {"rframe radius 3",
            [](Gfx* g) { gfx_draw_rframe(g, 0, 0, 9, 7, 3); },
            {"..#####..", ".#.....#.", "#.......#", "#.......#", "#.......#", ".#.....#.", "..#####.."}},
        {"rbox radius larger than the box",
            [](Gfx* g) { gfx_draw_rbox(g, 0, 0, 3, 3, 5); }, {".#.", "###", ".#."}},
        {"rframe radius 0 is a frame", [](Gfx* g) { gfx_draw_rframe(g, 0, 0, 3, 3, 0); }, {"###", "#.#", "###"}},
        {"circle radius 0", [](Gfx* g) { gfx_draw_circle(g, 1, 1, 0); }, {"...", ".#.", "..."}},
        {"circle radius 1", [](Gfx* g) { gfx_draw_circle(g, 1, 1, 1); }, {".#.", "#.#", ".#."}},
        {"circle radius 2", [](Gfx* g) { gfx_draw_circle(g, 2, 2, 2); }, {".###.", "#...#", "#...#", "#...#", ".###."}},
        {"circle radius 3",
            [](Gfx* g) { gfx_draw_circle(g, 3, 3, 3); },
            {"..###..", ".#...#.", "#.....#", "#.....#", "#.....#", ".#...#.", "..###.."}},
        {"disc radius 2", [](Gfx* g) { gfx_draw_disc(g, 2, 2, 2); }, {".###.", "#####", "#####", "#####", ".###."}},
        {"disc radius 3",
            [](Gfx* g) { gfx_draw_disc(g, 3, 3, 3); },
            {"..###..", ".#####.", "#######", "#######", "#######", ".#####.", "..###.."}},
    };
    return cases;
}

// Reads the first row, so the list must not be empty; the other rows are expected to have the same
// length.
int rows_width(const Rows& rows) {
    return int(rows[0].size());
}

size_t ink_of(const Rows& rows) {
    size_t ink = 0;
    for(const auto& row : rows) ink += size_t(std::count(row.begin(), row.end(), '#'));
    return ink;
}

TEST(GfxShapes, DrawExactPixels) {
    for(const auto& c : shape_cases()) {
        SCOPED_TRACE(c.name);
        Gfx gfx;
        gfx_setup_for_drawing(&gfx);
        c.draw(&gfx);
        EXPECT_EQ(gfx_picture(gfx, 0, 0, rows_width(c.expected), int(c.expected.size())), c.expected);
        // The picture covers only the expected area. Comparing the ink of the whole screen also
        // catches stray pixels elsewhere: a circle of radius 1 must leave 1 + 2 + 1 = 4 pixels in
        // total.
        EXPECT_EQ(gfx_ink(gfx), ink_of(c.expected))
            << "ink outside the expected area";
    }
}

TEST(GfxShapes, XorTouchesEveryPixelOnce) {
    for(const auto& c : shape_cases()) {
        // Turned by 90 degrees, a horizontal run of drawing coordinates becomes a vertical run on
        // the panel, so both orientations are exercised for the same shape.
        for(GfxRotation rotation : {GfxRotation0, GfxRotation90}) {
            SCOPED_TRACE(testing::Message() << c.name << " rotation " << int(rotation));
            Gfx solid;
            gfx_setup_for_drawing(&solid, rotation);
            c.draw(&solid);

            Gfx toggled;
            gfx_setup_for_drawing(&toggled, rotation);
            gfx_set_draw_color(&toggled, GfxColorXor);
            c.draw(&toggled);
            // A pixel hit twice in one XOR pass flips back to clear and would be missing here, for
            // example where the sides of a frame meet at a corner.
            EXPECT_EQ(gfx_set_pixels(toggled), gfx_set_pixels(solid));
            // The second pass over the same pixels must undo the first and leave the buffer empty.
            c.draw(&toggled);
            EXPECT_EQ(gfx_ink(toggled), 0u);
        }
    }
}

TEST(GfxColors, WhiteClearsXorInvertsAndOtherValuesAreBlack) {
    Gfx gfx;
    gfx_setup_for_drawing(&gfx);
    gfx_draw_box(&gfx, 0, 0, 4, 2);
    gfx_set_draw_color(&gfx, GfxColorWhite);
    gfx_draw_pixel(&gfx, 1, 0);
    gfx_set_draw_color(&gfx, GfxColorXor);
    // The line covers x 2 to 5 in the lower row: 2 and 3 were set by the box and become clear, 4
    // and 5 were clear and become set, which gives "##..##.".
    gfx_draw_hline(&gfx, 2, 1, 4);
    EXPECT_EQ(gfx_picture(gfx, 0, 0, 7, 2), (Rows{"#.##...", "##..##."}));

    gfx_set_draw_color(&gfx, 7);
    EXPECT_EQ(gfx.draw_color, GfxColorBlack);
}

TEST(GfxClipping, ShapesCrossingTheEdgesDrawTheirVisiblePart) {
    struct Case {
        const char* name;
        std::function<void(Gfx*)> draw;
        int x, y, w, h;
        Rows expected;
        size_t total_ink;
    };
    // The box at (-2, -1) of 4 by 3 keeps columns 0 and 1 and rows 0 and 1, so 4 pixels. The frame
    // has its sides at -1 and 128 and at -1 and 64, all just outside. The last two cases guard the
    // 16-bit limits: 32767 + 65535 must not wrap back onto the screen, while -32768 + 65535 =
    // 32767 still covers all 128 columns.
    const std::vector<Case> cases = {
        {"box over the top left corner", [](Gfx* g) { gfx_draw_box(g, -2, -1, 4, 3); }, 0, 0, 3, 3,
            {"##.", "##.", "..."}, 4},
        {"box over the bottom right corner", [](Gfx* g) { gfx_draw_box(g, 126, 62, 5, 5); }, 125, 61, 3, 3,
            {"...", ".##", ".##"}, 4},
        {"frame larger than the screen", [](Gfx* g) { gfx_draw_frame(g, -1, -1, 130, 66); }, 0, 0, 2, 2,
            {"..", ".."}, 0},
        {"circle centred off screen", [](Gfx* g) { gfx_draw_circle(g, -3, 2, 3); }, 0, 0, 2, 5,
            {"..", "#.", "#.", "#.", ".."}, 3},
        {"line from far outside", [](Gfx* g) { gfx_draw_line(g, -1000, 0, 1000, 0); }, 0, 0, 2, 1, {"##"}, 128},
        {"hline at the largest coordinate", [](Gfx* g) { gfx_draw_hline(g, 32767, 0, 65535); }, 0, 0, 1, 1,
            {"."}, 0},
        {"hline from the most negative coordinate", [](Gfx* g) { gfx_draw_hline(g, -32768, 3, 65535); }, 0, 3, 1,
            1, {"#"}, 128},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gfx gfx;
        gfx_setup_for_drawing(&gfx);
        c.draw(&gfx);
        EXPECT_EQ(gfx_picture(gfx, c.x, c.y, c.w, c.h), c.expected);
        EXPECT_EQ(gfx_ink(gfx), c.total_ink);
    }
}

TEST(GfxRotation, MapsDrawingCoordinatesOntoThePanel) {
    struct Case {
        GfxRotation rotation;
        uint16_t width, height;
        int16_t x, y;
        int physical_x, physical_y;
    };
    // The expected points follow from the panel size of 128 by 64. At 90 degrees (x, y) lands on
    // (127 - y, x), so (10, 100) gives (27, 10); at 180 degrees on (127 - x, 63 - y); at 270
    // degrees on (y, 63 - x), so (63, 127) gives (127, 0).
    for(const Case& c : {Case{GfxRotation0, 128, 64, 5, 10, 5, 10}, Case{GfxRotation90, 64, 128, 10, 100, 27, 10},
            Case{GfxRotation180, 128, 64, 0, 0, 127, 63}, Case{GfxRotation270, 64, 128, 0, 0, 0, 63},
            Case{GfxRotation270, 64, 128, 63, 127, 127, 0}}) {
        SCOPED_TRACE(int(c.rotation));
        Gfx gfx;
        gfx_setup_for_drawing(&gfx, c.rotation);
        EXPECT_EQ(gfx.width, c.width);
        EXPECT_EQ(gfx.height, c.height);
        gfx_draw_pixel(&gfx, c.x, c.y);
        EXPECT_EQ(gfx_set_pixels(gfx), (std::set<std::pair<int, int>>{{c.physical_x, c.physical_y}}));
    }

    // Clipping follows the rotated size: x 64 is outside a sideways area, y 127 inside it.
    Gfx gfx;
    gfx_setup_for_drawing(&gfx, GfxRotation90);
    gfx_draw_pixel(&gfx, 64, 0);
    EXPECT_EQ(gfx_ink(gfx), 0u);
    // At 90 degrees row 127 maps to panel column 127 - 127 = 0, so the line must fill that column
    // from top to bottom.
    gfx_draw_hline(&gfx, 0, 127, 64);
    EXPECT_EQ(gfx_picture(gfx, 0, 0, 1, 64), Rows(64, "#"));
}

TEST(GfxBuffer, UsesThePageLayout) {
    Gfx gfx;
    gfx_setup_for_drawing(&gfx);
    gfx_draw_pixel(&gfx, 5, 10);
    gfx_draw_pixel(&gfx, 127, 63);
    gfx_draw_pixel(&gfx, 0, 0);
    // Reads raw bytes instead of using the picture helper, which assumes this same layout. Pixel
    // (5, 10) is in page 10 / 8 = 1 at bit 10 % 8 = 2; (127, 63) is in page 7 at bit 7, hence
    // 0x80.
    EXPECT_EQ(gfx.buffer[1 * 128 + 5], 1 << 2);
    EXPECT_EQ(gfx.buffer[7 * 128 + 127], 0x80);
    EXPECT_EQ(gfx.buffer[0], 0x01);
    gfx_clear_buffer(&gfx);
    EXPECT_EQ(gfx_ink(gfx), 0u);
}

} // namespace
