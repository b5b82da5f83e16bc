// Desktop settings application: takes a copy of the desktop's settings at start and hands it back
// at the end; quick access choices are handed back as they are made.
#include "desktop_settings_app.h"

#include "desktop_settings_app_i.h"
#include "scenes/desktop_settings_scene.h"
#include "zarn/core/record.h"

namespace {

// Builds the application object, runs its event loop and takes everything down again. Callbacks
// from the PIN view and the dispatcher receive the object as context; PIN results are turned into
// custom events, which the scene manager passes to the current scene. Scenes work on the settings
// copy in the object, and desktop_settings_app_commit hands that copy to the desktop. Startup must
// finish before the first scene is entered, since scenes use the modules and views at once.
bool custom_event_callback(void* context, uint32_t event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    return scene_manager_handle_custom_event(app->scene_manager, event);
}

bool back_event_callback(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    return scene_manager_handle_back_event(app->scene_manager);
}

// The event carries only a number, so the PIN is copied into pincode_buffer first; the scene that
// handles the event reads it from there.
void pin_done_callback(const DesktopPinCode* pin_code, void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    app->pincode_buffer = *pin_code;
    view_dispatcher_send_custom_event(app->view_dispatcher, DesktopSettingsAppEventPinDone);
}

void pin_back_callback(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    view_dispatcher_send_custom_event(app->view_dispatcher, DesktopSettingsAppEventPinBack);
}

DesktopSettingsApp* desktop_settings_app_alloc() {
    // The empty braces zero the plain fields, so pincode_first_filled starts as false and both PIN
    // buffers start empty.
    auto* app = new DesktopSettingsApp{};
    app->desktop = static_cast<Desktop*>(zarn_record_open(RECORD_DESKTOP));
    desktop_api_get_settings(app->desktop, &app->settings);
    app->gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    app->dialogs = static_cast<DialogsApp*>(zarn_record_open(RECORD_DIALOGS));
    app->notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    app->label = zarn_string_alloc();

    app->view_dispatcher = view_dispatcher_alloc();
    view_dispatcher_enable_queue(app->view_dispatcher);
    view_dispatcher_set_event_callback_context(app->view_dispatcher, app);
    view_dispatcher_set_custom_event_callback(app->view_dispatcher, custom_event_callback);
    view_dispatcher_set_navigation_event_callback(app->view_dispatcher, back_event_callback);
    view_dispatcher_attach_to_gui(app->view_dispatcher, app->gui, ViewDispatcherTypeFullscreen);
    // The object becomes the context of the scene handlers, which cast it back to
    // DesktopSettingsApp.
    app->scene_manager = scene_manager_alloc(&desktop_settings_scene_handlers, app);

    app->variable_item_list = variable_item_list_alloc();
    app->submenu = submenu_alloc();
    app->pin_input_view = desktop_view_pin_input_alloc();
    desktop_view_pin_input_set_context(app->pin_input_view, app);
    desktop_view_pin_input_set_done_callback(app->pin_input_view, pin_done_callback);
    desktop_view_pin_input_set_back_callback(app->pin_input_view, pin_back_callback);
    // A timeout is reported just like Back, so scenes have one event for both ways of giving up an
    // entry.
    desktop_view_pin_input_set_timeout_callback(app->pin_input_view, pin_back_callback);
    app->dialog_ex = dialog_ex_alloc();
    app->popup = popup_alloc();

    ViewDispatcher* dispatcher = app->view_dispatcher;
    view_dispatcher_add_view(
        dispatcher, DesktopSettingsAppViewVarItemList, variable_item_list_get_view(app->variable_item_list));
    view_dispatcher_add_view(dispatcher, DesktopSettingsAppViewSubmenu, submenu_get_view(app->submenu));
    view_dispatcher_add_view(
        dispatcher, DesktopSettingsAppViewPinInput, desktop_view_pin_input_get_view(app->pin_input_view));
    view_dispatcher_add_view(dispatcher, DesktopSettingsAppViewDialogEx, dialog_ex_get_view(app->dialog_ex));
    view_dispatcher_add_view(dispatcher, DesktopSettingsAppViewPopup, popup_get_view(app->popup));
    return app;
}

void desktop_settings_app_free(DesktopSettingsApp* app) {
    // Relies on the view IDs running without gaps from 0 to 4. A view added after the popup needs
    // a new upper bound here. Views are removed while their modules still exist, because the
    // modules own them.
    for(uint32_t view = DesktopSettingsAppViewVarItemList; view <= DesktopSettingsAppViewPopup; view++) {
        view_dispatcher_remove_view(app->view_dispatcher, view);
    }
    variable_item_list_free(app->variable_item_list);
    submenu_free(app->submenu);
    desktop_view_pin_input_free(app->pin_input_view);
    dialog_ex_free(app->dialog_ex);
    popup_free(app->popup);
    // The scene manager and the dispatcher go after the modules, and the records are closed last,
    // in the reverse of their opening order.
    scene_manager_free(app->scene_manager);
    view_dispatcher_free(app->view_dispatcher);
    zarn_string_free(app->label);
    zarn_record_close(RECORD_NOTIFICATION);
    zarn_record_close(RECORD_DIALOGS);
    zarn_record_close(RECORD_GUI);
    zarn_record_close(RECORD_DESKTOP);
    delete app;
}

} // namespace

// Passes the whole settings copy, not single fields, so whatever the object holds at this moment
// replaces the desktop's values.
void desktop_settings_app_commit(DesktopSettingsApp* app) {
    desktop_api_set_settings(app->desktop, &app->settings);
}

void desktop_settings_app_pin_view_prepare(DesktopSettingsApp* app, const char* prompt) {
    DesktopViewPinInput* view = app->pin_input_view;
    desktop_view_pin_input_set_label_primary(view, 0, 0, nullptr);
    desktop_view_pin_input_set_label_secondary(view, DESKTOP_VIEW_PIN_INPUT_CENTERED, 8, prompt);
    desktop_view_pin_input_set_label_tertiary(view, 0, 0, nullptr);
    desktop_view_pin_input_set_label_button(view, "OK");
    desktop_view_pin_input_set_pin_position(view, 64, 32);
    desktop_view_pin_input_hide_pin(view, false);
    desktop_view_pin_input_unlock_input(view);
    desktop_view_pin_input_reset_pin(view);
}

int32_t desktop_settings_app(void* p) {
    (void)p;
    DesktopSettingsApp* app = desktop_settings_app_alloc();
    scene_manager_next_scene(app->scene_manager, DesktopSettingsAppSceneStart);
    // Returns only when the dispatcher stops. The commit then has to come before the free, which
    // closes the desktop record and deletes the settings.
    view_dispatcher_run(app->view_dispatcher);
    desktop_settings_app_commit(app);
    desktop_settings_app_free(app);
    return 0;
}
