// Slideshow scene: shown once; the file is removed whenever the scene ends.
#include "applications/services/desktop/desktop_i.h"
#include "applications/services/desktop/helpers/slideshow.h"
#include "applications/services/power/power.h"
#include "desktop_scene.h"
#include "zarn/core/record.h"

// Shows the slideshow view and waits for the events it reports through the shared desktop
// callback. Completion returns to the previous scene, while a power-off request goes to the power
// service without changing scene. Removal of the file is tied to scene exit, not to completion.
void desktop_scene_slideshow_on_enter(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    desktop_view_slideshow_set_callback(desktop->slideshow_view, desktop_view_event_callback, desktop);
    view_dispatcher_switch_to_view(desktop->view_dispatcher, DesktopViewIdSlideshow);
}

bool desktop_scene_slideshow_on_event(void* context, SceneManagerEvent event) {
    auto* desktop = static_cast<Desktop*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DesktopSlideshowCompleted) {
        scene_manager_previous_scene(desktop->scene_manager);
        return true;
    }
    // The power record is held only for this one call, and each open is paired with a close.
    if(event.event == DesktopSlideshowPoweroff) {
        auto* power = static_cast<Power*>(zarn_record_open(RECORD_POWER));
        power_off(power);
        zarn_record_close(RECORD_POWER);
        return true;
    }
    return false;
}

// The result of the removal is dropped on purpose, so a file that is already gone does not disturb
// the exit.
void desktop_scene_slideshow_on_exit(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    (void)storage_common_remove(desktop->storage, SLIDESHOW_FILE_PATH);
}
