// Desktop settings application internals shared by its scenes.
#pragma once

#include "applications/services/desktop/desktop.h"
#include "applications/services/desktop/helpers/pin_code.h"
#include "applications/services/desktop/views/desktop_view_pin_input.h"
#include "applications/services/dialogs/dialogs.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/dialog_ex.h"
#include "applications/services/gui/modules/popup.h"
#include "applications/services/gui/modules/submenu.h"
#include "applications/services/gui/modules/variable_item_list.h"
#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view_dispatcher.h"
#include "applications/services/notification/notification.h"
#include "zarn/core/zarn_string.h"

typedef enum {
    DesktopSettingsAppViewVarItemList = 0,
    DesktopSettingsAppViewSubmenu = 1,
    DesktopSettingsAppViewPinInput = 2,
    DesktopSettingsAppViewDialogEx = 3,
    DesktopSettingsAppViewPopup = 4,
} DesktopSettingsAppView;

// Custom events of the PIN screens and the popup.
typedef enum {
    DesktopSettingsAppEventPinDone = 100,
    DesktopSettingsAppEventPinBack = 101,
    DesktopSettingsAppEventDialogLeft = 102,
    DesktopSettingsAppEventDialogCenter = 103,
    DesktopSettingsAppEventDialogRight = 104,
    DesktopSettingsAppEventPopupDone = 105,
} DesktopSettingsAppEvent;

// What a PIN authentication leads to (the state of the authentication scene).
typedef enum {
    DesktopSettingsPinAuthForChange = 0,
    DesktopSettingsPinAuthForRemove = 1,
} DesktopSettingsPinAuthPurpose;

// Which keys the quick access screens set (the state of the direction scene).
typedef enum {
    DesktopSettingsQuickAppsNormal = 0,
    DesktopSettingsQuickAppsDummy = 1,
} DesktopSettingsQuickAppsMode;

typedef struct {
    Desktop* desktop;
    DesktopSettings settings;
    Gui* gui;
    DialogsApp* dialogs;
    NotificationApp* notification;
    ViewDispatcher* view_dispatcher;
    SceneManager* scene_manager;

    VariableItemList* variable_item_list;
    Submenu* submenu;
    DesktopViewPinInput* pin_input_view;
    DialogEx* dialog_ex;
    Popup* popup;

    // The PIN as last keyed in, and the first entry while a new PIN waits for its confirmation.
    DesktopPinCode pincode_buffer;
    DesktopPinCode pincode_first;
    bool pincode_first_filled;
    // The shortcut a quick access list is being shown for: a FavoriteApp or DummyApp index.
    uint32_t quick_app_index;
    ZarnString* label;
} DesktopSettingsApp;

// Hands the settings to the desktop, which saves and applies them.
void desktop_settings_app_commit(DesktopSettingsApp* app);

// The PIN view set up for an entry screen: labels cleared, callbacks to this application.
void desktop_settings_app_pin_view_prepare(DesktopSettingsApp* app, const char* prompt);
