// Records what the panel shows into an animated GIF: a board thread takes a picture at every change
// the board reports and hands it to the GIF writer with the time it appeared.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "targets/sim/screen_image.h"

namespace sim {

class ScreenRecorder {
public:
    explicit ScreenRecorder(std::function<ScreenImage()> screen);
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // Starts recording into `path`; false, with the reason, while a recording runs or when the file
    // cannot be made.
    bool start(const std::string& path, unsigned scale, std::string& error);
    struct Result {
        std::string path;
        size_t frames = 0;
        uint64_t duration_ms = 0;
    };
    // Ends the recording and finishes the file; false, with the reason, when none runs or a write
    // failed.
    bool stop(Result& result, std::string& error);
    bool recording();

private:
    void run();

    std::function<ScreenImage()> screen_;
    // Held through a start or a stop, so that two never overlap.
    std::mutex control_mutex_;
    // Held while the recording's state is read or changed.
    std::mutex mutex_;
    std::unique_ptr<picture::GifRecorder> gif_;
    std::string path_;
    std::string failure_;
    uint64_t start_ms_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace sim
