// Power settings application internals: the application object, its views and scenes.
#pragma once

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/dialog_ex.h"
#include "applications/services/gui/modules/submenu.h"
#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view_dispatcher.h"
#include "applications/services/power/power.h"
#include "power_settings_app.h"
#include "scenes/power_settings_scene.h"
#include "submenu_settings_helpers.h"
#include "views/battery_info.h"

// Ties the application together: one object, handed as context to the scenes and dispatcher
// callbacks, holds the services, view modules and latest battery reading.
#define POWER_SETTINGS_APP_TICK_PERIOD_MS 2000

typedef enum {
    PowerSettingsAppViewBatteryInfo = 0,
    PowerSettingsAppViewSubmenu = 1,
    PowerSettingsAppViewDialog = 2,
} PowerSettingsAppView;

typedef struct {
    // Power and Gui come from records, so they are closed and not freed with the object.
    Power* power;
    Gui* gui;
    SceneManager* scene_manager;
    ViewDispatcher* view_dispatcher;
    BatteryInfo* batery_info;
    Submenu* submenu;
    DialogEx* dialog;
    // Overwritten on each refresh of the battery screen.
    PowerInfo info;
    SubmenuSettingsHelper* settings_helper;
} PowerSettingsApp;
