// The GIF recorder's timing: each frame's delay is the time until the next change, in hundredths of
// a second; changes within one hundredth keep only the last picture; an unchanged picture is no
// frame. Read back with giflib's decoder (the timing is ours, the file format the library's).
#include <gtest/gtest.h>

#include <cstdio>
#include <gif_lib.h>
#include <string>
#include <vector>

#include "picture.h"

namespace {

// Records small 4x2 pictures in which one dark pixel identifies each frame, then decodes the
// finished GIF and compares delays and pixel positions. A table of cases feeds pictures with
// millisecond timestamps into the recorder, which must be opened before it is given pictures and
// finished with an end time before the file is read. The dark pixel's index thus tells which of
// the shown pictures survived as a frame. A separate test covers refused sizes, scales and paths.
picture::Frame frame_with(unsigned dark_pixel) {
    picture::Frame frame;
    frame.width = 4;
    frame.height = 2;
    frame.dark.assign(8, 0);
    frame.dark[dark_pixel] = 1;
    return frame;
}

struct Decoded {
    std::vector<int> delays;
    std::vector<int> dark_pixels; // index of the first pixel drawn with colour 0
};

// Slurping comes first because it fills the image count and the saved images that the loop reads.
// A file that cannot be opened is reported as a failed expectation and yields empty lists, so the
// caller's comparisons fail too instead of a null handle being used.
Decoded decode(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    EXPECT_NE(gif, nullptr);
    Decoded out;
    if(!gif) return out;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    for(int i = 0; i < gif->ImageCount; i++) {
        // Zeroed so that a frame without a graphics control block reads as delay 0, which no case
        // expects.
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif, i, &control);
        out.delays.push_back(control.DelayTime);
        const SavedImage& image = gif->SavedImages[i];
        const int size = image.ImageDesc.Width * image.ImageDesc.Height;
        // Stays -1 when no pixel has colour 0, so a blank frame cannot pass for pixel 0.
        int dark = -1;
        for(int p = 0; p < size && dark < 0; p++) {
            if(image.RasterBits[p] == 0) dark = p;
        }
        out.dark_pixels.push_back(dark);
    }
    DGifCloseFile(gif, &error);
    return out;
}

struct Case {
    const char* name;
    std::vector<std::pair<unsigned, uint64_t>> shown; // (dark pixel, from ms)
    uint64_t end_ms;
    std::vector<int> delays;
    std::vector<int> dark_pixels;
};

class GifTiming : public testing::TestWithParam<Case> {};

TEST_P(GifTiming, DelaysAreTheTimesShown) {
    const Case& c = GetParam();
    const std::string path = testing::TempDir() + "/timing_" + c.name + ".gif";
    picture::GifRecorder recorder;
    std::string error;
    // At scale 1 a raster index in the file equals the index in the frame's dark array.
    ASSERT_TRUE(recorder.open(path, 4, 2, 1, error)) << error;
    for(const auto& [pixel, ms] : c.shown) ASSERT_TRUE(recorder.add(frame_with(pixel), ms, error)) << error;
    // Checked before finish: the picture still on show already counts as a frame, although its
    // delay is not known yet.
    EXPECT_EQ(recorder.frames(), c.delays.size());
    ASSERT_TRUE(recorder.finish(c.end_ms, error)) << error;
    const Decoded decoded = decode(path);
    EXPECT_EQ(decoded.delays, c.delays);
    EXPECT_EQ(decoded.dark_pixels, c.dark_pixels);
    remove(path.c_str());
}

// In "steps", 1000 to 1500 ms gives 50 hundredths. In the second case the picture at 1003 ms
// replaces the one at 1000 ms, leaving pixels 1 and 2. The last case shows its first picture for
// 100000 hundredths, which is held at 65535 instead of wrapping.
INSTANTIATE_TEST_SUITE_P(Recorder, GifTiming,
    testing::Values(Case{"steps", {{0, 1000}, {1, 1500}, {2, 2250}}, 3000, {50, 75, 75}, {0, 1, 2}},
        Case{"same_hundredth_keeps_the_last", {{0, 1000}, {1, 1003}, {2, 1400}}, 1500, {40, 10}, {1, 2}},
        Case{"unchanged_is_no_frame", {{0, 0}, {0, 300}, {1, 500}}, 700, {50, 20}, {0, 1}},
        Case{"stop_at_once_is_one_hundredth", {{3, 100}}, 100, {1}, {3}},
        Case{"longest_delay_is_kept_in_sixteen_bits", {{0, 0}, {1, 1000000}}, 1000010, {0xFFFF, 1}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GifRecorder, RefusesWrongSizesAndScales) {
    picture::GifRecorder recorder;
    std::string error;
    EXPECT_FALSE(recorder.open(testing::TempDir() + "/scale.gif", 4, 2, 0, error));
    EXPECT_FALSE(recorder.open(testing::TempDir() + "/scale.gif", 4, 2, picture::kMaxScale + 1, error));
    EXPECT_FALSE(recorder.open("/no/such/folder/x.gif", 4, 2, 1, error));
    EXPECT_NE(error.find("/no/such/folder/x.gif"), std::string::npos);
    // The same recorder opens normally after three refused attempts.
    ASSERT_TRUE(recorder.open(testing::TempDir() + "/size.gif", 4, 2, 1, error));
    picture::Frame wrong = frame_with(0);
    wrong.width = 8;
    EXPECT_FALSE(recorder.add(wrong, 0, error));
    // Finishing succeeds even though the only picture offered was refused.
    EXPECT_TRUE(recorder.finish(10, error));
}

} // namespace
