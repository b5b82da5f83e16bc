// View dispatcher: views keyed by id, one of them current and shown through one view port, with
// keys, custom events and a tick delivered on the application's thread through an event loop.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/view.h"
#include "zarn/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ViewDispatcherTypeDesktop = 0,
    ViewDispatcherTypeWindow = 1,
    ViewDispatcherTypeFullscreen = 2,
} ViewDispatcherType;

typedef struct ViewDispatcher ViewDispatcher;

// Gets the custom events the current view did not consume; the result is ignored.
typedef bool (*ViewDispatcherCustomEventCallback)(void* context, uint32_t event);
// Back that neither the view nor its previous callback handled; false stops the dispatcher.
typedef bool (*ViewDispatcherNavigationEventCallback)(void* context);
typedef void (*ViewDispatcherTickEventCallback)(void* context);

// With an event loop of its own, for the calling thread.
ViewDispatcher* view_dispatcher_alloc(void);
// On the caller's event loop.
ViewDispatcher* view_dispatcher_alloc_ex(ZarnEventLoop* event_loop);
// Every view must have been removed.
void view_dispatcher_free(ViewDispatcher* view_dispatcher);

// Kept for callers written for optional queues: the queues always exist.
void view_dispatcher_enable_queue(ViewDispatcher* view_dispatcher);

void view_dispatcher_set_navigation_event_callback(
    ViewDispatcher* view_dispatcher, ViewDispatcherNavigationEventCallback callback);
void view_dispatcher_set_custom_event_callback(
    ViewDispatcher* view_dispatcher, ViewDispatcherCustomEventCallback callback);
// Only for a dispatcher with its own loop; `period` in ms, 0 for no tick.
void view_dispatcher_set_tick_event_callback(
    ViewDispatcher* view_dispatcher, ViewDispatcherTickEventCallback callback, uint32_t period);
void view_dispatcher_set_event_callback_context(ViewDispatcher* view_dispatcher, void* context);

ZarnEventLoop* view_dispatcher_get_event_loop(ViewDispatcher* view_dispatcher);

// Runs the loop until stopped, then returns once every key is released.
void view_dispatcher_run(ViewDispatcher* view_dispatcher);
// From any callback.
void view_dispatcher_stop(ViewDispatcher* view_dispatcher);

// Queues the event for the loop, waiting for room. With the queue full this blocks: called from the
// loop's own thread it never returns, from a timer callback it holds up every timer.
void view_dispatcher_send_custom_event(ViewDispatcher* view_dispatcher, uint32_t event);

void view_dispatcher_add_view(ViewDispatcher* view_dispatcher, uint32_t view_id, View* view);
void view_dispatcher_remove_view(ViewDispatcher* view_dispatcher, uint32_t view_id);
// VIEW_ID_NONE hides the view port and stops the dispatcher; VIEW_ID_IGNORE does nothing.
void view_dispatcher_switch_to_view(ViewDispatcher* view_dispatcher, uint32_t view_id);

void view_dispatcher_attach_to_gui(ViewDispatcher* view_dispatcher, Gui* gui, ViewDispatcherType type);
void view_dispatcher_send_to_front(ViewDispatcher* view_dispatcher);
void view_dispatcher_send_to_back(ViewDispatcher* view_dispatcher);

#ifdef __cplusplus
}
#endif
