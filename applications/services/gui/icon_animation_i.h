// Icon animation internals used by the canvas.
#pragma once

#include "icon_animation.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stored data of the current frame.
const uint8_t* icon_animation_get_data(const IconAnimation* instance);

#ifdef __cplusplus
}
#endif
