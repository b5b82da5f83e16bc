// Bitmaps, icons and animations on the canvas: the rotation contract, transparency, stored forms,
// data from outside, the built-in icons and the animation timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "applications/services/gui/icon_animation_i.h"
#include "applications/services/gui/icon_layout.h"
#include "assets/assets_icons.h"
#include "canvas_test_board.h"
#include "lib/toolbox/compress.h"
#include "tests/support/fw_test.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/timer.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;
using Bytes = std::vector<uint8_t>;

class CanvasIconTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        canvas_test_display();
    }
    // Gives each body a fresh canvas on a firmware thread. An ASSERT that fails inside `body`
    // returns from the body only, so canvas_free still runs.
    static void with_canvas(const std::function<void(Canvas*)>& body) {
        fw_test_run([&] {
            Canvas* canvas = canvas_init();
            body(canvas);
            canvas_free(canvas);
        });
    }
};

// A bitmap in the stored row format (bit 0 leftmost) from rows of '#' and '.'.
Bytes bitmap_of(const std::vector<std::string>& rows) {
    // Rows are padded to whole bytes: 7 columns take one byte and 9 take two. The width comes from
    // the first row, so `rows` must not be empty and no later row may be longer.
    const size_t row_bytes = (rows[0].size() + 7) / 8;
    Bytes bitmap(rows.size() * row_bytes);
    for(size_t r = 0; r < rows.size(); r++) {
        for(size_t c = 0; c < rows[r].size(); c++) {
            // Column 10, for example, becomes bit 2 of the row's second byte. The vector starts
            // zeroed, so '.' needs no action.
            if(rows[r][c] == '#') bitmap[r * row_bytes + c / 8] |= uint8_t(1 << (c % 8));
        }
    }
    return bitmap;
}

Bytes raw_block(const Bytes& bitmap) {
    Bytes block(1 + bitmap.size(), 0);
    std::copy(bitmap.begin(), bitmap.end(), block.begin() + 1);
    return block;
}

Bytes compressed_block(const Bytes& bitmap) {
    Compress* compress = compress_alloc(CompressTypeHeatshrink, &compress_config_heatshrink_default);
    // The 8 spare bytes leave room for the header in front of the payload. The block is cut to the
    // encoded size afterwards, which matters to the tests that pass its length on.
    Bytes block(bitmap.size() + 8);
    size_t size = 0;
    EXPECT_TRUE(compress_encode(compress, bitmap.data(), bitmap.size(), block.data(), block.size(), &size));
    compress_free(compress);
    block.resize(size);
    // A first byte other than 1 would mean that the data was not stored compressed, and the tests
    // using this block would no longer reach the decompression path.
    EXPECT_EQ(block[0], 1) << "test bitmap does not compress";
    return block;
}

TEST_F(CanvasIconTest, BitmapRotationsFollowTheirContract) {
    struct Case {
        IconRotation rotation;
        Pixels expected;
    };
    // 7 x 9 bitmap with ink at row 1, column 2 and row 8, column 6; drawn at (20, 10).
    const std::vector<std::string> rows = {
        ".......", "..#....", ".......", ".......", ".......", ".......", ".......", ".......", "......#"};
    const Bytes bitmap = bitmap_of(rows);
    // For ink at column c and row r, the expected points follow these rules. 90 gives (20 + 8 - r,
    // 10 + c), so (2, 1) lands on (27, 12). 180 keeps the column and reverses the rows, giving
    // (22, 17). 270 swaps the axes to (20 + r, 10 + c), giving (21, 12).
    const std::vector<Case> cases = {
        {IconRotation0, {{22, 11}, {26, 18}}},
        {IconRotation90, {{20 + 7 + 1 - 1, 12}, {20 + 7 + 1 - 8, 16}}},
        {IconRotation180, {{22, 10 + 9 - 1 - 1}, {26, 10}}},
        {IconRotation270, {{21, 12}, {28, 16}}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.rotation));
        with_canvas([&](Canvas* canvas) {
            canvas_set_bitmap_mode(canvas, true);
            canvas_draw_xbm_ex(canvas, 20, 10, 7, 9, c.rotation, bitmap.data());
            EXPECT_EQ(canvas_test_pixels(canvas), c.expected);
        });
    }

    // A full 7 x 9 bitmap turned by 90 degrees covers columns x .. x + 8 and rows y .. y + 6.
    const Bytes full = bitmap_of(std::vector<std::string>(9, "#######"));
    with_canvas([&](Canvas* canvas) {
        canvas_draw_xbm_ex(canvas, 20, 10, 7, 9, IconRotation90, full.data());
        Pixels expected;
        // The turned bitmap is 9 columns wide and 7 rows high, since its height now runs along x.
        // The full bitmap shows that no row or column is lost at the edges, which two single dots
        // could not prove.
        for(int x = 20; x <= 28; x++) {
            for(int y = 10; y <= 16; y++) expected.insert({x, y});
        }
        EXPECT_EQ(canvas_test_pixels(canvas), expected);
    });
}

TEST_F(CanvasIconTest, ClearBitsArePaintedUnlessTransparent) {
    // Columns 0 and 3 are set and 1 and 2 are clear. In white and opaque, 0 and 3 turn blank while
    // 1 and 2 are painted black, so the row ends as 1, 2, 4, 5, 6. In XOR and transparent, 0 turns
    // on, 3 turns off and the box shows through at 1 and 2.
    const Bytes bitmap = bitmap_of({"#..#"});
    struct Case {
        const char* name;
        Color color;
        bool alpha;
        Pixels expected;
    };
    // Drawn at (0, 0) over a black box covering columns 1 .. 6 of row 0.
    const std::vector<Case> cases = {
        {"black, transparent", ColorBlack, true, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}},
        {"black, opaque", ColorBlack, false, {{0, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}},
        {"white, opaque", ColorWhite, false, {{1, 0}, {2, 0}, {4, 0}, {5, 0}, {6, 0}}},
        {"XOR, transparent", ColorXOR, true, {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {5, 0}, {6, 0}}},
        {"XOR, opaque", ColorXOR, false, {{0, 0}, {4, 0}, {5, 0}, {6, 0}}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        with_canvas([&](Canvas* canvas) {
            canvas_draw_box(canvas, 1, 0, 6, 1);
            canvas_set_color(canvas, c.color);
            canvas_set_bitmap_mode(canvas, c.alpha);
            canvas_draw_xbm(canvas, 0, 0, 4, 1, bitmap.data());
            EXPECT_EQ(canvas_test_pixels(canvas), c.expected);
            // Opaque drawing needs a second colour for the clear bits, so the caller's colour must
            // be back in force afterwards. On this blank pixel black and XOR both leave ink, while
            // white leaves none.
            canvas_draw_dot(canvas, 10, 0);
            EXPECT_EQ(canvas_test_pixel(canvas, 10, 0), c.color != ColorWhite) << "colour restored after the rows";
        });
    }
}

TEST_F(CanvasIconTest, RawAndCompressedIconsDrawTheSamePixels) {
    std::vector<std::string> rows;
    for(int r = 0; r < 16; r++) {
        std::string row(16, '.');
        for(int c = 0; c < 16; c++) {
            // Diagonals five columns apart plus a solid row 3 give a pattern with enough
            // repetition to compress and no symmetry to hide a shifted or mirrored result.
            if((r + c) % 5 == 0 || r == 3) row[c] = '#';
        }
        rows.push_back(row);
    }
    const Bytes bitmap = bitmap_of(rows);
    const Bytes raw = raw_block(bitmap);
    const Bytes compressed = compressed_block(bitmap);
    // The frame tables and icons hold pointers only, so the blocks built above must live until the
    // last draw.
    const uint8_t* raw_frames[] = {raw.data()};
    const uint8_t* compressed_frames[] = {compressed.data()};
    // The fields are width, height, frame count, frame rate and frame table. A still icon can have
    // rate 0.
    const Icon raw_icon = {16, 16, 1, 0, raw_frames};
    const Icon compressed_icon = {16, 16, 1, 0, compressed_frames};

    Pixels from_raw, from_compressed, from_bitmap;
    with_canvas([&](Canvas* canvas) {
        canvas_draw_icon(canvas, 5, 7, &raw_icon);
        from_raw = canvas_test_pixels(canvas);
        // The canvas is wiped between draws, as ink left by one form would hide pixels missing
        // from the next.
        canvas_clear(canvas);
        canvas_draw_icon(canvas, 5, 7, &compressed_icon);
        from_compressed = canvas_test_pixels(canvas);
        canvas_clear(canvas);
        // The plain bitmap call takes the same block format as an icon frame, here the compressed
        // one, with the size given by the caller.
        canvas_draw_bitmap(canvas, 5, 7, 16, 16, compressed.data());
        from_bitmap = canvas_test_pixels(canvas);
    });
    // Three empty sets would be equal too, so the result must hold ink before the comparisons mean
    // anything.
    EXPECT_FALSE(from_raw.empty());
    EXPECT_EQ(from_raw, from_compressed);
    EXPECT_EQ(from_raw, from_bitmap);
    EXPECT_TRUE(from_raw.count({5, 7}));
    // This is column 15 of row 3. Since 15 + 3 is not a multiple of 5, only the solid row can have
    // put ink here, at the far edge of the icon.
    EXPECT_TRUE(from_raw.count({20, 10}));
}

TEST_F(CanvasIconTest, DataFromOutsideIsBoundedByItsLength) {
    // Ten columns take two bytes per row, so the bitmap is 20 bytes and its raw block 21. One byte
    // less is already too short.
    const Bytes bitmap = bitmap_of(std::vector<std::string>(10, "##########"));
    const Bytes raw = raw_block(bitmap);
    const Bytes compressed = compressed_block(bitmap);
    Bytes lying_header = compressed;
    // Overwrites a byte of the payload size in the header, so the header claims more bytes than
    // the block holds.
    lying_header[2] = 0xFF;
    struct Case {
        const char* name;
        Bytes data;
        bool drawn;
    };
    const std::vector<Case> cases = {
        {"raw, whole", raw, true},
        {"compressed, whole", compressed, true},
        {"raw, one byte short", Bytes(raw.begin(), raw.end() - 1), false},
        {"compressed, cut", Bytes(compressed.begin(), compressed.end() - 2), false},
        {"payload size beyond the data", lying_header, false},
        {"empty", {}, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        with_canvas([&](Canvas* canvas) {
            EXPECT_EQ(canvas_draw_bitmap_bounded(canvas, 0, 0, 10, 10, c.data.data(), c.data.size()), c.drawn);
            // Drawing is all or nothing: accepted data inks the full 10 x 10 = 100 pixels, and
            // refused data leaves the canvas untouched instead of drawing the rows that did fit.
            EXPECT_EQ(canvas_test_pixels(canvas).size(), c.drawn ? 100u : 0u);
        });
    }
}

TEST_F(CanvasIconTest, BitmapsOutsideTheDisplayAreSkipped) {
    const Bytes bitmap = bitmap_of({"##", "##"});
    with_canvas([&](Canvas* canvas) {
        // The three draws touch the right, left and top or bottom limits from outside: at x = -2 a
        // bitmap two wide covers columns -2 and -1 and just misses the display.
        canvas_draw_xbm(canvas, 128, 0, 2, 2, bitmap.data());
        canvas_draw_xbm(canvas, -2, 0, 2, 2, bitmap.data());
        canvas_draw_xbm(canvas, 0, 64, 2, 2, bitmap.data());
        EXPECT_TRUE(canvas_test_pixels(canvas).empty());
        // Covers columns and rows -1 to 0, so a bitmap that is partly outside is clipped and its
        // last pixel still lands on (0, 0).
        canvas_draw_xbm(canvas, -1, -1, 2, 2, bitmap.data());
        EXPECT_EQ(canvas_test_pixels(canvas), (Pixels{{0, 0}}));
    });
}

TEST_F(CanvasIconTest, BuiltInIconsHaveTheSizeOfTheirNameAndDraw) {
    struct Case {
        const char* name;
        const Icon* icon;
        uint16_t width, height;
        uint8_t frames;
    };
    const std::vector<Case> cases = {
        {"DFU", &I_DFU_128x50, 128, 50, 1},
        {"erase PIN", &I_Erase_pin_128x64, 128, 64, 1},
        {"status bar", &I_Background_128x11, 128, 11, 1},
        {"hidden window", &I_Hidden_window_9x8, 9, 8, 1},
        {"card mounted", &I_SDcardMounted_11x8, 11, 8, 1},
        {"card failed", &I_SDcardFail_11x8, 11, 8, 1},
        {"file manager", &A_FileManager_14, 14, 14, 6},
        {"GPIO", &A_GPIO_14, 14, 14, 4},
        {"Bad USB", &A_BadUsb_14, 14, 14, 4},
        {"U2F", &A_U2F_14, 14, 14, 4},
        {"left button", &I_ButtonLeft_4x7, 4, 7, 1},
        {"right button", &I_ButtonRight_4x7, 4, 7, 1},
        {"up button", &I_ButtonUp_7x4, 7, 4, 1},
        {"down button", &I_ButtonDown_7x4, 7, 4, 1},
        {"centre button", &I_ButtonCenter_7x7, 7, 7, 1},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icon_get_width(c.icon), c.width);
        EXPECT_EQ(icon_get_height(c.icon), c.height);
        EXPECT_EQ(icon_get_frame_count(c.icon), c.frames);
        with_canvas([&](Canvas* canvas) {
            for(uint8_t frame = 0; frame < c.frames; frame++) {
                canvas_clear(canvas);
                // canvas_draw_icon takes no frame number, so each frame is fetched by index and
                // drawn as a bitmap of the icon's size.
                canvas_draw_bitmap(canvas, 0, 0, c.width, c.height, icon_get_frame_data(c.icon, frame));
                const Pixels pixels = canvas_test_pixels(canvas);
                // A low bar that only catches frames with almost no ink: a 14-pixel icon needs at
                // least 8 pixels and a 128-pixel one at least 65.
                EXPECT_GT(pixels.size(), size_t(c.width) / 2) << "frame " << int(frame);
                for(const auto& [x, y] : pixels) {
                    // Drawn at the origin, a frame may not leave ink beyond the width and height
                    // that its icon declares.
                    EXPECT_LT(x, c.width);
                    EXPECT_LT(y, c.height);
                }
            }
        });
    }
}

// Records the frame the animation shows after each step.
struct AnimationProbe {
    // Counts finished steps from 0 up to 100, so a step that ends before the test starts waiting
    // is not lost.
    ZarnSemaphore* stepped = zarn_semaphore_alloc(100, 0);
    // Left null, the callback only counts steps and records nothing.
    const uint8_t* const* frames = nullptr;
    std::vector<int> shown;
    ~AnimationProbe() {
        zarn_semaphore_free(stepped);
    }
    static void on_update(IconAnimation* animation, void* context) {
        auto* probe = static_cast<AnimationProbe*>(context);
        if(probe->frames) {
            const uint8_t* data = icon_animation_get_data(animation);
            // Frames are told apart by address and not by content. The search has no end mark, so
            // `frames` must be the table the animation was built from.
            int index = 0;
            while(probe->frames[index] != data) index++;
            probe->shown.push_back(index);
        }
        // Released last, so that the index is already in `shown` when the waiting test wakes up.
        zarn_semaphore_release(probe->stepped);
    }
    // The time limit turns a step that never comes into a failed check instead of a hang.
    bool wait_step() {
        return zarn_semaphore_acquire(stepped, 1000) == ZarnStatusOk;
    }
};

TEST_F(CanvasIconTest, AnimationStepsThroughItsFramesAndWraps) {
    fw_test_run([] {
        const uint8_t frame0[] = {0, 0x01};
        const uint8_t frame1[] = {0, 0x02};
        const uint8_t frame2[] = {0, 0x04};
        const uint8_t* frames[] = {frame0, frame1, frame2};
        const Icon icon = {3, 1, 3, 4, frames};
        // Declared before the animation is created and destroyed after it is freed, because the
        // update callback uses the probe and its semaphore.
        AnimationProbe probe;
        probe.frames = frames;
        IconAnimation* animation = icon_animation_alloc(&icon);
        icon_animation_set_update_callback(animation, AnimationProbe::on_update, &probe);
        EXPECT_EQ(icon_animation_get_width(animation), 3);
        EXPECT_EQ(icon_animation_get_height(animation), 1);

        icon_animation_start(animation);
        // Starting a running animation again is allowed and must not disturb the frame order. The
        // timer is flushed before the current frame is read.
        icon_animation_start(animation);
        zarn_timer_flush();
        EXPECT_EQ(icon_animation_get_data(animation), frame0);
        // 4 frames per second: a 250 ms period.
        for(int step = 0; step < 4; step++) {
            // Moves time on by one period and then waits for one step, so the loop consumes one
            // semaphore count per period.
            fw_test_warp(250);
            ASSERT_TRUE(probe.wait_step());
        }
        zarn_timer_flush();
        // At least four, since further steps may run before the flush. The checks below therefore
        // work on however many were recorded.
        ASSERT_GE(probe.shown.size(), 4u);
        // Frame 0 is showing before the first step, so the record begins with frame 1: steps 0 to
        // 3 show frames 1, 2, 0, 1.
        for(size_t i = 0; i < probe.shown.size(); i++) EXPECT_EQ(probe.shown[i], int((i + 1) % 3)) << i;
        EXPECT_EQ(icon_animation_is_last_frame(animation), probe.shown.back() == 2);

        icon_animation_stop(animation);
        // A repeated stop is allowed as well.
        icon_animation_stop(animation);
        zarn_timer_flush();
        const size_t steps = probe.shown.size();
        EXPECT_EQ(icon_animation_get_data(animation), frame0) << "stop goes back to the first frame";
        EXPECT_FALSE(icon_animation_is_last_frame(animation));
        // This spans four periods at 4 frames per second, so a timer still running would have
        // added steps.
        fw_test_warp(1000);
        zarn_timer_flush();
        EXPECT_EQ(probe.shown.size(), steps) << "no steps once stopped";
        icon_animation_free(animation);
    });
}

// With one frame, the first is also the last, even before any start. Rate 0 is accepted as long as
// the animation is not started, and stopping one that never ran is allowed.
TEST(IconAnimation, LastFrameOfAStillIcon) {
    fw_test_run([] {
        const uint8_t frame[] = {0, 0x01};
        const uint8_t* frames[] = {frame};
        const Icon still = {3, 1, 1, 0, frames};
        IconAnimation* animation = icon_animation_alloc(&still);
        EXPECT_TRUE(icon_animation_is_last_frame(animation));
        icon_animation_stop(animation);
        icon_animation_free(animation);
    });
}

TEST_F(CanvasIconTest, AnimationDrawsItsCurrentFrame) {
    fw_test_run([] {
        const uint8_t frame0[] = {0, 0x01};
        const uint8_t frame1[] = {0, 0x04};
        const uint8_t* frames[] = {frame0, frame1};
        const Icon icon = {3, 1, 2, 10, frames};
        // `frames` stays null here, since the test only needs to know that a step has happened.
        AnimationProbe probe;
        IconAnimation* animation = icon_animation_alloc(&icon);
        icon_animation_set_update_callback(animation, AnimationProbe::on_update, &probe);
        Canvas* canvas = canvas_init();
        canvas_draw_icon_animation(canvas, 4, 4, animation);
        EXPECT_EQ(canvas_test_pixels(canvas), (Pixels{{4, 4}}));
        icon_animation_start(animation);
        zarn_timer_flush();
        // 10 frames per second make a 100 ms period. The step moves from the bit in column 0 to
        // the bit in column 2, so the dot drawn at (4, 4) goes to (6, 4).
        fw_test_warp(100);
        ASSERT_TRUE(probe.wait_step());
        // Without this the dot of the first frame would stay on the canvas beside the new one.
        canvas_clear(canvas);
        canvas_draw_icon_animation(canvas, 4, 4, animation);
        EXPECT_EQ(canvas_test_pixels(canvas), (Pixels{{6, 4}}));
        icon_animation_free(animation);
        canvas_free(canvas);
    });
}

TEST_F(CanvasIconTest, ZeroFrameRateOrFrameOutOfRangeStopTheSystem) {
    // Static storage lets the lambdas below use the icon without capturing it.
    static const uint8_t frame[] = {0, 0x01};
    static const uint8_t* frames[] = {frame};
    static const Icon still = {3, 1, 1, 0, frames};
    // A frame rate of 0 gives no period to run a timer with. The death test runs in a child
    // process, so the fatal stop does not end the whole test run, and the empty pattern accepts
    // whatever is printed.
    EXPECT_DEATH(fw_test_run([] { icon_animation_start(icon_animation_alloc(&still)); }), "");
    // The icon has one frame, so index 0 is the only valid one and 1 is the first outside.
    EXPECT_DEATH(fw_test_run([] { icon_get_frame_data(&still, 1); }), "");
}

} // namespace
