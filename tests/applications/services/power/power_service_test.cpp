// Power service on the board: readings reach PowerInfo, charging states publish their events and
// colours, the low-battery countdown with each answer, and the 5 V output's two layers.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/view_i.h"
#include "applications/services/input/input.h"
#include "applications/services/notification/notification_messages.h"
#include "applications/services/power/power_i.h"
#include "storage_test_env.h"
#include "targets/sim/power/battery_model.h"
#include "targets/sim/power/bq25896_model.h"
#include "targets/sim/power/power_models.h"
#include "targets/zarn_hal/zarn_hal_i2c_config.h"
#include "targets/zarn_hal/zarn_hal_light.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "targets/zarn_hal/zarn_hal_speaker.h"
#include "targets/zarn_hal/zarn_hal_vibro.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

// Drives the power service with a simulated battery and charger and checks what it reports,
// publishes and shows. with_power starts the services once and runs each body on a firmware
// thread. A body sets the battery, makes the service tick, and then looks at PowerInfo, the queued
// events, the LED or the power-off view. The services, the battery and the event queue live on
// from test to test, so each test sets the battery state it needs and leaves the queue empty.
constexpr uint32_t kGuiStackSize = 2048;
constexpr uint32_t kNotificationStackSize = 1536;
constexpr uint32_t kPowerStackSize = 1024;
constexpr uint32_t kWaitMs = 3000;
constexpr uint32_t kEventQueueSize = 16;

struct Env {
    Power* power;
    Gui* gui;
    NotificationApp* notification;
    ZarnMessageQueue* events;
};

Env& env() {
    static Env instance{};
    return instance;
}

// The zero timeout means a full queue is not waited for: once 16 events are pending, further ones
// are lost. Tests therefore have to drain the queue with take_events.
void on_power_event(const void* message, void* context) {
    (void)zarn_message_queue_put(static_cast<ZarnMessageQueue*>(context), message, 0);
}

void start_services() {
    fw_test_run([] {
        storage_test_open();
        zarn_hal_i2c_init_early();
        zarn_hal_light_init();
        zarn_hal_i2c_init();
        zarn_hal_speaker_init();
        zarn_hal_vibro_init();
        zarn_hal_power_init();
        // Created before the GUI service starts. Below, each service's record is opened before the
        // next service is started.
        zarn_record_create(RECORD_INPUT_EVENTS, zarn_pubsub_alloc());
        zarn_thread_start(zarn_thread_alloc_service("GuiSrv", kGuiStackSize, gui_srv, nullptr));
        env().gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
        zarn_thread_start(
            zarn_thread_alloc_service("NotificationSrv", kNotificationStackSize, notification_srv, nullptr));
        env().notification = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
        zarn_thread_start(zarn_thread_alloc_service("PowerSrv", kPowerStackSize, power_srv, nullptr));
        env().power = static_cast<Power*>(zarn_record_open(RECORD_POWER));
        env().events = zarn_message_queue_alloc(kEventQueueSize, sizeof(PowerEvent));
        // The queue is the callback's context, so it has to exist before the subscription. Events
        // published before this point are not recorded.
        zarn_pubsub_subscribe(power_get_pubsub(env().power), on_power_event, env().events);
    });
}

void with_power(const std::function<void(Env&)>& body) {
    static std::once_flag started;
    // start_services uses an fw_test_run of its own, which is over before the one for the body
    // begins.
    std::call_once(started, start_services);
    fw_test_run([&body] { body(env()); });
}

sim::BatteryModel& battery() {
    return *sim::power_models().battery;
}

void set_battery(int32_t charge, bool usb, int32_t voltage_mv = 3950) {
    // Starts from the current state, so current, health and temperature keep whatever an earlier
    // step or test left there.
    sim::BatteryState state = battery().state();
    state.charge = charge;
    state.usb = usb;
    state.voltage_mv = voltage_mv;
    battery().set(state);
}

// The gauge temperature is given a value not used before; PowerInfo shows it once a tick has read
// it (GetInfo is served on the service's own thread, between ticks).
void wait_for_tick(bool warp) {
    static int32_t temperature = 20;
    // Runs 21, 22 up to 60, then 20, 21 again, so two calls in a row never use the same value and
    // an old reading cannot pass for a new one.
    temperature = temperature >= 60 ? 20 : temperature + 1;
    sim::BatteryState state = battery().state();
    state.temperature_c = temperature;
    battery().set(state);
    // The new state is already set here, so the tick brought on by the warp reads it.
    if(warp) fw_test_warp(POWER_TICK_PERIOD_MS);
    PowerInfo info = {};
    const uint32_t start = zarn_get_tick();
    do {
        power_get_info(env().power, &info);
        // Rounding lets a reading such as 36.9 count as 37. Callers take events right after this
        // returns, so they count on the tick's events being queued by then.
        if(std::lround(info.temperature_gauge) == temperature) return;
        zarn_delay_ms(1);
    } while(zarn_get_tick() - start < kWaitMs);
    // This failure does not stop the test; the caller goes on with old readings, and later
    // failures may follow from this one.
    ADD_FAILURE() << "the service never read the battery";
}

// One tick of the service with the battery as it is now.
void tick() {
    wait_for_tick(true);
}

// Waits for a tick that came by itself: the service's next own tick is then a whole period away, and
// warped ticks taken quickly after it keep it there, so ticks can be counted for a while.
void align_with_the_service_tick() {
    wait_for_tick(false);
}

// Does not wait: an empty queue gives an empty vector. Events come out in the order they were
// published, which the charging test compares. Calls that ignore the result just clear the queue.
std::vector<PowerEvent> take_events() {
    std::vector<PowerEvent> events;
    PowerEvent event;
    while(zarn_message_queue_get(env().events, &event, 0) == ZarnStatusOk) events.push_back(event);
    return events;
}

struct Led {
    uint8_t r, g;
    bool operator==(const Led&) const = default;
};

Led led() {
    // Blocks until the notification service has worked through the messages queued before this
    // one, so the colour requested during the last tick has reached the LED model.
    notification_message_block(env().notification, &sequence_empty);
    const sim::LedLevels levels = sim::power_models_led_levels();
    return {levels.r, levels.g};
}

bool dialog_shown() {
    // Counts view ports rather than identifying the dialog, so it holds only while nothing else is
    // active on the fullscreen layer.
    return gui_active_view_port_count(env().gui, GuiLayerFullscreen) == 1;
}

uint32_t seconds_shown() {
    View* view = power_off_get_view(env().power->view_power_off);
    auto* model = static_cast<PowerOffModel*>(view_get_model(view));
    // Copied out between getting and committing the model, since the service may change the model
    // once it is released.
    const uint32_t seconds = model->time_left_sec;
    view_commit_model(view, false);
    return seconds;
}

void answer(InputKey key) {
    InputEvent event = {};
    event.key = key;
    event.type = InputTypeShort;
    // Goes straight to the view and bypasses the input service and GUI focus. The tests look for
    // the effect only after a further tick.
    view_input(power_off_get_view(env().power->view_power_off), &event);
}

TEST(PowerService, InfoFollowsTheChargerAndGauge) {
    struct Case {
        sim::BatteryState battery;
        bool charging;
        float vbus;
        bool healthy;
    };
    // Each row has a different charge, so a reading left from the row before fails. Health 71 and
    // 70 sit on either side of the limit: 71 is still healthy, 70 is not.
    const Case cases[] = {
        {{.charge = 42, .voltage_mv = 3800, .current_ma = -120, .health = 88, .usb = false}, false, 0.0f, true},
        {{.charge = 43, .voltage_mv = 4000, .current_ma = 700, .health = 71, .usb = true}, true, 5.0f, true},
        {{.charge = 44, .voltage_mv = 3700, .current_ma = -10, .health = 70, .usb = false}, false, 0.0f, false},
    };
    with_power([&](Env& env) {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.battery.charge);
            sim::BatteryState state = c.battery;
            state.temperature_c = battery().state().temperature_c;
            battery().set(state);
            tick();
            PowerInfo info = {};
            power_get_info(env.power, &info);
            EXPECT_TRUE(info.gauge_is_ok);
            EXPECT_EQ(info.charge, c.battery.charge);
            EXPECT_EQ(info.health, c.battery.health);
            EXPECT_EQ(info.is_charging, c.charging);
            EXPECT_FALSE(info.is_shutdown_requested);
            EXPECT_NEAR(info.voltage_gauge, c.battery.voltage_mv / 1000.0f, 0.001f);
            // The charger's own measurement is allowed a wider error than the gauge's: for 3800 mV
            // anything from 3.779 to 3.821 V passes here, but only 3.799 to 3.801 V for the gauge.
            EXPECT_NEAR(info.voltage_charger, c.battery.voltage_mv / 1000.0f, 0.021f);
            EXPECT_NEAR(info.current_gauge, c.battery.current_ma / 1000.0f, 0.001f);
            EXPECT_NEAR(info.voltage_vbus, c.vbus, 0.1f);
            EXPECT_EQ(info.capacity_full, 1300u);
            EXPECT_EQ(power_is_battery_healthy(env.power), c.healthy);
        }
        take_events();
    });
}

TEST(PowerService, ChargingStatesPublishOnceWithTheirColours) {
    struct Step {
        int32_t charge;
        bool usb;
        std::vector<PowerEventType> events;
        Led led;
    };
    const Step steps[] = {
        {60, false, {}, {0, 0}},
        {61, true, {PowerEventTypeStartCharging, PowerEventTypeBatteryLevelChanged}, {255, 0}},
        {61, true, {}, {255, 0}},
        {62, true, {PowerEventTypeBatteryLevelChanged}, {255, 0}},
        // Full on USB is charged even while the charger still reports charging.
        {100, true, {PowerEventTypeFullyCharged, PowerEventTypeBatteryLevelChanged}, {0, 255}},
        {99, false, {PowerEventTypeStopCharging, PowerEventTypeBatteryLevelChanged}, {0, 0}},
        {99, false, {}, {0, 0}},
    };
    with_power([&](Env&) {
        set_battery(60, false);
        tick();
        take_events();
        for(const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << step.charge << (step.usb ? " on USB" : ""));
            set_battery(step.charge, step.usb);
            tick();
            std::vector<PowerEventType> types;
            for(const PowerEvent& event : take_events()) {
                types.push_back(event.type);
                if(event.type == PowerEventTypeBatteryLevelChanged) { EXPECT_EQ(event.data.battery_level, step.charge); }
            }
            EXPECT_EQ(types, step.events);
            EXPECT_EQ(led(), step.led);
        }
    });
}

TEST(PowerService, LowBatteryCountsDownAndFollowsTheAnswer) {
    with_power([](Env& env) {
        Power* power = env.power;
        // Below the gauge's shutdown voltage without USB.
        align_with_the_service_tick();
        // The tick that finds the battery low shows the full 90 s, and each later tick takes one
        // off. The alignment just before keeps the service's own tick from slipping in between the
        // warped ones and making the count 88.
        set_battery(3, false, 3000);
        tick();
        EXPECT_TRUE(dialog_shown());
        EXPECT_EQ(seconds_shown(), 90u);
        tick();
        EXPECT_EQ(seconds_shown(), 89u);

        // Hide: the dialog goes, the countdown goes on.
        answer(InputKeyRight);
        // Waits for a tick that comes by itself, which also handles the answer and puts the next
        // own tick a whole period away again. The count reached by then is not fixed, so it is
        // read below instead of being assumed.
        align_with_the_service_tick();
        EXPECT_FALSE(dialog_shown());
        const uint8_t hidden_at = power->power_off_timeout;
        EXPECT_LT(hidden_at, 89);
        tick();
        tick();
        // Two warped ticks take exactly two off, for example from 88 to 86, although the dialog is
        // hidden.
        EXPECT_EQ(power->power_off_timeout, hidden_at - 2);

        // USB clears the condition and restarts the countdown.
        set_battery(3, true, 3000);
        tick();
        EXPECT_FALSE(dialog_shown());
        EXPECT_FALSE(power->battery_low);
        EXPECT_EQ(power->power_off_timeout, 90);

        // Back on battery: the dialog comes again, unanswered, from 90 s; Cancel stops the count.
        set_battery(3, false, 3000);
        tick();
        EXPECT_TRUE(dialog_shown());
        EXPECT_EQ(seconds_shown(), 90u);
        answer(InputKeyLeft);
        tick();
        EXPECT_FALSE(dialog_shown());
        // Read after the tick that handled Cancel. Two more ticks must leave it unchanged, while
        // battery_low stays true because the battery itself has not recovered.
        const uint8_t cancelled_at = power->power_off_timeout;
        tick();
        tick();
        EXPECT_EQ(power->power_off_timeout, cancelled_at);
        EXPECT_TRUE(power->battery_low);

        // With the warning switched off nothing counts; switched on again it starts afresh.
        power_enable_low_battery_level_notification(power, false);
        tick();
        EXPECT_FALSE(power->battery_low);
        EXPECT_EQ(power->power_off_timeout, 90);
        power_enable_low_battery_level_notification(power, true);
        tick();
        EXPECT_TRUE(dialog_shown());
        EXPECT_EQ(seconds_shown(), 90u);

        // Ends with a healthy battery, so the dialog and the countdown do not carry over into the
        // next test.
        set_battery(50, false);
        tick();
        EXPECT_FALSE(dialog_shown());
        EXPECT_FALSE(power->battery_low);
        take_events();
    });
}

TEST(PowerService, OtgRequestIsKeptUntilTheOutputCanComeOn) {
    with_power([](Env& env) {
        Power* power = env.power;
        // USB puts 5.0 V on VBUS, above the 4.5 V limit named in the log line below, so the output
        // has to stay off for now.
        set_battery(50, true);
        tick();
        {
            LogCapture log;
            power_enable_otg(power, true);
            EXPECT_EQ(log.count("Postponing OTG enable: VBUS(5.0) >= 4.5v"), 1u);
        }
        // The two layers differ here: power_is_otg_enabled reports the request, which is kept, and
        // zarn_hal_power_is_otg_enabled reports the output, which is still off.
        EXPECT_TRUE(power_is_otg_enabled(power));
        EXPECT_FALSE(zarn_hal_power_is_otg_enabled());

        // The host's 5 V goes away: the next tick switches the output on.
        set_battery(50, false);
        tick();
        EXPECT_TRUE(zarn_hal_power_is_otg_enabled());

        {
            LogCapture log;
            // The fault shows only at the next tick, which drops the request along with the
            // output.
            sim::power_models().charger->inject_boost_fault();
            tick();
            EXPECT_EQ(log.count("OTG fault detected, disabling OTG"), 1u);
        }
        EXPECT_FALSE(power_is_otg_enabled(power));
        EXPECT_FALSE(zarn_hal_power_is_otg_enabled());
        // Had the request survived the fault, this tick would switch the output on again, as
        // happened when USB was removed.
        tick();
        EXPECT_FALSE(zarn_hal_power_is_otg_enabled());

        // Without USB a new request takes effect inside the call, with no tick needed, and the
        // earlier fault does not block it.
        power_enable_otg(power, true);
        EXPECT_TRUE(zarn_hal_power_is_otg_enabled());
        power_enable_otg(power, false);
        EXPECT_FALSE(power_is_otg_enabled(power));
        EXPECT_FALSE(zarn_hal_power_is_otg_enabled());
        take_events();
    });
}

} // namespace
