// Animated GIF through giflib: a global two-colour map, a loop forever extension, and per frame a
// graphic control block with its delay and, when its colours differ, a local map.
#include "picture.h"

#include <algorithm>
#include <gif_lib.h>

namespace picture {

namespace {

constexpr int kColourBits = 1;
// A frame's shortest delay: players show frames with a delay of 0 for a default time instead.
constexpr uint64_t kMinDelayCs = 1;
// GIF keeps a delay in 16 bits.
constexpr uint64_t kMaxDelayCs = 0xFFFF;

ColorMapObject* colour_map(const Frame& frame) {
    const GifColorType colours[2] = {{frame.ink.r, frame.ink.g, frame.ink.b},
        {frame.background.r, frame.background.g, frame.background.b}};
    return GifMakeMapObject(2, colours);
}

std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "GIF error " + std::to_string(code);
}

} // namespace

GifRecorder::~GifRecorder() {
    if(gif_) {
        int code = 0;
        EGifCloseFile(gif_, &code);
    }
}

bool GifRecorder::open(const std::string& path, unsigned width, unsigned height, unsigned scale, std::string& error) {
    if(scale < 1 || scale > kMaxScale) {
        error = "scale " + std::to_string(scale) + " is not from 1 to " + std::to_string(kMaxScale);
        return false;
    }
    int code = 0;
    gif_ = EGifOpenFileName(path.c_str(), false, &code);
    if(!gif_) {
        error = "cannot write " + path + ": " + gif_error(code);
        return false;
    }
    width_ = width;
    height_ = height;
    scale_ = scale;
    EGifSetGifVersion(gif_, true);
    ColorMapObject* map = colour_map(Frame{});
    const bool started = EGifPutScreenDesc(gif_, int(width * scale), int(height * scale), kColourBits, 1, map) == GIF_OK;
    GifFreeMapObject(map);
    static const GifByteType kLoopName[] = "NETSCAPE2.0";
    static const GifByteType kLoopForever[] = {1, 0, 0};
    if(!started || EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
       EGifPutExtensionBlock(gif_, 11, kLoopName) != GIF_OK || EGifPutExtensionBlock(gif_, 3, kLoopForever) != GIF_OK ||
       EGifPutExtensionTrailer(gif_) != GIF_OK) {
        error = "cannot write " + path + ": " + gif_error(gif_->Error);
        EGifCloseFile(gif_, &code);
        gif_ = nullptr;
        return false;
    }
    return true;
}

bool GifRecorder::add(const Frame& frame, uint64_t time_ms, std::string& error) {
    if(!gif_) {
        error = "the recording is not open";
        return false;
    }
    if(frame.width != width_ || frame.height != height_ || frame.dark.size() != size_t(width_) * height_) {
        error = "the picture does not match the recording's size";
        return false;
    }
    if(frame == pending_) return true;
    const uint64_t time_cs = time_ms / 10;
    if(!pending_.dark.empty() && time_cs > pending_cs_) {
        if(!write_pending(time_cs - pending_cs_, error)) return false;
        pending_cs_ = time_cs;
    } else if(pending_.dark.empty()) {
        pending_cs_ = time_cs;
    }
    pending_ = frame;
    return true;
}

bool GifRecorder::write_pending(uint64_t delay_cs, std::string& error) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.DelayTime = int(std::min(std::max(delay_cs, kMinDelayCs), kMaxDelayCs));
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    const bool own_colours = pending_.ink != Frame{}.ink || pending_.background != Frame{}.background;
    ColorMapObject* map = own_colours ? colour_map(pending_) : nullptr;
    bool ok = EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof(extension), extension) == GIF_OK &&
              EGifPutImageDesc(gif_, 0, 0, int(width_ * scale_), int(height_ * scale_), false, map) == GIF_OK;
    std::vector<GifPixelType> line(size_t(width_) * scale_);
    for(unsigned y = 0; ok && y < height_ * scale_; y++) {
        for(unsigned x = 0; x < width_ * scale_; x++) {
            line[x] = pending_.dark[size_t(y / scale_) * width_ + x / scale_] ? 0 : 1;
        }
        ok = EGifPutLine(gif_, line.data(), int(line.size())) == GIF_OK;
    }
    if(map) GifFreeMapObject(map);
    if(!ok) {
        error = "cannot write the recording: " + gif_error(gif_->Error);
        return false;
    }
    written_++;
    return true;
}

bool GifRecorder::finish(uint64_t time_ms, std::string& error) {
    if(!gif_) {
        error = "the recording is not open";
        return false;
    }
    bool ok = true;
    if(!pending_.dark.empty()) {
        const uint64_t end_cs = time_ms / 10;
        ok = write_pending(end_cs > pending_cs_ ? end_cs - pending_cs_ : kMinDelayCs, error);
        pending_ = Frame{};
    }
    int code = 0;
    if(EGifCloseFile(gif_, &code) != GIF_OK && ok) {
        error = "cannot finish the recording: " + gif_error(code);
        ok = false;
    }
    gif_ = nullptr;
    return ok;
}

} // namespace picture
