// Power service thread: once a second it reads the charger and the gauge, runs the low-battery
// countdown, follows the charging state on the LED, publishes changes and keeps the 5 V output as
// requested; between ticks it serves the queue.
#include "power_i.h"

#include "applications/services/notification/notification_messages.h"
#include "applications/services/storage/storage.h"
#include "assets/assets_icons.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

// The service runs on one thread, whose event loop calls the tick callback and the queue callback
// in turn, so the two never overlap. Each tick takes a fresh reading into power->info, and the
// later checks and the queue requests work from that snapshot. This thread is the only writer of
// info and state, so it reads them without the lock and takes info_mutex just to write, because
// the status-bar drawing reads them from the GUI thread. Shutdown and reboot do not return to the
// loop.
#define TAG "Power"

namespace {

constexpr float kLowBatteryVbusLimit = 4.0f;
constexpr float kOtgVbusLimit = 4.5f;
constexpr uint8_t kHealthyAbove = 70;
constexpr int kOtgEnableAttempts = 5;
constexpr uint32_t kUnplugScreenDelayMs = 100;
// The update folder register's value for "no update staged".
constexpr uint32_t kUpdateFolderNone = 0x7FFFFFFF;
constexpr char kUpdatePointerPath[] = "/ext/.kupdate";

// Fills a local copy from the hardware layer. Nothing is locked here, so the drawing never waits
// for these reads.
PowerInfo power_read_info() {
    PowerInfo info = {};
    info.gauge_is_ok = zarn_hal_power_gauge_is_ok();
    info.is_charging = zarn_hal_power_is_charging();
    info.is_shutdown_requested = zarn_hal_power_is_shutdown_requested();
    info.is_otg_enabled = zarn_hal_power_is_otg_enabled();
    info.current_charger = zarn_hal_power_get_battery_current(ZarnHalPowerICCharger);
    info.current_gauge = zarn_hal_power_get_battery_current(ZarnHalPowerICFuelGauge);
    info.voltage_battery_charge_limit = zarn_hal_power_get_battery_charge_voltage_limit();
    info.voltage_charger = zarn_hal_power_get_battery_voltage(ZarnHalPowerICCharger);
    info.voltage_gauge = zarn_hal_power_get_battery_voltage(ZarnHalPowerICFuelGauge);
    info.voltage_vbus = zarn_hal_power_get_usb_voltage();
    info.capacity_remaining = zarn_hal_power_get_battery_remaining_capacity();
    info.capacity_full = zarn_hal_power_get_battery_full_capacity();
    info.temperature_charger = zarn_hal_power_get_battery_temperature(ZarnHalPowerICCharger);
    info.temperature_gauge = zarn_hal_power_get_battery_temperature(ZarnHalPowerICFuelGauge);
    info.charge = zarn_hal_power_get_pct();
    info.health = zarn_hal_power_get_bat_health_pct();
    return info;
}

// True when the charge or the charging flag changed.
bool power_update_info(Power* power) {
    const PowerInfo info = power_read_info();
    zarn_check(zarn_mutex_acquire(power->info_mutex, ZarnWaitForever) == ZarnStatusOk);
    // Compared before the old snapshot is overwritten. Other fields, such as voltages, change
    // without asking for a redraw.
    const bool changed = info.charge != power->info.charge || info.is_charging != power->info.is_charging;
    power->info = info;
    zarn_check(zarn_mutex_release(power->info_mutex) == ZarnStatusOk);
    return changed;
}

// Subscribers get a pointer to the service's single event object, which the next publish
// overwrites.
void power_publish(Power* power, PowerEventType type) {
    power->event.type = type;
    power->event.data.battery_level = power->battery_level;
    zarn_pubsub_publish(power->event_pubsub, &power->event);
}

[[noreturn]] void power_shutdown(Power* power) {
    zarn_hal_power_off();
    // Still running: USB supplies the device.
    view_holder_set_view(power->view_holder, power_unplug_usb_get_view(power->view_power_unplug_usb));
    view_holder_send_to_front(power->view_holder);
    // Drawing happens on the GUI thread; the pause lets it show the unplug screen before the halt.
    zarn_delay_ms(kUnplugScreenDelayMs);
    zarn_halt("Disconnect USB for safe shutdown");
}

// A staged update is dropped so that the reset boots normally.
void power_disarm_update() {
    zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeNormal);
    // The boot mode and the staged folder are both reset, and the pointer file goes too, so that
    // no trace of the update is left for the next start. The result of the removal is ignored,
    // since usually there is no such file.
    zarn_hal_rtc_set_register(ZarnHalRtcRegisterUpdateFolderFSIndex, kUpdateFolderNone);
    auto* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    (void)storage_common_remove(storage, kUpdatePointerPath);
    zarn_record_close(RECORD_STORAGE);
}

[[noreturn]] void power_reboot_into(PowerBootMode mode) {
    switch(mode) {
    case PowerBootModeNormal: power_disarm_update(); break;
    case PowerBootModeDfu: zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeDfu); break;
    case PowerBootModeUpdateStart: zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModePreUpdate); break;
    // The mode comes unchecked from the client's message, so a value outside the enum stops here
    // instead of resetting into an undefined mode.
    default: zarn_crash(nullptr);
    }
    // The boot mode must be stored before this call, which does not return.
    zarn_hal_power_reset();
}

void power_hide_battery_low(Power* power) {
    view_holder_set_view(power->view_holder, nullptr);
}

// Counts down on the dialog (shown or hidden) and powers off at zero.
void power_count_down(Power* power) {
    // Tested before the decrement, as the counter is an unsigned byte and would wrap from 0 to
    // 255. Starting from 90, the first tick shows 90, the 90th shows 1 and the 91st powers off.
    if(power->power_off_timeout == 0) power_shutdown(power);
    power_off_set_time_left(power->view_power_off, power->power_off_timeout);
    power->power_off_timeout--;
}

// Runs one low-battery episode at a time, with battery_low marking that one is open. The dialog is
// shown once, at the start, and its answer is then polled on every tick. The episode ends when the
// gauge withdraws its request, VBUS reaches 4.0 V or the warning is switched off; that restores
// the full countdown for the next one.
void power_check_low_battery(Power* power) {
    const PowerInfo& info = power->info;
    // Without a gauge reading nothing is decided: an open dialog stays and the countdown pauses.
    if(!info.gauge_is_ok) return;
    if(info.is_shutdown_requested && info.voltage_vbus < kLowBatteryVbusLimit && power->show_battery_low_warning) {
        if(!power->battery_low) {
            power->battery_low = true;
            // Clears the answer of the previous episode; otherwise an old OK would power off at
            // once.
            power_off_reset_response(power->view_power_off);
            view_holder_set_view(power->view_holder, power_off_get_view(power->view_power_off));
            view_holder_send_to_front(power->view_holder);
        }
        switch(power_off_get_response(power->view_power_off)) {
        case PowerOffResponseDefault: power_count_down(power); break;
        // Needs no break, because power_shutdown does not return.
        case PowerOffResponseOk: power_shutdown(power);
        // The answer stays set, so this branch repeats each tick: the dialog is kept away while
        // the countdown goes on.
        case PowerOffResponseHide:
            power_hide_battery_low(power);
            power_count_down(power);
            break;
        // Stops the countdown but leaves battery_low set, so the dialog does not come back during
        // this episode.
        case PowerOffResponseCancel: power_hide_battery_low(power); break;
        }
    } else if(power->battery_low) {
        power_hide_battery_low(power);
        power->power_off_timeout = POWER_OFF_TIMEOUT_S;
        power->battery_low = false;
    }
}

// True when the state changed.
bool power_check_charging_state(Power* power) {
    // A full battery that is not being charged counts as not charging. While charging, either 100
    // % or the charger's own done signal gives the charged state, so 97 % with charging done is
    // charged.
    PowerState state = PowerStateNotCharging;
    if(power->info.is_charging) {
        state = (power->info.charge == 100 || zarn_hal_power_is_charging_done()) ? PowerStateCharged :
                                                                                   PowerStateCharging;
    }
    if(state == power->state) return false;
    switch(state) {
    case PowerStateCharged: notification_internal_message(power->notification, &sequence_charged); break;
    case PowerStateCharging: notification_internal_message(power->notification, &sequence_charging); break;
    case PowerStateNotCharging:
        notification_internal_message(power->notification, &sequence_not_charging);
        break;
    }
    // The lock covers only the store, and is released before subscribers are called.
    zarn_check(zarn_mutex_acquire(power->info_mutex, ZarnWaitForever) == ZarnStatusOk);
    power->state = state;
    zarn_check(zarn_mutex_release(power->info_mutex) == ZarnStatusOk);
    // The event types share the states' numbers.
    power_publish(power, PowerEventType(state));
    return true;
}

// Publishes once per new level: a drop from 57 to 56 sends one event, and later ticks at 56 send
// none.
void power_check_battery_level(Power* power) {
    if(power->info.charge == power->battery_level) return;
    power->battery_level = power->info.charge;
    power_publish(power, PowerEventTypeBatteryLevelChanged);
}

bool power_try_enable_otg() {
    for(int attempt = 0; attempt < kOtgEnableAttempts; attempt++) {
        if(zarn_hal_power_enable_otg()) return true;
    }
    return false;
}

// A fault withdraws the request, so the output stays off until a client asks again. Otherwise a
// request still open is tried once per tick, as long as VBUS is below 4.5 V.
void power_check_otg(Power* power) {
    if(zarn_hal_power_check_otg_fault()) {
        ZARN_LOG_E(TAG, "OTG fault detected, disabling OTG");
        zarn_hal_power_disable_otg();
        __atomic_store_n(&power->is_otg_requested, false, __ATOMIC_RELAXED);
    } else if(power->is_otg_requested && !power->info.is_otg_enabled && power->info.voltage_vbus < kOtgVbusLimit) {
        ZARN_LOG_D(TAG, "OTG requested but not enabled, enabling OTG");
        (void)zarn_hal_power_enable_otg();
    }
}

void power_tick_callback(void* context) {
    auto* power = static_cast<Power*>(context);
    // Must come first, since the checks below read the new snapshot. The result is later combined
    // with |=, which does not short-circuit, so the charging check runs even when a redraw is
    // already due.
    bool need_refresh = power_update_info(power);
    power_check_low_battery(power);
    // The lightning follows the state, which can change on a tick where neither the charge nor the
    // charging flag did (the first tick after start, charging done below 100 %).
    need_refresh |= power_check_charging_state(power);
    power_check_battery_level(power);
    if(need_refresh) view_port_update(power->battery_view_port);
    power_check_otg(power);
}

void power_switch_otg(Power* power, bool enable) {
    // The request is recorded before the hardware is tried and is kept if that fails; this is what
    // lets power_check_otg retry. With VBUS at 5.0 V, for example, nothing is switched now, and a
    // tick that reads less than 4.5 V turns the output on.
    __atomic_store_n(&power->is_otg_requested, enable, __ATOMIC_RELAXED);
    if(!enable) {
        zarn_hal_power_disable_otg();
    } else if(power->info.voltage_vbus >= kOtgVbusLimit) {
        ZARN_LOG_W(TAG, "Postponing OTG enable: VBUS(%0.1f) >= 4.5v", double(power->info.voltage_vbus));
    } else if(!power_try_enable_otg()) {
        ZARN_LOG_W(TAG, "Failed to enable OTG, will try later");
    }
}

void power_message_callback(ZarnEventLoopObject* object, void* context) {
    auto* power = static_cast<Power*>(context);
    PowerMessage message;
    // The loop calls this when an entry is waiting, so a zero timeout is enough and an empty queue
    // is an error.
    zarn_check(zarn_message_queue_get(power->message_queue, &message, 0) == ZarnStatusOk);
    switch(message.type) {
    case PowerMessageTypeShutdown: power_shutdown(power);
    case PowerMessageTypeReboot: power_reboot_into(message.boot_mode);
    // Written straight into the waiting caller's memory, which stays valid only until the flag is
    // set.
    case PowerMessageTypeGetInfo: *message.power_info = power->info; break;
    case PowerMessageTypeIsBatteryHealthy: *message.bool_param = power->info.health > kHealthyAbove; break;
    case PowerMessageTypeShowBatteryLowWarning: power->show_battery_low_warning = *message.bool_param; break;
    case PowerMessageTypeSwitchOTG: power_switch_otg(power, *message.bool_param); break;
    default: zarn_crash(nullptr);
    }
    // Must be the last step: the woken caller frees the flag, and its variables may go out of
    // scope.
    if(message.lock) zarn_event_flag_set(message.lock, POWER_API_LOCK_DONE);
}

Power* power_alloc() {
    auto* power = new Power{};
    power->power_off_timeout = POWER_OFF_TIMEOUT_S;
    power->show_battery_low_warning = true;
    power->event_pubsub = zarn_pubsub_alloc();
    // Must exist before the battery view port joins the GUI, because the draw callback locks it.
    power->info_mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
    power->notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));

    Gui* gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
    power->view_holder = view_holder_alloc();
    view_holder_attach_to_gui(power->view_holder, gui);
    power->view_power_off = power_off_alloc();
    power->view_power_unplug_usb = power_unplug_usb_alloc();

    power->battery_view_port = view_port_alloc();
    view_port_set_width(power->battery_view_port, uint8_t(icon_get_width(&I_Battery_26x8)));
    view_port_draw_callback_set(power->battery_view_port, power_draw_battery_callback, power);
    // Drawing may start from here on. The object is still zeroed, so gauge_is_ok is false and the
    // slot shows the dash.
    gui_add_view_port(gui, power->battery_view_port, GuiLayerStatusBarRight);

    power->event_loop = zarn_event_loop_alloc();
    power->message_queue = zarn_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    zarn_event_loop_subscribe_message_queue(
        power->event_loop, power->message_queue, ZarnEventLoopEventIn, power_message_callback, power);
    zarn_event_loop_tick_set(power->event_loop, POWER_TICK_PERIOD_MS, power_tick_callback, power);
    return power;
}

} // namespace

int32_t power_srv(void* p) {
    (void)p;
    if(zarn_hal_rtc_get_boot_mode() != ZarnHalRtcBootModeNormal) {
        ZARN_LOG_W(TAG, "Skipping start in special boot mode");
        // In a special boot mode the thread stops here, before the service object and the "power"
        // record exist.
        zarn_thread_suspend(zarn_thread_get_current_id());
    }
    Power* power = power_alloc();
    // Done before the record is created, so the first client already finds a real reading.
    // Requests posted before the loop runs wait in the queue.
    power_update_info(power);
    // The slot may have been drawn before the first reading.
    view_port_update(power->battery_view_port);
    zarn_record_create(RECORD_POWER, power);
    zarn_event_loop_run(power->event_loop);
    return 0;
}
