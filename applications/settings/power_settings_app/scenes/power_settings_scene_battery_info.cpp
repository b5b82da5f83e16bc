// Battery info scene: the battery screen, refreshed from the power service on every tick.
#include "../power_settings_app_i.h"

namespace {

// Fetches a fresh reading into app->info and copies the fields the battery view shows into a
// model, once on entry and again on each tick.
void power_settings_scene_battery_info_update(PowerSettingsApp* app) {
    power_get_info(app->power, &app->info);
    const BatteryInfoModel model = {
        .vbus_voltage = app->info.voltage_vbus,
        .gauge_voltage = app->info.voltage_gauge,
        .gauge_current = app->info.current_gauge,
        .gauge_temperature = app->info.temperature_gauge,
        .charge_voltage_limit = app->info.voltage_battery_charge_limit,
        .charge = app->info.charge,
        .health = app->info.health,
    };
    battery_info_set_data(app->batery_info, &model);
}

} // namespace

void power_settings_scene_battery_info_on_enter(void* context) {
    auto* app = static_cast<PowerSettingsApp*>(context);
    // Filled before the view is shown, so the screen does not wait up to 2000 ms for the first
    // tick to get its values.
    power_settings_scene_battery_info_update(app);
    view_dispatcher_switch_to_view(app->view_dispatcher, PowerSettingsAppViewBatteryInfo);
}

bool power_settings_scene_battery_info_on_event(void* context, SceneManagerEvent event) {
    // Other events are reported as unhandled, which leaves them to the scene manager.
    if(event.type != SceneManagerEventTypeTick) return false;
    power_settings_scene_battery_info_update(static_cast<PowerSettingsApp*>(context));
    return true;
}

void power_settings_scene_battery_info_on_exit(void* context) {
    (void)context;
}
