// Layout of a compiled icon: the generated icon tables, animations read from the card and built-in
// placeholders fill it in. Code that reads an icon uses the calls in icon.h.
#pragma once

#include "icon.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Icon {
    const uint16_t width;
    const uint16_t height;
    const uint8_t frame_count;
    // Frames per second, for animations.
    const uint8_t frame_rate;
    const uint8_t* const* frames;
};

#ifdef __cplusplus
}
#endif
