// Test helpers: the board's display model, the canvas buffer as pixels.
#pragma once

#include <set>
#include <utility>

#include "applications/services/gui/canvas_i.h"
#include "targets/sim/models/display_st7567.h"

// The board's display controller model, with the display's pins and SPI bus set up. Boots the core
// on first use.
sim::DisplaySt7567& canvas_test_display();

bool canvas_test_pixel(Canvas* canvas, int x, int y);
std::set<std::pair<int, int>> canvas_test_pixels(Canvas* canvas);
