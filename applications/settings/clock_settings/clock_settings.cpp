// Clock & Alarm application: one scene showing the clock module on a full-screen dispatcher.
#include "clock_settings.h"

#include "applications/services/gui/gui.h"
#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view_dispatcher.h"
#include "clock_settings_module.h"
#include "zarn/core/record.h"

namespace {

struct ClockSettings {
    Gui* gui;
    ViewDispatcher* view_dispatcher;
    SceneManager* scene_manager;
    ClockSettingsModule* pwm_view;
};

enum ClockSettingsScene : uint32_t {
    ClockSettingsSceneStart = 0,
    ClockSettingsSceneCount,
};

constexpr uint32_t kClockViewId = 0;

void scene_start_on_enter(void* context) {
    auto* app = static_cast<ClockSettings*>(context);
    view_dispatcher_switch_to_view(app->view_dispatcher, kClockViewId);
}

bool scene_start_on_event(void* context, SceneManagerEvent event) {
    return false;
}

void scene_start_on_exit(void* context) {
}

constexpr AppSceneOnEnterCallback kOnEnter[] = {scene_start_on_enter};
constexpr AppSceneOnEventCallback kOnEvent[] = {scene_start_on_event};
constexpr AppSceneOnExitCallback kOnExit[] = {scene_start_on_exit};
constexpr SceneManagerHandlers kSceneHandlers = {kOnEnter, kOnEvent, kOnExit, ClockSettingsSceneCount};

bool custom_event_callback(void* context, uint32_t event) {
    auto* app = static_cast<ClockSettings*>(context);
    return scene_manager_handle_custom_event(app->scene_manager, event);
}

bool back_event_callback(void* context) {
    auto* app = static_cast<ClockSettings*>(context);
    return scene_manager_handle_back_event(app->scene_manager);
}

} // namespace

int32_t clock_settings(void* p) {
    ClockSettings app{};
    app.gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    app.view_dispatcher = view_dispatcher_alloc();
    app.scene_manager = scene_manager_alloc(&kSceneHandlers, &app);
    view_dispatcher_set_event_callback_context(app.view_dispatcher, &app);
    view_dispatcher_set_custom_event_callback(app.view_dispatcher, custom_event_callback);
    view_dispatcher_set_navigation_event_callback(app.view_dispatcher, back_event_callback);
    app.pwm_view = clock_settings_module_alloc(view_dispatcher_get_event_loop(app.view_dispatcher));
    view_dispatcher_add_view(app.view_dispatcher, kClockViewId, clock_settings_module_get_view(app.pwm_view));
    view_dispatcher_attach_to_gui(app.view_dispatcher, app.gui, ViewDispatcherTypeFullscreen);

    scene_manager_next_scene(app.scene_manager, ClockSettingsSceneStart);
    view_dispatcher_run(app.view_dispatcher);

    view_dispatcher_remove_view(app.view_dispatcher, kClockViewId);
    clock_settings_module_free(app.pwm_view);
    scene_manager_free(app.scene_manager);
    view_dispatcher_free(app.view_dispatcher);
    zarn_record_close(RECORD_GUI);
    return 0;
}
