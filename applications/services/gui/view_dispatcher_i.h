// View dispatcher internals.
#pragma once

#include <unordered_map>

#include "applications/services/gui/view_dispatcher.h"
#include "applications/services/gui/view_i.h"
#include "applications/services/gui/view_port.h"
#include "zarn/core/message_queue.h"

struct ViewDispatcher {
    bool is_event_loop_owned;
    ZarnEventLoop* event_loop;
    ZarnMessageQueue* input_queue;
    ZarnMessageQueue* event_queue;
    Gui* gui;
    ViewPort* view_port;
    // The dispatcher does not own the views.
    std::unordered_map<uint32_t, View*> views;
    View* current_view;
    // The view that got the Press of the current key interaction.
    View* ongoing_input_view;
    // Bit k is set while key k is held.
    uint8_t ongoing_input;
    ViewDispatcherCustomEventCallback custom_event_callback;
    ViewDispatcherNavigationEventCallback navigation_event_callback;
    ViewDispatcherTickEventCallback tick_event_callback;
    uint32_t tick_period;
    void* event_context;
};
