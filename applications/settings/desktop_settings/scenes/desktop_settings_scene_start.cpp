// Start scene: the list of desktop settings.
#include <array>

#include "applications/services/tamby/tamby.h"
#include "applications/settings/desktop_settings/desktop_settings_app_i.h"
#include "desktop_settings_scene.h"
#include "lib/toolbox/value_index.h"
#include "zarn/core/record.h"

namespace {

// Shows the settings list and applies each value as soon as it is turned. Auto lock and clock go
// into app->settings, while Happy Mode is read from and written to the service behind the tamby
// record. The two rows that lead to other scenes send their row number as a custom event; the
// event handler saves it as scene state, so the same row is selected on return. The enum values
// therefore have to match the order in which on_enter adds the rows.
enum StartItem : uint32_t {
    StartItemPinSetup = 0,
    StartItemAutoLock = 1,
    StartItemClock = 2,
    StartItemQuickApps = 3,
    StartItemHappyMode = 4,
};

// Runs in parallel with kAutoLockValue: index 2 shows 60s and stores 60000 ms, and OFF is stored
// as 0.
constexpr std::array<const char*, 6> kAutoLockText = {"OFF", "30s", "60s", "2min", "5min", "10min"};
constexpr std::array<uint32_t, 6> kAutoLockValue = {0, 30000, 60000, 120000, 300000, 600000};
constexpr std::array<const char*, 2> kOnOffText = {"OFF", "ON"};

DesktopSettingsApp* app_of(VariableItem* item) {
    return static_cast<DesktopSettingsApp*>(variable_item_get_context(item));
}

// The returned index is what the change handlers turn into a setting, so `texts` needs one entry
// for each value of the row.
uint8_t show_choice(VariableItem* item, const char* const* texts) {
    const uint8_t index = variable_item_get_current_value_index(item);
    variable_item_set_current_value_text(item, texts[index]);
    return index;
}

void auto_lock_changed(VariableItem* item) {
    app_of(item)->settings.auto_lock_delay_ms = kAutoLockValue[show_choice(item, kAutoLockText.data())];
}

void clock_changed(VariableItem* item) {
    // The index itself is the value: 0 for OFF, 1 for ON.
    app_of(item)->settings.display_clock = show_choice(item, kOnOffText.data());
}

void happy_mode_changed(VariableItem* item) {
    TambySettings settings{show_choice(item, kOnOffText.data()) == 1};
    auto* tamby = static_cast<Tamby*>(zarn_record_open(RECORD_TAMBY));
    tamby_set_settings(tamby, &settings);
    zarn_record_close(RECORD_TAMBY);
}

bool happy_mode() {
    TambySettings settings{};
    auto* tamby = static_cast<Tamby*>(zarn_record_open(RECORD_TAMBY));
    tamby_get_settings(tamby, &settings);
    zarn_record_close(RECORD_TAMBY);
    return settings.happy_mode;
}

// Sets the index and the text by hand, because show_choice sets the text only when a change
// handler runs.
VariableItem* add_choice(DesktopSettingsApp* app, const char* label, uint8_t count, VariableItemChangeCallback callback,
    uint8_t index, const char* const* texts) {
    VariableItem* item = variable_item_list_add(app->variable_item_list, label, count, callback, app);
    variable_item_set_current_value_index(item, index);
    variable_item_set_current_value_text(item, texts[index]);
    return item;
}

// A press on a value row is dropped here, so only rows that open a scene reach on_event.
void enter_callback(void* context, uint32_t index) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(index == StartItemPinSetup || index == StartItemQuickApps) {
        view_dispatcher_send_custom_event(app->view_dispatcher, index);
    }
}

} // namespace

void desktop_settings_scene_start_on_enter(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    VariableItemList* list = app->variable_item_list;
    variable_item_list_add(list, "PIN Setup", 1, nullptr, app);
    // A stored 120000 ms stands at index 3, so the row opens showing 2min.
    const uint8_t auto_lock = uint8_t(
        value_index_uint32(app->settings.auto_lock_delay_ms, kAutoLockValue.data(), kAutoLockValue.size()));
    add_choice(app, "Auto Lock Time", uint8_t(kAutoLockText.size()), auto_lock_changed, auto_lock, kAutoLockText.data());
    add_choice(app, "Show Clock", 2, clock_changed, app->settings.display_clock ? 1 : 0, kOnOffText.data());
    variable_item_list_add(list, "Set Quick Access Apps", 1, nullptr, app);
    add_choice(app, "Happy Mode", 2, happy_mode_changed, happy_mode() ? 1 : 0, kOnOffText.data());
    variable_item_list_set_enter_callback(list, enter_callback, app);
    // The scene state holds the row number of the last event, which puts the cursor back where the
    // user left the list.
    variable_item_list_set_selected_item(
        list, uint8_t(scene_manager_get_scene_state(app->scene_manager, DesktopSettingsAppSceneStart)));
    view_dispatcher_switch_to_view(app->view_dispatcher, DesktopSettingsAppViewVarItemList);
}

bool desktop_settings_scene_start_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    if(event.type != SceneManagerEventTypeCustom) return false;
    // Saved before the scene changes, so that on_enter finds it on the way back.
    scene_manager_set_scene_state(app->scene_manager, DesktopSettingsAppSceneStart, event.event);
    if(event.event == StartItemPinSetup) {
        scene_manager_next_scene(app->scene_manager, DesktopSettingsAppScenePinMenu);
        return true;
    }
    if(event.event == StartItemQuickApps) {
        scene_manager_next_scene(app->scene_manager, DesktopSettingsAppSceneQuickAppsMenu);
        return true;
    }
    return false;
}

void desktop_settings_scene_start_on_exit(void* context) {
    auto* app = static_cast<DesktopSettingsApp*>(context);
    variable_item_list_reset(app->variable_item_list);
}
