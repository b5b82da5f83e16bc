// The screen shown while USB keeps a powered-off device running: a picture with white text on it.
#include "power_unplug_usb.h"

#include "applications/services/gui/elements.h"
#include "assets/assets_icons.h"

// Owns one GUI view and ties a fixed draw callback to it: the view from the getter still belongs
// to the wrapper and goes when the wrapper is freed.
struct PowerUnplugUsb {
    View* view;
};

namespace {

void power_unplug_usb_draw_callback(Canvas* canvas, void* data) {
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_icon(canvas, 0, 0, &I_Unplug_bg_128x64);
    // The colour stays set for later drawing, so it changes after the picture and before the text.
    canvas_set_color(canvas, ColorWhite);
    canvas_set_font(canvas, FontPrimary);
    elements_multiline_text_aligned(
        canvas, 64, 32, AlignCenter, AlignCenter, "It's now safe to unplug\nthe USB cable");
}

} // namespace

PowerUnplugUsb* power_unplug_usb_alloc(void) {
    auto* power_unplug_usb = new PowerUnplugUsb{view_alloc()};
    view_set_draw_callback(power_unplug_usb->view, power_unplug_usb_draw_callback);
    return power_unplug_usb;
}

void power_unplug_usb_free(PowerUnplugUsb* power_unplug_usb) {
    // The view goes first, since its pointer is read from the wrapper deleted next.
    view_free(power_unplug_usb->view);
    delete power_unplug_usb;
}

View* power_unplug_usb_get_view(PowerUnplugUsb* power_unplug_usb) {
    return power_unplug_usb->view;
}
