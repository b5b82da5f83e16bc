// GUI service internals: the record object, its lock and the calls the GUI modules share.
#pragma once

#include <array>
#include <vector>

#include "applications/services/gui/canvas_i.h"
#include "applications/services/gui/gui.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/mutex.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/thread.h"

#define GUI_DISPLAY_WIDTH 128
#define GUI_DISPLAY_HEIGHT 64
#define GUI_STATUS_BAR_HEIGHT 13
#define GUI_WINDOW_X 0
#define GUI_WINDOW_Y GUI_STATUS_BAR_HEIGHT
#define GUI_WINDOW_WIDTH GUI_DISPLAY_WIDTH
#define GUI_WINDOW_HEIGHT (GUI_DISPLAY_HEIGHT - GUI_STATUS_BAR_HEIGHT)

#define GUI_THREAD_FLAG_DRAW 0x00000001
#define GUI_THREAD_FLAG_INPUT 0x00000002
#define GUI_THREAD_FLAG_ALL (GUI_THREAD_FLAG_DRAW | GUI_THREAD_FLAG_INPUT)

// The last element is the top of the layer.
using ViewPortArray = std::vector<ViewPort*>;

struct Gui {
    ZarnThreadId thread_id;
    // Guards the layers, the flags, the key routing state and the draw pass.
    ZarnMutex* mutex;
    bool lockdown;
    bool direct_draw;
    std::array<ViewPortArray, GuiLayerMAX> layers;
    Canvas* canvas;
    ZarnMessageQueue* input_queue;
    ZarnPubSub* input_events;
    ZarnPubSubSubscription* input_events_subscription;
    // Bit k is set while key k is held.
    uint8_t ongoing_input;
    ViewPort* ongoing_input_view_port;
};

// Asks the GUI thread for a redraw unless the canvas is drawn directly; never blocks.
void gui_update(Gui* gui);

// Subscriber to "input_events": queues the event for the GUI thread (in the publisher's thread),
// waiting for room; a publisher on the GUI thread itself would wait on a full queue for ever.
void gui_input_events_callback(const void* value, void* context);

// The GUI lock, for the view containers that change what a draw pass reads.
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

// The topmost enabled view port of a layer, or null.
ViewPort* gui_view_port_find_enabled(const ViewPortArray& layer);

// The draw pass; called with the GUI lock held.
void gui_redraw(Gui* gui);

// Routes one key event to its view port; on the GUI thread.
void gui_input(Gui* gui, InputEvent* event);
