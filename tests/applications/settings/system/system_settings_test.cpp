// System settings: rows open at the stored values (a value outside a row touches nothing until the
// row is changed) and each change is written through the row's value column at once.
#include <gtest/gtest.h>

#include <functional>

#include "applications/services/gui/gui.h"
#include "applications/services/input/input.h"
#include "applications/settings/system/system_settings.h"
#include "targets/zarn_hal/zarn_hal_resources.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_spi_config.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/pubsub.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

constexpr uint32_t kWaitMs = 5000;
// Rows in display order.
constexpr int kLogDeviceRow = 5;
constexpr int kLogBaudRateRow = 6;

struct Services {
    Gui* gui;
    ZarnPubSub* input_events;
};

Services& services() {
    static Services started = [] {
        Services made{};
        zarn_hal_resources_init_early();
        zarn_hal_spi_config_init_early();
        made.input_events = zarn_pubsub_alloc();
        zarn_record_create(RECORD_INPUT_EVENTS, made.input_events);
        zarn_thread_start(zarn_thread_alloc_service("GuiSrv", 2048, gui_srv, nullptr));
        made.gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
        return made;
    }();
    return started;
}

void click(InputKey key) {
    static uint32_t counter;
    InputEvent event{};
    event.sequence_source = InputSequenceSourceHardware;
    event.sequence_counter = ++counter;
    event.key = key;
    for(InputType type : {InputTypePress, InputTypeShort, InputTypeRelease}) {
        event.type = type;
        zarn_pubsub_publish(services().input_events, &event);
    }
}

// Waits (bounded) until `done` holds.
bool wait_until(const std::function<bool()>& done) {
    const uint32_t start = zarn_get_tick();
    while(!done()) {
        if(zarn_get_tick() - start > kWaitMs) return false;
        zarn_delay_ms(2);
    }
    return true;
}

// Runs the application until `body` is done with it, then leaves it with Back.
void with_app(const std::function<void()>& body) {
    services();
    ZarnThread* app = zarn_thread_alloc_ex("System", 2048, system_settings_app, nullptr);
    zarn_thread_start(app);
    ASSERT_TRUE(wait_until([] { return gui_active_view_port_count(services().gui, GuiLayerFullscreen) == 1; }));
    body();
    click(InputKeyBack);
    EXPECT_TRUE(zarn_thread_join(app));
    zarn_thread_free(app);
}

TEST(SystemSettings, ABaudRateStepIsStoredThroughTheValueColumn) {
    fw_test_run([] {
        zarn_hal_rtc_set_log_baud_rate(ZarnHalRtcLogBaudRate230400);
        zarn_hal_rtc_set_log_device(ZarnHalRtcLogDeviceReserved);
        with_app([] {
            for(int row = 0; row < kLogBaudRateRow; row++) click(InputKeyDown);
            // 230400 is shown fifth, by speed; one step right is 460800.
            click(InputKeyRight);
            EXPECT_TRUE(wait_until([] { return zarn_hal_rtc_get_log_baud_rate() == ZarnHalRtcLogBaudRate460800; }));
            click(InputKeyLeft);
            click(InputKeyLeft);
            EXPECT_TRUE(wait_until([] { return zarn_hal_rtc_get_log_baud_rate() == ZarnHalRtcLogBaudRate115200; }));
        });
        // The reserved log device was shown as the first choice but not written.
        EXPECT_EQ(zarn_hal_rtc_get_log_device(), ZarnHalRtcLogDeviceReserved);
        zarn_hal_rtc_set_log_device(ZarnHalRtcLogDeviceUsart);
        zarn_hal_rtc_set_log_baud_rate(ZarnHalRtcLogBaudRate230400);
    });
}

TEST(SystemSettings, AValueOutsideItsRowStartsAtTheFirstChoice) {
    fw_test_run([] {
        zarn_hal_rtc_set_log_device(ZarnHalRtcLogDeviceReserved);
        with_app([] {
            for(int row = 0; row < kLogDeviceRow; row++) click(InputKeyDown);
            // From "USART", the first choice, one step right is "LPUART".
            click(InputKeyRight);
            EXPECT_TRUE(wait_until([] { return zarn_hal_rtc_get_log_device() == ZarnHalRtcLogDeviceLpuart; }));
            click(InputKeyRight);
            EXPECT_TRUE(wait_until([] { return zarn_hal_rtc_get_log_device() == ZarnHalRtcLogDeviceNone; }));
        });
        zarn_hal_rtc_set_log_device(ZarnHalRtcLogDeviceUsart);
    });
}

} // namespace
