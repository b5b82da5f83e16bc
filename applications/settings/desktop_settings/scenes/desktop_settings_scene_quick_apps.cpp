// Quick access applications: the mode, the key, then the application for it (the default, a
// package picked from the card, or an external application shortcut).
#include <cstring>

#include "applications/applications.h"
#include "applications/settings/desktop_settings/desktop_settings_app_i.h"
#include "desktop_settings_scene.h"
#include "zarn/core/log.h"

// Three scenes run one after another and pass the user's choices on through shared state. The menu
// scene keeps the mode as the scene state of the direction scene, the direction scene keeps the
// chosen row in quick_app_index, and the choice scene combines both to find the settings slot to
// edit. They share one submenu, so each scene clears it before filling it and again on exit. A
// finished choice is written to the slot and committed before the choice scene steps back to the
// key list.
#define TAG "DesktopSettings"

namespace {

// Submenu ids of the choice scene. 0 and 1 are fixed rows; from 2 on, the id minus 2 is the
// position in KORVEX_EXTERNAL_APPS, so id 5 means entry 3.
constexpr uint32_t kChoiceDefault = 0;
constexpr uint32_t kChoiceSelect = 1;
constexpr uint32_t kChoiceFirstExternal = 2;
constexpr const char* kAppsPath = "/ext/apps";

// `index` is the slot in favorite_apps or dummy_apps, depending on the table the row stands in,
// and need not equal the row number. `passport_default` only picks the wording of the default row
// and is not stored.
struct Shortcut {
    const char* label;
    uint32_t index;
    bool passport_default;
};

// The position of a row is its submenu id and becomes quick_app_index. Both tables need four rows,
// because the direction scene lists and accepts exactly 0 to 3.
constexpr Shortcut kNormalShortcuts[] = {
    {"Left - Press", FavoriteAppLeftShort, false},
    {"Left - Hold", FavoriteAppLeftLong, false},
    {"Right - Press", FavoriteAppRightShort, true},
    {"Right - Hold", FavoriteAppRightLong, false},
};

constexpr Shortcut kDummyShortcuts[] = {
    {"Left - Press", DummyAppLeft, true},
    {"Right - Press", DummyAppRight, true},
    {"Down - Press", DummyAppDown, true},
    {"Middle - Press", DummyAppOk, true},
};

void send_callback(void* context, uint32_t index) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    view_dispatcher_send_custom_event(app->view_dispatcher, index);
}

// The mode lives in the direction scene's state, so the choice scene can still read it. It has to
// be set before the direction scene is entered.
bool dummy_mode(DesktopSettingsApp* app) {
    return scene_manager_get_scene_state(app->scene_manager, DesktopSettingsAppSceneQuickAppsDirection) ==
           DesktopSettingsQuickAppsDummy;
}

// Indexes without a check and relies on the direction scene having stored a row from 0 to 3.
const Shortcut& current_shortcut(DesktopSettingsApp* app) {
    return dummy_mode(app) ? kDummyShortcuts[app->quick_app_index] : kNormalShortcuts[app->quick_app_index];
}

// Returns a reference into app->settings, so a write through it changes the settings in memory at
// once; committing them is a separate step.
FavoriteApp& current_app(DesktopSettingsApp* app) {
    const uint32_t index = current_shortcut(app).index;
    return dummy_mode(app) ? app->settings.dummy_apps[index] : app->settings.favorite_apps[index];
}

// Marks the stored choice: a chosen "Clock" reads "(*) Clock". app->label is scratch space that
// each call overwrites.
void add_choice(DesktopSettingsApp* app, const char* label, uint32_t index, bool chosen) {
    zarn_string_printf(app->label, "%s%s", chosen ? "(*) " : "(   ) ", label);
    submenu_add_item(app->submenu, zarn_string_get_cstr(app->label), index, send_callback, app);
}

bool is_external_name(const char* name) {
    for(size_t i = 0; i < KORVEX_EXTERNAL_APPS_COUNT; i++) {
        if(std::strcmp(KORVEX_EXTERNAL_APPS[i].name, name) == 0) return true;
    }
    return false;
}

// Clearing the whole field first leaves no bytes of a longer earlier value, and copying at most
// size - 1 bytes keeps the last one zero. An empty name leaves the field empty, which stands for
// the default. `name` must not point into the same field, as it would be wiped before the copy.
void store(FavoriteApp& favorite, const char* name) {
    std::memset(favorite.name_or_path, 0, sizeof(favorite.name_or_path));
    std::strncpy(favorite.name_or_path, name, sizeof(favorite.name_or_path) - 1);
}

// A path that does not fit the settings field would be stored cut short, naming another file.
bool pick_package(DesktopSettingsApp* app, FavoriteApp& favorite) {
    DialogsFileBrowserOptions options;
    dialog_file_browser_set_basic_options(&options, ".kap", nullptr);
    options.base_path = kAppsPath;
    // Only a stored path starts with '/', so the browser opens there; an empty field or an
    // external application name starts at the apps folder.
    ZarnString* path = zarn_string_alloc_set_str(favorite.name_or_path[0] == '/' ? favorite.name_or_path : kAppsPath);
    ZarnString* result = zarn_string_alloc();
    bool picked = dialog_file_browser_show(app->dialogs, result, path, &options);
    // A length equal to the field size is already too long, since the terminating zero needs one
    // byte.
    if(picked && zarn_string_size(result) >= sizeof(favorite.name_or_path)) {
        ZARN_LOG_E(TAG, "Path too long for a quick access app");
        picked = false;
    }
    if(picked) store(favorite, zarn_string_get_cstr(result));
    zarn_string_free(result);
    zarn_string_free(path);
    return picked;
}

} // namespace

void desktop_settings_scene_quick_apps_menu_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    submenu_reset(app->submenu);
    submenu_set_header(app->submenu, "Set Quick Access Apps");
    submenu_add_item(app->submenu, "Default Mode", DesktopSettingsQuickAppsNormal, send_callback, app);
    submenu_add_item(app->submenu, "Dummy Mode", DesktopSettingsQuickAppsDummy, send_callback, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewSubmenu);
}

bool desktop_settings_scene_quick_apps_menu_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    // Stored before the scene is opened, because its on_enter picks the table by this state.
    scene_manager_set_scene_state(app->scene_manager, DesktopSettingsAppSceneQuickAppsDirection, event.event);
    scene_manager_next_scene(app->scene_manager, DesktopSettingsAppSceneQuickAppsDirection);
    return true;
}

void desktop_settings_scene_quick_apps_menu_on_exit(void* context) {
    submenu_reset(static_cast<DesktopSettingsApp*>(context)->submenu);
}

void desktop_settings_scene_quick_apps_direction_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    submenu_reset(app->submenu);
    const Shortcut* shortcuts = dummy_mode(app) ? kDummyShortcuts : kNormalShortcuts;
    for(uint32_t i = 0; i < 4; i++) submenu_add_item(app->submenu, shortcuts[i].label, i, send_callback, app);
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewSubmenu);
}

bool desktop_settings_scene_quick_apps_direction_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom || event.event >= 4) return false;
    app->quick_app_index = event.event;
    scene_manager_next_scene(app->scene_manager, DesktopSettingsAppSceneQuickAppsChoice);
    return true;
}

void desktop_settings_scene_quick_apps_direction_on_exit(void* context) {
    submenu_reset(static_cast<DesktopSettingsApp*>(context)->submenu);
}

void desktop_settings_scene_quick_apps_choice_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    const Shortcut& shortcut = current_shortcut(app);
    const char* current = current_app(app).name_or_path;
    submenu_reset(app->submenu);
    submenu_set_header(app->submenu, shortcut.label);
    add_choice(app, shortcut.passport_default ? "Passport (Default)" : "Apps Menu (Default)", kChoiceDefault,
        current[0] == '\0');
    // This row is marked for a package path, and also for a stored name that the external list
    // does not contain.
    add_choice(app, "[Select App]", kChoiceSelect, current[0] != '\0' && !is_external_name(current));
    for(size_t i = 0; i < KORVEX_EXTERNAL_APPS_COUNT; i++) {
        const char* name = KORVEX_EXTERNAL_APPS[i].name;
        add_choice(app, name, uint32_t(kChoiceFirstExternal + i), std::strcmp(name, current) == 0);
    }
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewSubmenu);
}

bool desktop_settings_scene_quick_apps_choice_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    FavoriteApp& favorite = current_app(app);
    bool chosen = true;
    if(event.event == kChoiceDefault) {
        store(favorite, "");
    } else if(event.event == kChoiceSelect) {
        chosen = pick_package(app, favorite);
    } else if(event.event - kChoiceFirstExternal < KORVEX_EXTERNAL_APPS_COUNT) {
        // Ids 0 and 1 were taken above, so the subtraction cannot wrap here; id 2 gives entry 0.
        store(favorite, KORVEX_EXTERNAL_APPS[event.event - kChoiceFirstExternal].name);
    } else {
        return false;
    }
    // A cancelled or overlong pick leaves the slot untouched, so there is nothing to commit, but
    // the scene still goes back.
    if(chosen) desktop_settings_app_commit(app);
    scene_manager_previous_scene(app->scene_manager);
    return true;
}

void desktop_settings_scene_quick_apps_choice_on_exit(void* context) {
    submenu_reset(static_cast<DesktopSettingsApp*>(context)->submenu);
}
