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

// What the frame shows within the rectangle (the whole screen by default): "at X,Y" and the picture
// of the smallest rectangle holding every ink pixel there ('#' ink, '.' none), or "blank".
std::string gui_ink(const GuiFrame& frame, int x = 0, int y = 0, int width = 128, int height = 64);

// As gui_ink, for a view drawn upright (vertical orientation): the rectangle and the picture in the
// view's own 64 x 128 coordinates.
std::string gui_ink_upright(const GuiFrame& frame, int x = 0, int y = 0, int width = 64, int height = 128);

// Equal frames; otherwise both as pictures of the rows where they differ.
testing::AssertionResult gui_frames_equal(const GuiFrame& expected, const GuiFrame& actual);
