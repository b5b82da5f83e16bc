// Test helpers for drawings: a canvas on the board's display, its pixels as text pictures and whole
// frames to compare with a reference drawing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "applications/services/gui/canvas_i.h"

// Runs `body` on a firmware thread with a fresh canvas (cleared, black, FontSecondary).
void gui_picture_with_canvas(const std::function<void(Canvas*)>& body);

// The panel rectangle (x, y, width, height) as rows of '#' (ink) and '.', each row ending in '\n'.
std::string gui_picture(Canvas* canvas, int x, int y, int width, int height);

using GuiFrame = std::vector<uint8_t>;

GuiFrame gui_frame(Canvas* canvas);

// Clears the canvas (keeping its frame), resets colour and font, runs `draw` and returns the frame.
GuiFrame gui_frame_of(Canvas* canvas, const std::function<void(Canvas*)>& draw);

// Equal frames; otherwise both as pictures of the rows where they differ.
testing::AssertionResult gui_frames_equal(const GuiFrame& expected, const GuiFrame& actual);
