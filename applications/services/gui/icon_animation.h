// Icon animations: an icon's frames advanced by a periodic timer at the icon's frame rate.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "icon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IconAnimation IconAnimation;

// Called in the timer thread after each frame step; usually asks a view port for a redraw.
typedef void (*IconAnimationCallback)(IconAnimation* instance, void* context);

IconAnimation* icon_animation_alloc(const Icon* icon);

// Stops the animation first.
void icon_animation_free(IconAnimation* instance);

void icon_animation_set_update_callback(IconAnimation* instance, IconAnimationCallback callback, void* context);

uint8_t icon_animation_get_width(const IconAnimation* instance);
uint8_t icon_animation_get_height(const IconAnimation* instance);

// Steps one frame every 1000 / frame_rate ms; does nothing while already running.
void icon_animation_start(IconAnimation* instance);

// Stops and goes back to frame 0; does nothing while stopped.
void icon_animation_stop(IconAnimation* instance);

// True on the last frame (frame_count - frame <= 1).
bool icon_animation_is_last_frame(const IconAnimation* instance);

#ifdef __cplusplus
}
#endif
