// Test helpers: the GUI service started once on the board, key events published to it, frames and
// deliveries recorded.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "applications/services/gui/gui_i.h"
#include "applications/services/input/input.h"
#include "zarn/core/log.h"

constexpr size_t kFrameBytes = 1024;

// Runs `body` on a firmware thread once the GUI service runs. The service lives for the whole
// process; "input_events" is a plain pubsub that the test publishes to.
void with_gui(const std::function<void(Gui* gui)>& body);

// Publishes one event on "input_events" as a hardware key (source 0) or another source.
void gui_test_publish(InputKey key, InputType type, uint32_t source = InputSequenceSourceHardware);

// Returns once the GUI thread has handled every event published before: a Short of a key nobody
// holds is logged as it is dropped.
void gui_test_input_barrier();

// Press then Release, or Press, Short, Release.
void gui_test_click(InputKey key, bool with_short = false);

// A frame as sent to the display, with the names of the test view ports drawn into it.
struct Frame {
    std::array<uint8_t, kFrameBytes> pixels;
    std::vector<std::string> drawn;
    CanvasOrientation orientation;

    bool pixel(int x, int y) const {
        return pixels[size_t(y / 8) * 128 + size_t(x)] & (1u << (y % 8));
    }
    bool rows_blank(int from, int to) const;
    // Black runs of a row between two columns, as "a-b" (or "a" for one pixel), comma separated.
    std::string runs(int y, int from = 0, int to = 127) const;
};

// Records every frame committed while it exists.
class FrameLog {
public:
    explicit FrameLog(Gui* gui);
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // The next frame, waiting up to two seconds.
    std::optional<Frame> next();
    // Skips frames until one satisfies `accept`.
    std::optional<Frame> wait_for(const std::function<bool(const Frame&)>& accept);
    std::optional<Frame> wait_for_drawn(const std::vector<std::string>& drawn);

    // Called from draw callbacks: `name` is part of the frame being composed.
    static void note_drawn(const std::string& name);

private:
    static void on_commit(uint8_t* data, size_t size, CanvasOrientation orientation, void* context);

    Gui* gui_;
};

// A view port that records the canvas size it is drawn with and the keys it gets; it fills its frame
// when `fill` is set, else draws a dot at its (0, 0).
class TestViewPort {
public:
    explicit TestViewPort(std::string name, bool fill = true);
    ~TestViewPort();
    TestViewPort(const TestViewPort&) = delete;
    TestViewPort& operator=(const TestViewPort&) = delete;

    ViewPort* get() const {
        return view_port_;
    }
    void add_to(Gui* gui, GuiLayer layer);
    void remove();

    // The next key delivered, waiting up to two seconds; or nothing.
    std::optional<InputEvent> next_input();
    bool no_input_pending();

private:
    static void draw(Canvas* canvas, void* context);
    static void input(InputEvent* event, void* context);

    std::string name_;
    bool fill_;
    ViewPort* view_port_;
    Gui* gui_ = nullptr;
    ZarnMessageQueue* inputs_;
};

// "name@WxH" as noted by TestViewPort.
std::string drawn_as(const std::string& name, int width, int height);

// Collects log lines while it exists.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text);
    // Waits up to two seconds for `text` to be logged.
    bool wait_for(const std::string& text);

private:
    static void on_log(const uint8_t* data, size_t size, void* context);

    ZarnMutex* mutex_;
    std::string text_;
    ZarnLogLevel previous_level_;
};
