// Debug scene: the information screen; leaving it asks the pet service to write its state.
#include "applications/services/desktop/desktop_i.h"
#include "applications/services/tamby/tamby.h"
#include "desktop_scene.h"
#include "zarn/core/record.h"

// Shows the debug view and waits for its exit event, which the view posts through the desktop's
// shared callback and the dispatcher. The event handler then returns to the main scene and has the
// pet service flush.
void desktop_scene_debug_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    desktop_debug_set_callback(desktop->debug_view, desktop_view_event_callback, desktop);
    view_dispatcher_switch_to_view(desktop->view_dispatcher, DesktopViewIdDebug);
}

bool desktop_scene_debug_on_event(void* context, SceneManagerEvent event) {
    auto* desktop = static_cast<Desktop*>(context);
    // Anything but the view's own exit event, Back included, is reported as unhandled.
    if(event.type != SceneManagerEventTypeCustom || event.event != DesktopDebugEventExit) return false;
    scene_manager_search_and_switch_to_previous_scene(desktop->scene_manager, DesktopSceneMain);
    // The record is held just for the flush.
    auto* tamby = static_cast<Tamby*>(zarn_record_open(RECORD_TAMBY));
    tamby_flush(tamby);
    zarn_record_close(RECORD_TAMBY);
    return true;
}

void desktop_scene_debug_on_exit(void* context) {
    (void)context;
}
