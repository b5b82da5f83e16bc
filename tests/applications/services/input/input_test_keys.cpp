// Test helpers: the input service on the board, key presses and a log of its events.
#include "input_test_keys.h"

#include <mutex>

#include "targets/sim/board_i.h"
#include "targets/zarn_hal/zarn_hal_interrupt.h"
#include "tests/support/fw_test.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"
#include "zarn/core/zarn_string.h"

namespace {

// Starts the input service once, on first use, and lends its event channel and command registry to
// each test body. Key levels go in through the simulated board, and events come back through
// EventLog, whose subscriber stamps them with the tick and queues them for the test to take.
constexpr uint32_t kEventWaitTicks = 2000;
// Events beyond 64 untaken ones are counted as dropped.
constexpr uint32_t kLogSize = 64;
constexpr uint32_t kStartWaitTicks = 5000;

struct Service {
    ZarnPubSub* events;
    CliRegistry* registry;
};

// The service registers its command only once its pins are armed: that is the sign it is ready.
void wait_for_command(CliRegistry* registry) {
    ZarnString* name = zarn_string_alloc_set_str("input");
    CliRegistryCommand command;
    for(uint32_t tick = 0; tick < kStartWaitTicks && !cli_registry_get_command(registry, name, &command); tick++) {
        zarn_delay_tick(1);
    }
    // The loop also ends when its ticks run out, so this lookup decides whether the service came
    // up.
    zarn_check(cli_registry_get_command(registry, name, &command));
    zarn_string_free(name);
}

Service start_service() {
    Service service{};
    fw_test_run([&service] {
        zarn_hal_interrupt_init();
        service.registry = cli_registry_alloc();
        // The registry has to be on record before the service thread starts, as the service
        // registers its command there.
        zarn_record_create(RECORD_CLI, service.registry);
        zarn_thread_start(zarn_thread_alloc_service("InputSrv", 1024, input_srv, nullptr));
        service.events = static_cast<ZarnPubSub*>(zarn_record_open(RECORD_INPUT_EVENTS));
        wait_for_command(service.registry);
    });
    return service;
}

} // namespace

void with_input_service(const std::function<void(ZarnPubSub* events, CliRegistry* registry)>& body) {
    // A local static is initialised on the first call only; later tests share the same running
    // service.
    static const Service service = start_service();
    fw_test_run([&body] { body(service.events, service.registry); });
}

void input_test_key(const char* name, bool pressed) {
    zarn_check(sim::board_key_set(name, pressed));
}

void input_test_warp_to(uint32_t tick) {
    // The signed difference works across a tick wrap. A target already passed, such as 100 at tick
    // 130, gives -30 and no warp.
    const int32_t ahead = int32_t(tick - zarn_get_tick());
    if(ahead > 0) fw_test_warp(uint32_t(ahead));
}

EventLog::EventLog(ZarnPubSub* events) : events_(events) {
    // The queue must exist before subscribing, since an event may arrive straight after.
    queue_ = zarn_message_queue_alloc(kLogSize, sizeof(Published));
    subscription_ = zarn_pubsub_subscribe(events_, on_event, this);
}

EventLog::~EventLog() {
    // Unsubscribing first keeps on_event from using a freed queue.
    zarn_pubsub_unsubscribe(events_, subscription_);
    zarn_message_queue_free(queue_);
}

void EventLog::on_event(const void* message, void* context) {
    EventLog* log = static_cast<EventLog*>(context);
    const Published published{*static_cast<const InputEvent*>(message), zarn_get_tick()};
    // With no wait, a full log cannot hold up the publisher.
    if(zarn_message_queue_put(log->queue_, &published, 0) != ZarnStatusOk) log->dropped_++;
}

std::optional<Published> EventLog::next() {
    Published published;
    if(zarn_message_queue_get(queue_, &published, kEventWaitTicks) != ZarnStatusOk) return std::nullopt;
    return published;
}

std::vector<Published> EventLog::take(size_t count) {
    std::vector<Published> events;
    while(events.size() < count) {
        std::optional<Published> published = next();
        // A timeout ends the list early, so callers have to check its size.
        if(!published) break;
        events.push_back(*published);
    }
    return events;
}
