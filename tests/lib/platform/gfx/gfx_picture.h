// Test helpers: frame buffer regions as rows of '#' and '.', and a buffer-only kit instance.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/gfx/gfx.h"

inline bool gfx_physical_pixel(const Gfx& gfx, int x, int y) {
    return gfx.buffer[(y / 8) * GFX_WIDTH + x] & (1 << (y % 8));
}

// Physical pixels of the rectangle, one string per row.
inline std::vector<std::string> gfx_picture(const Gfx& gfx, int x, int y, int width, int height) {
    std::vector<std::string> rows;
    for(int r = 0; r < height; r++) {
        std::string row;
        for(int c = 0; c < width; c++) row += gfx_physical_pixel(gfx, x + c, y + r) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

inline std::set<std::pair<int, int>> gfx_set_pixels(const Gfx& gfx) {
    std::set<std::pair<int, int>> pixels;
    for(int y = 0; y < GFX_HEIGHT; y++) {
        for(int x = 0; x < GFX_WIDTH; x++) {
            if(gfx_physical_pixel(gfx, x, y)) pixels.insert({x, y});
        }
    }
    return pixels;
}

inline size_t gfx_ink(const Gfx& gfx) {
    return gfx_set_pixels(gfx).size();
}

// A kit whose display transport does nothing: for drawing into the buffer only.
inline void gfx_setup_for_drawing(Gfx* gfx, GfxRotation rotation = GfxRotation0) {
    static const GfxDisplayTransport kSilent = {
        .begin = [](void*) {},
        .end = [](void*) {},
        .set_data_mode = [](void*, bool) {},
        .send = [](void*, const uint8_t*, size_t) {},
        .set_reset = [](void*, bool) {},
        .delay_ms = [](void*, uint32_t) {},
        .context = nullptr,
    };
    gfx_setup(gfx, &kSilent, rotation);
}
