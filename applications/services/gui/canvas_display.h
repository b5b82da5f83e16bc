// Display glue: the graphics kit's transport on the display SPI handle, D/C and reset pins.
#pragma once

#include "lib/platform/gfx/gfx.h"

#ifdef __cplusplus
extern "C" {
#endif

// The transport over the hardware layer.
const GfxDisplayTransport* canvas_display_transport(void);

// Controller settings for this board's panel variant.
GfxDisplayConfig canvas_display_config(void);

// Applies the user's signed contrast offset on top of the panel's base contrast.
void u8x8_d_st756x_set_contrast(GfxDisplay* display, int8_t offset);

#ifdef __cplusplus
}
#endif
