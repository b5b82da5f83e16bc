// Icons: compiled images with one or more frames, stored raw or compressed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    IconRotation0,
    IconRotation90,
    IconRotation180,
    IconRotation270,
} IconRotation;

typedef struct Icon Icon;

uint16_t icon_get_width(const Icon* icon);
uint16_t icon_get_height(const Icon* icon);
uint8_t icon_get_frame_count(const Icon* icon);
// Frames per second of an animation (0 for a still picture).
uint8_t icon_get_frame_rate(const Icon* icon);

// Stored data of one frame: first byte 0, then the bitmap; otherwise a compressed block.
const uint8_t* icon_get_frame_data(const Icon* icon, uint32_t frame);

// Frame 0.
const uint8_t* icon_get_data(const Icon* icon);

#ifdef __cplusplus
}
#endif
