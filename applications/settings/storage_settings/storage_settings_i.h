// Storage settings internals: the application object, its two views and the scenes.
#pragma once

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/dialog_ex.h"
#include "applications/services/gui/modules/submenu.h"
#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view_dispatcher.h"
#include "applications/services/notification/notification.h"
#include "applications/services/storage/storage.h"
#include "applications/settings/power_settings_app/submenu_settings_helpers.h"
#include "scenes/storage_settings_scene.h"
#include "storage_settings.h"
#include "zarn/core/zarn_string.h"

typedef enum {
    StorageSettingsViewSubmenu = 0,
    StorageSettingsViewDialogEx = 1,
} StorageSettingsView;

typedef struct {
    Gui* gui;
    NotificationApp* notification;
    Storage* fs_api;
    SceneManager* scene_manager;
    ViewDispatcher* view_dispatcher;
    Submenu* submenu;
    DialogEx* dialog_ex;
    ZarnString* text_string;
    const SubmenuSettingsHelperDescriptor* helper_descriptor;
    SubmenuSettingsHelper* settings_helper;
} StorageSettings;

// The dialog's buttons report to the dispatcher as custom events (DialogExResult values).
void storage_settings_dialog_callback(DialogExResult result, void* context);

// "SD Card Not Mounted" with its advice and an "Ok" button, on the dialog view.
void storage_settings_show_not_mounted(StorageSettings* app);

// True when the card is mounted with a working file system.
bool storage_settings_sd_mounted(StorageSettings* app);

// The card's label, file system, sizes (KiB below 1 MiB, GiB from 1 GiB, MiB between) and identity.
void storage_settings_sd_info_text(ZarnString* text, const SDInfo* info);

// Leaves the current scene for the start scene.
void storage_settings_back_to_start(StorageSettings* app);
