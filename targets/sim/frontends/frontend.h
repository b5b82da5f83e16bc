// What the board's front-ends show and take: the panel picture, the LED, vibration, the speaker and
// the six keys, reached through functions the board hands over, plus one change notification.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "targets/sim/screen_image.h"

namespace sim {

// The outputs besides the panel, as a person would perceive them now.
struct FrontendOutputs {
    uint8_t led_r = 0, led_g = 0, led_b = 0;
    bool vibro = false;
    // Hz; 0 while the speaker is silent.
    float speaker_frequency = 0;
    // 0..1.
    float speaker_volume = 0;
    // Display backlight level, 0 (off: the panel is seen by the light around it) to 255.
    uint8_t backlight = 255;

    bool operator==(const FrontendOutputs&) const = default;
};

struct FrontendState {
    ScreenImage screen;
    FrontendOutputs outputs;
};

// The board's side, filled in by whoever starts a front-end. Every function may be called from any
// front-end thread at any time.
struct FrontendBoard {
    // What the panel shows now, with its backlight colour.
    std::function<ScreenImage()> screen;
    std::function<FrontendOutputs()> outputs;
    // Presses or releases one of the keys named in kFrontendKeys; false for any other name.
    std::function<bool(const std::string& key, bool pressed)> key;
    // Ends the simulator, as the control command `quit` does.
    std::function<void()> quit;
};

inline constexpr std::array<std::string_view, 6> kFrontendKeys = {"up", "down", "left", "right", "ok", "back"};

FrontendState frontend_snapshot(const FrontendBoard& board);

// The board calls this whenever the panel, the LED, vibration or the speaker may have changed (a
// call without a change costs a comparison in each front-end).
void frontend_changed();
// Number of changes so far.
uint64_t frontend_generation();
// Waits until the change count differs from `seen` or `timeout` has passed; returns the count then.
uint64_t frontend_wait_change(uint64_t seen, std::chrono::milliseconds timeout);

} // namespace sim
