// PIN screens: the PIN menu, checking the current PIN, setting up a new one with its confirmation
// and warning, and removing it.
#include "applications/services/desktop/helpers/pin_notify.h"
#include "applications/services/notification/notification_messages.h"
#include "applications/settings/desktop_settings/desktop_settings_app_i.h"
#include "desktop_settings_scene.h"

namespace {

// Leads the user through setting, changing and removing the PIN as a chain of scenes. Module
// callbacks only post custom events; the scenes' event handlers make the decisions and move to the
// next scene. Entered PINs travel between scenes in pincode_buffer and pincode_first, so the exit
// handlers differ in whether they clear them. Authentication and error scenes serve several
// purposes, and the scene before them stores the purpose as scene state before entering.
enum PinMenuItem : uint32_t {
    PinMenuItemSet = 0,
    PinMenuItemChange = 1,
    PinMenuItemRemove = 2,
};

// The error scene's state: which mistake it reports.
enum PinError : uint32_t {
    PinErrorWrongPin = 0,
    PinErrorMismatch = 1,
};

void send(DesktopSettingsApp* app, uint32_t event) {
    view_dispatcher_send_custom_event(app->view_dispatcher, event);
}

// The item index itself becomes the event number. Items use 0 to 2 and the application's own PIN
// and dialog events start at 100, so the two ranges don't meet.
void pin_menu_callback(void* context, uint32_t index) {
    send(static_cast<DesktopSettingsApp*>(context), index);
}

void dialog_callback(DialogExResult result, void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(result == DialogExResultLeft) send(app, DesktopSettingsAppEventDialogLeft);
    if(result == DialogExResultCenter) send(app, DesktopSettingsAppEventDialogCenter);
    if(result == DialogExResultRight) send(app, DesktopSettingsAppEventDialogRight);
}

void popup_callback(void* context) {
    send(static_cast<DesktopSettingsApp*>(context), DesktopSettingsAppEventPopupDone);
}

// The type is checked along with the number, because the number identifies an event only among
// custom ones.
bool is_custom(SceneManagerEvent event, uint32_t custom) {
    return event.type == SceneManagerEventTypeCustom && event.event == custom;
}

// Goes back through the scene stack instead of entering a new menu, so the PIN screens in between
// don't pile up behind it. The menu is built again on entry and so reflects whether a PIN is now
// set.
void back_to_pin_menu(DesktopSettingsApp* app) {
    scene_manager_search_and_switch_to_previous_scene(app->scene_manager, DesktopSettingsAppScenePinMenu);
}

// The PIN view shows a PIN read-only, with a button and a heading.
void show_pin_read_only(DesktopSettingsApp* app, const DesktopPinCode* pin, bool hidden, const char* heading,
    const char* button) {
    DesktopViewPinInput* view = app->pin_input_view;
    desktop_settings_app_pin_view_prepare(app, nullptr);
    desktop_view_pin_input_set_pin(view, pin);
    desktop_view_pin_input_hide_pin(view, hidden);
    desktop_view_pin_input_lock_input(view);
    desktop_view_pin_input_set_label_primary(view, DESKTOP_VIEW_PIN_INPUT_CENTERED, 10, heading);
    desktop_view_pin_input_set_label_button(view, button);
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewPinInput);
}

// The flag is cleared along with the PINs, otherwise the next entry would be compared with an
// empty first PIN.
void forget_entries(DesktopSettingsApp* app) {
    app->pincode_buffer = DesktopPinCode{};
    app->pincode_first = DesktopPinCode{};
    app->pincode_first_filled = false;
}

} // namespace

void desktop_settings_scene_pin_menu_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    Submenu* submenu = app->submenu;
    submenu_reset(submenu);
    submenu_set_header(submenu, "PIN Code Settings");
    // The choice is made at each entry, so the menu offers either Set or the pair Change and
    // Remove, not all three.
    if(desktop_pin_code_is_set()) {
        submenu_add_item(submenu, "Change PIN", PinMenuItemChange, pin_menu_callback, app);
        submenu_add_item(submenu, "Remove PIN", PinMenuItemRemove, pin_menu_callback, app);
    } else {
        submenu_add_item(submenu, "Set PIN", PinMenuItemSet, pin_menu_callback, app);
    }
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewSubmenu);
}

bool desktop_settings_scene_pin_menu_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    switch(event.event) {
    case PinMenuItemSet:
        scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinSetupHowto);
        return true;
    case PinMenuItemChange:
    case PinMenuItemRemove:
        // The purpose is stored before the scene is entered. It stays in the scene's state through
        // a wrong PIN and a retry, so the user still ends up at the step chosen here.
        scene_manager_set_scene_state(app->scene_manager, DesktopSettingsAppScenePinAuth,
            event.event == PinMenuItemChange ? DesktopSettingsPinAuthForChange : DesktopSettingsPinAuthForRemove);
        scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinAuth);
        return true;
    default:
        return false;
    }
}

void desktop_settings_scene_pin_menu_on_exit(void* context) {
    submenu_reset(static_cast<DesktopSettingsApp*>(context)->submenu);
}

void desktop_settings_scene_pin_auth_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    desktop_settings_app_pin_view_prepare(app, "Enter your current PIN:");
    // Comes after the prepare call, which turns hiding off.
    desktop_view_pin_input_hide_pin(app->pin_input_view, true);
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewPinInput);
}

// A wrong PIN leads to the error scene, from which Retry returns here. A correct one leads to the
// setup instructions or straight to removal, depending on the state the menu stored.
bool desktop_settings_scene_pin_auth_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(is_custom(event, DesktopSettingsAppEventPinBack)) {
        back_to_pin_menu(app);
        return true;
    }
    if(!is_custom(event, DesktopSettingsAppEventPinDone)) return false;
    if(!desktop_pin_code_check(&app->pincode_buffer)) {
        desktop_pin_lock_error_notify();
        scene_manager_set_scene_state(app->scene_manager, DesktopSettingsAppScenePinError, PinErrorWrongPin);
        scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinError);
    } else if(scene_manager_get_scene_state(app->scene_manager, DesktopSettingsAppScenePinAuth) ==
              DesktopSettingsPinAuthForChange) {
        scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinSetupHowto);
    } else {
        scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinDisable);
    }
    return true;
}

// The entry stays for the error screen, which shows it.
void desktop_settings_scene_pin_auth_on_exit(void* context) {
    (void)context;
}

void desktop_settings_scene_pin_error_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    const bool mismatch =
        scene_manager_get_scene_state(app->scene_manager, DesktopSettingsAppScenePinError) == PinErrorMismatch;
    show_pin_read_only(app, &app->pincode_buffer, !mismatch, mismatch ? "PIN mismatch!" : "Wrong PIN!", "Retry");
}

bool desktop_settings_scene_pin_error_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    // Back is reported as handled, which keeps the scene manager from acting on it; the screen is
    // left through its button.
    if(!is_custom(event, DesktopSettingsAppEventPinDone)) return event.type == SceneManagerEventTypeBack;
    // Returns to the scene that failed, whose enter handler prepares an empty view. After a
    // mismatch that means the setup scene, which starts over with the first entry.
    scene_manager_previous_scene(app->scene_manager);
    return true;
}

void desktop_settings_scene_pin_error_on_exit(void* context) {
    // Cleared only on leaving, since the view is filled from this buffer on entry.
    static_cast<DesktopSettingsApp*>(context)->pincode_buffer = DesktopPinCode{};
}

void desktop_settings_scene_pin_setup_howto_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    DialogEx* dialog = app->dialog_ex;
    dialog_ex_reset(dialog);
    dialog_ex_set_context(dialog, app);
    dialog_ex_set_result_callback(dialog, dialog_callback);
    dialog_ex_set_header(dialog, "Setting Up PIN", 64, 2, AlignCenter, AlignTop);
    dialog_ex_set_text(dialog, "Prepare to use\narrows as\nPIN symbols", 64, 32, AlignCenter, AlignCenter);
    dialog_ex_set_center_button_text(dialog, "Next");
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewDialogEx);
}

bool desktop_settings_scene_pin_setup_howto_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    // Only the centre button is handled. Back returns false here and is left to the scene manager.
    if(!is_custom(event, DesktopSettingsAppEventDialogCenter)) return false;
    scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinSetup);
    return true;
}

void desktop_settings_scene_pin_setup_howto_on_exit(void* context) {
    dialog_ex_reset(static_cast<DesktopSettingsApp*>(context)->dialog_ex);
}

void desktop_settings_scene_pin_setup_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    // Also drops the current PIN that authentication left in the buffer when the user came here to
    // change it.
    forget_entries(app);
    desktop_settings_app_pin_view_prepare(app, "Enter from 4 to 10 arrows:");
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewPinInput);
}

bool desktop_settings_scene_pin_setup_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(is_custom(event, DesktopSettingsAppEventPinBack)) {
        back_to_pin_menu(app);
        return true;
    }
    if(!is_custom(event, DesktopSettingsAppEventPinDone)) return false;
    // Both entries happen in this one scene. The first done event stores the PIN and sets the
    // flag; the second finds the flag set and compares. Entering up, up, left, right twice goes on
    // to the warning, while ending the second with left leads to the mismatch error.
    if(!app->pincode_first_filled) {
        app->pincode_first = app->pincode_buffer;
        app->pincode_first_filled = true;
        // Empties the view for the second entry without leaving the scene, so the enter handler
        // doesn't run and the first PIN is kept.
        desktop_settings_app_pin_view_prepare(app, "Confirm your PIN:");
    } else if(desktop_pin_code_is_equal(&app->pincode_first, &app->pincode_buffer)) {
        scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinSetupWarning);
    } else {
        scene_manager_set_scene_state(app->scene_manager, DesktopSettingsAppScenePinError, PinErrorMismatch);
        scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinError);
    }
    return true;
}

// Keeps both entries: the warning scene stores pincode_first, and the error scene shows
// pincode_buffer.
void desktop_settings_scene_pin_setup_on_exit(void* context) {
    (void)context;
}

void desktop_settings_scene_pin_setup_warning_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    DialogEx* dialog = app->dialog_ex;
    dialog_ex_reset(dialog);
    dialog_ex_set_context(dialog, app);
    dialog_ex_set_result_callback(dialog, dialog_callback);
    dialog_ex_set_text(dialog, "Forgotten PIN can only be\nreset with entire device.\nRead docs How to reset PIN.", 64,
        26, AlignCenter, AlignCenter);
    dialog_ex_set_left_button_text(dialog, "Cancel");
    dialog_ex_set_right_button_text(dialog, "OK");
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewDialogEx);
}

// The new PIN takes effect only here, on OK. Cancel forgets the entries and leaves the stored PIN
// as it was, so a change can be given up until this point.
bool desktop_settings_scene_pin_setup_warning_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(is_custom(event, DesktopSettingsAppEventDialogLeft)) {
        forget_entries(app);
        back_to_pin_menu(app);
        return true;
    }
    if(!is_custom(event, DesktopSettingsAppEventDialogRight)) return false;
    // pincode_first equals the confirmed entry by now, and it must survive this scene because the
    // next one displays it.
    desktop_pin_code_set(&app->pincode_first);
    notification_message(app->notification, &sequence_single_vibro);
    notification_message(app->notification, &sequence_blink_green_10);
    scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinSetupDone);
    return true;
}

void desktop_settings_scene_pin_setup_warning_on_exit(void* context) {
    dialog_ex_reset(static_cast<DesktopSettingsApp*>(context)->dialog_ex);
}

void desktop_settings_scene_pin_setup_done_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    show_pin_read_only(app, &app->pincode_first, false, "PIN Activated!", "Done");
    desktop_view_pin_input_set_pin_position(app->pin_input_view, 64, 27);
    desktop_view_pin_input_set_label_secondary(app->pin_input_view, DESKTOP_VIEW_PIN_INPUT_CENTERED, 46,
        "Remember or write it down");
}

bool desktop_settings_scene_pin_setup_done_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    // Back is swallowed, so the user can't step back into the warning after the PIN has been
    // stored.
    if(!is_custom(event, DesktopSettingsAppEventPinDone)) return event.type == SceneManagerEventTypeBack;
    back_to_pin_menu(app);
    return true;
}

// Last user of the entries, so the PIN is removed from the application object and from the view
// that displayed it.
void desktop_settings_scene_pin_setup_done_on_exit(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    forget_entries(app);
    desktop_view_pin_input_reset_pin(app->pin_input_view);
}

void desktop_settings_scene_pin_disable_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    // Drops the PIN just used for authentication. The stored PIN is then removed on entry, without
    // a further question, so the popup reports something already done.
    forget_entries(app);
    desktop_pin_code_reset();
    Popup* popup = app->popup;
    popup_reset(popup);
    popup_set_context(popup, app);
    popup_set_callback(popup, popup_callback);
    popup_set_header(popup, "Removed", 64, 32, AlignCenter, AlignCenter);
    // After 1500 milliseconds the popup calls popup_callback, whose event takes the user back to
    // the menu.
    popup_set_timeout(popup, 1500);
    popup_enable_timeout(popup);
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewPopup);
}

bool desktop_settings_scene_pin_disable_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(!is_custom(event, DesktopSettingsAppEventPopupDone)) return false;
    back_to_pin_menu(app);
    return true;
}

void desktop_settings_scene_pin_disable_on_exit(void* context) {
    // Clears the callback and the timeout settings along with the text, so the shared popup is
    // handed over empty.
    popup_reset(static_cast<DesktopSettingsApp*>(context)->popup);
}
