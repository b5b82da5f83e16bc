// PNG stills: size times the scale, palette of ink and background, each display pixel a square of
// one colour. Read back with libpng's simplified reader into RGB.
#include <gtest/gtest.h>

#include <png.h>
#include <string>
#include <vector>

#include "picture.h"

namespace {

// Writes a 3x2 picture at scales 1 and 4, reads it back as RGB and compares every output pixel
// with the display pixel it came from. A second test passes bad scales, an unwritable path and a
// short pixel array, and expects each to be refused.
TEST(Png, ScaledPictureHasItsColoursInSquares) {
    picture::Frame frame;
    frame.width = 3;
    frame.height = 2;
    frame.dark = {1, 0, 0,
                  0, 0, 1};
    frame.background = {10, 200, 30};
    for(unsigned scale : {1u, 4u}) {
        const std::string path = testing::TempDir() + "/still" + std::to_string(scale) + ".png";
        std::string error;
        ASSERT_TRUE(picture::write_png(frame, path, scale, error)) << error;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
        // Set between the two read calls: libpng then converts the palette to three bytes a pixel,
        // and PNG_IMAGE_SIZE below computes the buffer size from this format.
        image.format = PNG_FORMAT_RGB;
        EXPECT_EQ(image.width, 3 * scale);
        EXPECT_EQ(image.height, 2 * scale);
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        // A row stride of 0 means tightly packed rows, which the index arithmetic below relies on.
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
        for(unsigned y = 0; y < image.height; y++) {
            for(unsigned x = 0; x < image.width; x++) {
                const uint8_t* pixel = &rgb[(size_t(y) * image.width + x) * 3];
                // Integer division maps a square back to its display pixel: at scale 4, x = 9 and
                // y = 5 give 1 * 3 + 2 = 5, the dark pixel at the end of the second row.
                const bool dark = frame.dark[(y / scale) * 3 + x / scale];
                const picture::Rgb want = dark ? frame.ink : frame.background;
                EXPECT_EQ((picture::Rgb{pixel[0], pixel[1], pixel[2]}), want) << x << "," << y << " scale " << scale;
            }
        }
        remove(path.c_str());
    }
}

TEST(Png, RefusesWhatItCannotWrite) {
    picture::Frame frame;
    frame.width = 2;
    frame.height = 1;
    frame.dark = {1, 0};
    std::string error;
    EXPECT_FALSE(picture::write_png(frame, testing::TempDir() + "/s.png", 0, error));
    EXPECT_FALSE(picture::write_png(frame, testing::TempDir() + "/s.png", picture::kMaxScale + 1, error));
    // Frame and scale are valid here, so only the path can cause the refusal, and the message must
    // name it.
    EXPECT_FALSE(picture::write_png(frame, "/no/such/folder/s.png", 1, error));
    EXPECT_NE(error.find("/no/such/folder/s.png"), std::string::npos);
    // Leaves one entry for a 2x1 picture, so the array no longer matches the size.
    frame.dark.pop_back();
    EXPECT_FALSE(picture::write_png(frame, testing::TempDir() + "/s.png", 1, error));
}

} // namespace
