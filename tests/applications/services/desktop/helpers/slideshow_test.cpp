// Slideshow file reader: what a well-formed file gives and which malformed files are refused.
#include <gtest/gtest.h>

#include <vector>

#include "applications/services/desktop/helpers/slideshow.h"
#include "tests/support/fw_test.h"

namespace {

constexpr uint8_t kWidth = 16;
constexpr uint8_t kHeight = 4;
// 1 + 4 * 2 = 9 bytes: the leading byte and four rows of two bytes. No rounding up is needed
// because the width is a multiple of 8.
constexpr size_t kRawFrame = 1 + kHeight * (kWidth / 8);

// Eight bytes: four of magic, then version, width, height and frame count. The tests below damage
// the magic at index 0 and the version at index 4.
std::vector<uint8_t> header(uint8_t version, uint8_t width, uint8_t height, uint8_t frame_count) {
    return {'h', 'd', 'g', 'r', version, width, height, frame_count};
}

// Writes the size as 16 bits, low byte first, then that many bytes. A size of 9 gives 09 00, the
// first byte and eight times 0xAA. The first byte is 0 for a raw frame and 1 for a compressed one;
// with size 0 nothing follows the size field.
void add_frame(std::vector<uint8_t>& file, size_t size, uint8_t first_byte = 0) {
    file.push_back(uint8_t(size));
    file.push_back(uint8_t(size >> 8));
    for(size_t i = 0; i < size; i++) file.push_back(i == 0 ? first_byte : 0xAA);
}

// A well-formed show of raw frames: three frames take 8 + 3 * (2 + 9) = 41 bytes.
std::vector<uint8_t> show(uint8_t frames) {
    std::vector<uint8_t> file = header(1, kWidth, kHeight, frames);
    for(uint8_t i = 0; i < frames; i++) add_frame(file, kRawFrame);
    return file;
}

TEST(Slideshow, PagesStepForwardAndBackWithinTheShow) {
    fw_test_run([] {
        Slideshow* slideshow = slideshow_alloc();
        const std::vector<uint8_t> file = show(3);
        ASSERT_TRUE(slideshow_load_from_buffer(slideshow, file.data(), file.size()));
        EXPECT_FALSE(slideshow_is_one_page(slideshow));
        // Going back on the first page stays at 0 and does not wrap to the last one.
        slideshow_goback(slideshow);
        EXPECT_EQ(slideshow_get_current_frame(slideshow), 0u);
        EXPECT_TRUE(slideshow_advance(slideshow));
        EXPECT_TRUE(slideshow_advance(slideshow));
        // With three frames the third step is refused and the page stays at 2, so the step back
        // that follows leads to 1.
        EXPECT_FALSE(slideshow_advance(slideshow));
        EXPECT_EQ(slideshow_get_current_frame(slideshow), 2u);
        slideshow_goback(slideshow);
        EXPECT_EQ(slideshow_get_current_frame(slideshow), 1u);
        slideshow_free(slideshow);
    });
}

TEST(Slideshow, MalformedFilesAreRefused) {
    std::vector<uint8_t> truncated = show(2);
    // The last frame's size field still says 9 while 8 bytes are left.
    truncated.pop_back();
    std::vector<uint8_t> short_raw_frame = header(1, kWidth, kHeight, 1);
    // The size field agrees with the 8 bytes that follow, so what gives this file away is the
    // comparison with the 9 bytes the bitmap needs.
    add_frame(short_raw_frame, kRawFrame - 1);
    std::vector<uint8_t> empty_frame = header(1, kWidth, kHeight, 1);
    add_frame(empty_frame, 0);
    std::vector<uint8_t> bad_magic = show(1);
    bad_magic[0] = 'x';
    std::vector<uint8_t> new_version = show(1);
    new_version[4] = 2;
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"empty", {}},
        {"header only, frames missing", header(1, kWidth, kHeight, 1)},
        {"bad magic", bad_magic},
        {"version 2", new_version},
        {"no frames", header(1, kWidth, kHeight, 0)},
        {"wider than the screen", header(1, 129, kHeight, 1)},
        {"taller than the screen", header(1, kWidth, 65, 1)},
        {"zero width", header(1, 0, kHeight, 1)},
        {"last frame cut short", truncated},
        {"raw frame smaller than its bitmap", short_raw_frame},
        {"frame of no bytes", empty_frame},
    };
    fw_test_run([&] {
        // One slideshow takes the cases in turn, so a refused file must leave it unloaded and
        // still able to load the good file at the end.
        Slideshow* slideshow = slideshow_alloc();
        for(const auto& c : cases) {
            EXPECT_FALSE(slideshow_load_from_buffer(slideshow, c.file.data(), c.file.size())) << c.name;
            EXPECT_FALSE(slideshow_is_loaded(slideshow)) << c.name;
        }
        // A compressed frame may be shorter than the bitmap; drawing checks it.
        std::vector<uint8_t> compressed = header(1, kWidth, kHeight, 1);
        // Three bytes are fewer than the 9 of a raw frame; the leading 1 is what makes this size
        // acceptable.
        add_frame(compressed, 3, 1);
        EXPECT_TRUE(slideshow_load_from_buffer(slideshow, compressed.data(), compressed.size()));
        EXPECT_TRUE(slideshow_is_one_page(slideshow));
        slideshow_free(slideshow);
    });
}

} // namespace
