// Icons: size and frame accessors.
#include "icon_layout.h"

#include "zarn/core/check.h"

// Reads an icon's size and frames after checking the pointer; icon_get_data relies on the checks
// in icon_get_frame_data.
uint16_t icon_get_width(const Icon* icon) {
    zarn_check(icon);
    return icon->width;
}

uint16_t icon_get_height(const Icon* icon) {
    zarn_check(icon);
    return icon->height;
}

uint8_t icon_get_frame_count(const Icon* icon) {
    zarn_check(icon);
    return icon->frame_count;
}

uint8_t icon_get_frame_rate(const Icon* icon) {
    zarn_check(icon);
    return icon->frame_rate;
}

const uint8_t* icon_get_frame_data(const Icon* icon, uint32_t frame) {
    zarn_check(icon);
    // Frames count from 0, so an icon without frames fails even for frame 0.
    zarn_check(frame < icon->frame_count);
    return icon->frames[frame];
}

const uint8_t* icon_get_data(const Icon* icon) {
    return icon_get_frame_data(icon, 0);
}
