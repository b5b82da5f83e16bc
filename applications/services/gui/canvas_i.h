// Canvas operations for the GUI service that owns the display's canvas.
#pragma once

#include "canvas.h"
#include "canvas_owner.h"
#include "lib/platform/gfx/gfx.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called after every commit with the frame buffer, its size and the orientation at commit time.
typedef void (*CanvasCommitCallback)(
    uint8_t* data, size_t size, CanvasOrientation orientation, void* context);

// Origin and size of the frame the next draw callback sees; nothing is clipped to it.
void canvas_frame_set(Canvas* canvas, int32_t offset_x, int32_t offset_y, size_t width, size_t height);

void canvas_set_orientation(Canvas* canvas, CanvasOrientation orientation);
CanvasOrientation canvas_get_orientation(const Canvas* canvas);

void canvas_add_framebuffer_callback(Canvas* canvas, CanvasCommitCallback callback, void* context);
void canvas_remove_framebuffer_callback(Canvas* canvas, CanvasCommitCallback callback, void* context);

// The display controller, for its contrast (u8x8_d_st756x_set_contrast).
GfxDisplay* canvas_get_display(Canvas* canvas);

// Draws `bitmap` pixel by pixel at (x, y), which already include the frame origin:
//   IconRotation0   (x + c, y + r)
//   IconRotation90  (x + w + 1 - r, y + c)
//   IconRotation180 (x + c, y + h - 1 - r)   rows bottom-up: a vertical mirror
//   IconRotation270 (x + r, y + c)           rows become columns: a transpose
// Nothing is drawn when the unrotated rectangle misses the display.
void canvas_draw_u8g2_bitmap(Gfx* u8g2, int32_t x, int32_t y, size_t width, size_t height,
    const uint8_t* bitmap, IconRotation rotation);

#ifdef __cplusplus
}
#endif
