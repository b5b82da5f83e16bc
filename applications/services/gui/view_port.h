// View ports: the unit the GUI composes, a draw and an input callback with an enabled flag, a size
// hint and an orientation.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/canvas.h"
#include "applications/services/input/input.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ViewPortOrientationHorizontal = 0,
    ViewPortOrientationHorizontalFlip = 1,
    ViewPortOrientationVertical = 2,
    ViewPortOrientationVerticalFlip = 3,
    ViewPortOrientationMAX = 4,
} ViewPortOrientation;

typedef struct ViewPort ViewPort;

typedef void (*ViewPortDrawCallback)(Canvas* canvas, void* context);

typedef void (*ViewPortInputCallback)(InputEvent* event, void* context);

// Enabled, horizontal, no callbacks.
ViewPort* view_port_alloc(void);

// The view port must have been removed from its GUI.
void view_port_free(ViewPort* view_port);

// Width of the view port's status-bar slot; 0 means the default of 8 pixels.
void view_port_set_width(ViewPort* view_port, uint8_t width);
uint8_t view_port_get_width(ViewPort* view_port);

void view_port_set_height(ViewPort* view_port, uint8_t height);
uint8_t view_port_get_height(ViewPort* view_port);

// Asks for a redraw when the value changes while attached.
void view_port_enabled_set(ViewPort* view_port, bool enabled);
bool view_port_is_enabled(ViewPort* view_port);

void view_port_draw_callback_set(ViewPort* view_port, ViewPortDrawCallback callback, void* context);
void view_port_input_callback_set(ViewPort* view_port, ViewPortInputCallback callback, void* context);

// Asks the GUI for a redraw if the view port is attached and enabled; never blocks for long.
void view_port_update(ViewPort* view_port);

void view_port_set_orientation(ViewPort* view_port, ViewPortOrientation orientation);
ViewPortOrientation view_port_get_orientation(ViewPort* view_port);

#ifdef __cplusplus
}
#endif
