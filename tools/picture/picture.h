// Pictures of the 1-bit display for host programs: PNG stills (scaled, two colours) and animated
// GIFs whose frame delays are the times the frames were shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GifFileType;

namespace picture {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// One picture of the display: one byte per pixel, row by row, non-zero for a dark (set) pixel.
struct Frame {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> dark;
    Rgb ink{0, 0, 0};
    Rgb background{255, 255, 255};
    bool operator==(const Frame&) const = default;
};

// Largest number of image pixels per display pixel, side by side.
constexpr unsigned kMaxScale = 16;

// Writes a two-colour palette PNG, each display pixel `scale` x `scale` image pixels. False, with the
// reason in `error`, on a bad frame or scale or when the file cannot be written.
bool write_png(const Frame& frame, const std::string& path, unsigned scale, std::string& error);

// An animated GIF written frame by frame as they are shown. A frame is written once the next one
// (or the end) says how long it stayed; GIF counts in hundredths of a second, so frames shown for
// less than that within one hundredth give way to the last of them.
class GifRecorder {
public:
    GifRecorder() = default;
    ~GifRecorder();
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;

    // Creates the file for frames of width x height display pixels.
    bool open(const std::string& path, unsigned width, unsigned height, unsigned scale, std::string& error);
    bool is_open() const { return gif_ != nullptr; }
    // The display shows `frame` from `time_ms` on (milliseconds on any clock that never goes back).
    // A frame equal to the one before is no change. False once writing has failed.
    bool add(const Frame& frame, uint64_t time_ms, std::string& error);
    // The last frame stays until `time_ms`; writes it and closes the file. Returns false, with the
    // reason, when any write failed.
    bool finish(uint64_t time_ms, std::string& error);
    // Frames written or waiting to be written.
    size_t frames() const { return written_ + (pending_.dark.empty() ? 0 : 1); }

private:
    bool write_pending(uint64_t delay_cs, std::string& error);

    GifFileType* gif_ = nullptr;
    unsigned width_ = 0, height_ = 0, scale_ = 1;
    Frame pending_;
    uint64_t pending_cs_ = 0;
    size_t written_ = 0;
};

} // namespace picture
