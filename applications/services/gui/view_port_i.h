// View port internals for the GUI service: the object, attaching, drawing and input delivery.
#pragma once

#include "applications/services/gui/gui.h"
#include "applications/services/gui/view_port.h"
#include "zarn/core/mutex.h"

struct ViewPort {
    Gui* gui;
    ZarnMutex* mutex;
    bool is_enabled;
    ViewPortOrientation orientation;
    uint8_t width;
    uint8_t height;
    ViewPortDrawCallback draw_callback;
    void* draw_callback_context;
    ViewPortInputCallback input_callback;
    void* input_callback_context;
    // The key each hardware key's press in progress was delivered as (bit k of pressed_keys set
    // while key k is held), so its later events keep that key when the orientation or the hand
    // setting changes before its release.
    uint8_t pressed_keys;
    InputKey pressed_as[InputKeyMAX];
};

void view_port_gui_set(ViewPort* view_port, Gui* gui);

// Calls the draw callback with the canvas turned to the view port's orientation.
void view_port_draw(ViewPort* view_port, Canvas* canvas);

// Remaps a hardware key event to the view port's orientation, in place, and hands it on.
void view_port_input(ViewPort* view_port, InputEvent* event);
