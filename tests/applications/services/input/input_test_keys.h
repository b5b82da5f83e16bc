// Test helpers: the input service started once on the board, and a log of what it publishes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "applications/services/input/input.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/pubsub.h"

struct Published {
    InputEvent event;
    uint32_t tick;
};

// Runs `body` on a firmware thread once the input service runs with its pins armed. The service
// lives for the whole process; its command sits in `registry`, the record "cli".
void with_input_service(const std::function<void(ZarnPubSub* events, CliRegistry* registry)>& body);

// Presses (true) or releases a key on the board: "up", "down", "left", "right", "ok", "back".
void input_test_key(const char* name, bool pressed);

// Moves the kernel tick forward to `tick` unless it is already there.
void input_test_warp_to(uint32_t tick);

// Everything published on "input_events" while it exists, with the tick of publication.
class EventLog {
public:
    explicit EventLog(ZarnPubSub* events);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // The next event, waiting up to two seconds.
    std::optional<Published> next();
    // The next `count` events; fewer when they do not come within two seconds each.
    std::vector<Published> take(size_t count);
    // Events that found the log full.
    uint32_t dropped() const {
        return dropped_;
    }

private:
    static void on_event(const void* message, void* context);

    ZarnPubSub* events_;
    ZarnMessageQueue* queue_;
    ZarnPubSubSubscription* subscription_;
    std::atomic<uint32_t> dropped_{0};
};
