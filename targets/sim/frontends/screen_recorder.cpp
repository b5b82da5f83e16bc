// Screen recording: the thread waits for the board's change notifications (with a short time limit,
// so that a stop is seen soon) and adds each picture; the GIF writer drops pictures that did not change.
#include "screen_recorder.h"

#include <chrono>

#include "frontend.h"

namespace sim {

namespace {

// Longest wait for a change before the thread looks whether it should stop.
constexpr auto kStopCheck = std::chrono::milliseconds(50);
// A frame reaches the panel in several transfers, each reported as a change: the picture is taken
// once no change has come for this long, so that no half-sent frame is recorded.
constexpr auto kFrameSettle = std::chrono::milliseconds(4);

uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

ScreenRecorder::ScreenRecorder(std::function<ScreenImage()> screen) : screen_(std::move(screen)) {}

ScreenRecorder::~ScreenRecorder() {
    Result result;
    std::string error;
    if(recording()) stop(result, error);
}

bool ScreenRecorder::recording() {
    std::lock_guard lock(mutex_);
    return gif_ != nullptr;
}

bool ScreenRecorder::start(const std::string& path, unsigned scale, std::string& error) {
    std::lock_guard control(control_mutex_);
    std::lock_guard lock(mutex_);
    if(gif_) {
        error = "a recording into " + path_ + " runs already";
        return false;
    }
    const ScreenImage first = screen_();
    auto gif = std::make_unique<picture::GifRecorder>();
    if(!gif->open(path, unsigned(first.width), unsigned(first.height), scale, error)) return false;
    start_ms_ = now_ms();
    if(!gif->add(screen_frame(first), start_ms_, error)) return false;
    gif_ = std::move(gif);
    path_ = path;
    failure_.clear();
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void ScreenRecorder::run() {
    uint64_t seen = frontend_generation();
    while(!stopping_) {
        const uint64_t now = frontend_wait_change(seen, kStopCheck);
        if(now == seen) continue;
        const uint64_t changed_ms = now_ms();
        seen = now;
        for(uint64_t settled; (settled = frontend_wait_change(seen, kFrameSettle)) != seen;) seen = settled;
        const ScreenImage image = screen_();
        std::lock_guard lock(mutex_);
        std::string error;
        if(failure_.empty() && !gif_->add(screen_frame(image), changed_ms, error)) failure_ = error;
    }
}

bool ScreenRecorder::stop(Result& result, std::string& error) {
    std::lock_guard control(control_mutex_);
    {
        std::lock_guard lock(mutex_);
        if(!gif_) {
            error = "no recording runs";
            return false;
        }
    }
    stopping_ = true;
    thread_.join();
    std::lock_guard lock(mutex_);
    const uint64_t end_ms = now_ms();
    result.path = path_;
    result.duration_ms = end_ms - start_ms_;
    result.frames = gif_->frames();
    const bool finished = gif_->finish(end_ms, error) && failure_.empty();
    if(!failure_.empty()) error = failure_;
    gif_.reset();
    return finished;
}

} // namespace sim
