// Notification tests: storage, GUI and notification services started once per process on the board.
#include "notification_test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "applications/services/gui/gui.h"
#include "applications/services/input/input.h"
#include "applications/services/notification/notification_messages.h"
#include "targets/sim/board_i.h"
#include "targets/zarn_hal/zarn_hal_i2c_config.h"
#include "targets/zarn_hal/zarn_hal_light.h"
#include "targets/zarn_hal/zarn_hal_speaker.h"
#include "targets/zarn_hal/zarn_hal_vibro.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

// Brings up the services on a firmware thread and gives test bodies one shared environment. The
// first with_notification call runs start_services, which fills the static environment; every call
// then waits for queued notifications, empties the traces and runs the body. The trace and LED
// helpers send text commands to the simulated board and parse its replies.
constexpr uint32_t kGuiStackSize = 2048;
constexpr uint32_t kNotificationStackSize = 1536;
constexpr uint32_t kPollMs = 5;

NotificationTestEnv& env() {
    static NotificationTestEnv instance{};
    return instance;
}

std::string board(const std::string& command) {
    return sim::board().control->execute(command);
}

void start_services() {
    fw_test_run([] {
        env().storage = storage_test_open();
        zarn_hal_i2c_init_early();
        zarn_hal_light_init();
        zarn_hal_i2c_init();
        zarn_hal_speaker_init();
        zarn_hal_vibro_init();
        env().input_events = zarn_pubsub_alloc();
        zarn_record_create(RECORD_INPUT_EVENTS, env().input_events);
        zarn_thread_start(zarn_thread_alloc_service("GuiSrv", kGuiStackSize, gui_srv, nullptr));
        // The handle is dropped at once; the point is that the GUI record can be opened before the
        // notification service starts.
        zarn_record_open(RECORD_GUI);
        zarn_record_close(RECORD_GUI);
        zarn_thread_start(
            zarn_thread_alloc_service("NotificationSrv", kNotificationStackSize, notification_srv, nullptr));
        env().app = static_cast<NotificationApp*>(zarn_record_open(RECORD_NOTIFICATION));
    });
}

} // namespace

void with_notification(const std::function<void(const NotificationTestEnv& env)>& body) {
    static bool started = false;
    if(!started) {
        // Set before the start, so a failed start is not tried again. The flag is a plain bool, so
        // calls must not overlap.
        started = true;
        start_services();
    }
    fw_test_run([&body] {
        // Everything start-up or an earlier test queued has been played.
        notification_message_block(env().app, &sequence_empty);
        // Reading a trace empties it, so the results are thrown away.
        for(const char* channel : {"led", "speaker", "vibro"}) notification_test_trace(channel);
        body(env());
    });
}

std::vector<TraceLine> notification_test_trace(const char* channel) {
    std::istringstream reply(board(std::string("trace ") + channel));
    std::vector<TraceLine> lines;
    std::string line;
    std::getline(reply, line);
    EXPECT_EQ(line, "ok");
    while(std::getline(reply, line) && line != "end") {
        const size_t space = line.find(' ');
        // Splits at the first space only, because the state may contain spaces: "120 r=255 g=0 b=0
        // backlight=0" gives 120 and the rest.
        lines.push_back({uint32_t(std::stoul(line.substr(0, space))), line.substr(space + 1)});
    }
    return lines;
}

LedLevels notification_test_parse_led(const std::string& state) {
    LedLevels levels;
    EXPECT_EQ(sscanf(state.c_str(), "r=%d g=%d b=%d backlight=%d", &levels.r, &levels.g, &levels.b,
                  &levels.backlight),
        4)
        << state;
    return levels;
}

LedLevels notification_test_led() {
    const std::string reply = board("led");
    // Drops the first word of the reply. Without a space, npos + 1 wraps to 0 and the whole reply
    // is parsed.
    return notification_test_parse_led(reply.substr(reply.find(' ') + 1));
}

bool notification_test_wait_led(const std::function<bool(const LedLevels&)>& predicate) {
    const uint32_t start = zarn_get_tick();
    while(!predicate(notification_test_led())) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFE to 3 is 5.
        if(zarn_get_tick() - start > kNotificationTestWaitMs) return false;
        zarn_delay_ms(kPollMs);
    }
    return true;
}
