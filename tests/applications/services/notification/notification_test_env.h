// Notification tests on the board: the service with storage, GUI and an input-event channel, and
// the LED, speaker and vibration models read back through their traces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "applications/services/notification/notification_app.h"
#include "applications/services/storage/storage.h"
#include "storage_test_env.h"

// Bound of every wait in these tests, in ms.
constexpr uint32_t kNotificationTestWaitMs = 5000;

// LED controller outputs.
struct LedLevels {
    int r = 0, g = 0, b = 0, backlight = 0;
    bool operator==(const LedLevels&) const = default;
};

// One change of a model's output: the time in ms and what the channel showed from then on
// (LED: "r=.. g=.. b=.. backlight=..", speaker: "freq=.. vol=.." or "off", vibration: "on"/"off").
struct TraceLine {
    uint32_t ms;
    std::string state;
};

struct NotificationTestEnv {
    NotificationApp* app;
    Storage* storage;
    ZarnPubSub* input_events;
};

// Runs `body` on a firmware thread with the services running and every trace emptied. Each body
// leaves the settings, the layers and the stealth flag as it found them.
void with_notification(const std::function<void(const NotificationTestEnv& env)>& body);

// Everything the channel ("led", "speaker", "vibro") traced since the last call.
std::vector<TraceLine> notification_test_trace(const char* channel);
LedLevels notification_test_led();
LedLevels notification_test_parse_led(const std::string& state);

// Waits (bounded) until the LED outputs satisfy `predicate`.
bool notification_test_wait_led(const std::function<bool(const LedLevels&)>& predicate);
