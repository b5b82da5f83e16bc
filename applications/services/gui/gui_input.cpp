// GUI key routing: every key interaction goes to the view port that received its Press, so each
// view port sees Press and Release in pairs.
#include "gui_i.h"

#include <cstdint>

#include "applications/services/gui/view_port_i.h"
#include "zarn/core/log.h"

// Filters key events by the set of held keys and hands them to view ports under the GUI lock. The
// first key pressed while no other is held binds the interaction to the current target, and
// further keys join it. If the target changes meanwhile, the bound view port still gets the
// Release events and the rest is dropped.
#define TAG "GuiSrv"

namespace {

void* sequence_of(const InputEvent* event) {
    return reinterpret_cast<void*>(uintptr_t(event->sequence));
}

ViewPort* input_target(Gui* gui) {
    if(gui->lockdown) return gui_view_port_find_enabled(gui->layers[GuiLayerDesktop]);
    for(GuiLayer layer : {GuiLayerFullscreen, GuiLayerWindow, GuiLayerDesktop}) {
        ViewPort* view_port = gui_view_port_find_enabled(gui->layers[layer]);
        if(view_port) return view_port;
    }
    return nullptr;
}

} // namespace

void gui_input(Gui* gui, InputEvent* event) {
    // Key 3 gives 0x08; keys must stay below 8 to have a bit in the mask.
    const uint8_t key_bit = uint8_t(1u << event->key);
    if(event->type == InputTypeRelease) {
        gui->ongoing_input &= uint8_t(~key_bit);
    } else if(event->type == InputTypePress) {
        gui->ongoing_input |= key_bit;
    } else if(!(gui->ongoing_input & key_bit)) {
        ZARN_LOG_D(TAG, "non-complementary input, discarding key: %s type: %s, sequence: %p",
            input_get_key_name(event->key), input_get_type_name(event->type), sequence_of(event));
        return;
    }

    gui_lock(gui);
    if(gui->direct_draw && !gui->ongoing_input_view_port) {
        gui_unlock(gui);
        return;
    }
    ViewPort* target = input_target(gui);
    // Ignores the key's own bit: with key 0 held, pressing key 2 gives 0x05, and 0x01 remains
    // after masking, so the binding stays. The binding is not cleared on Release.
    if(!(gui->ongoing_input & ~key_bit) && event->type == InputTypePress) {
        gui->ongoing_input_view_port = target;
    }
    if(target && target == gui->ongoing_input_view_port) {
        view_port_input(target, event);
    } else if(gui->ongoing_input_view_port && event->type == InputTypeRelease) {
        ZARN_LOG_D(TAG,
            "ViewPort changed while key press %p -> %p. Sending key: %s, type: %s, sequence: %p to previous view port",
            static_cast<void*>(gui->ongoing_input_view_port), static_cast<void*>(target),
            input_get_key_name(event->key), input_get_type_name(event->type), sequence_of(event));
        view_port_input(gui->ongoing_input_view_port, event);
    } else {
        ZARN_LOG_D(TAG, "ViewPort changed while key press %p -> %p. Discarding key: %s, type: %s, sequence: %p",
            static_cast<void*>(gui->ongoing_input_view_port), static_cast<void*>(target),
            input_get_key_name(event->key), input_get_type_name(event->type), sequence_of(event));
    }
    gui_unlock(gui);
}
