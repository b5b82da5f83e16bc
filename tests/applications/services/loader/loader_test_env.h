// Loader tests: the loader service on the board with the storage and GUI services, started with a
// small application table of test applications whose runs are recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "applications/services/gui/gui.h"
#include "applications/services/input/input.h"
#include "applications/services/loader/loader_i.h"
#include "applications/services/storage/storage.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "storage_test_env.h"
#include "zarn/core/semaphore.h"

// Bound of every wait in these tests, in ms.
constexpr uint32_t kLoaderTestWaitMs = 5000;

// One start of a test application: its name and its argument text ("<null>" for none).
struct LoaderTestRun {
    std::string name;
    std::string args;
    bool operator==(const LoaderTestRun&) const = default;
};

// The services' handles, valid inside a with_loader body.
struct LoaderTestEnv {
    Loader* loader;
    Gui* gui;
    Storage* storage;
    // The registry the loader's on-start hook added its command to.
    CliRegistry* cli;
    // What the services logged until the autorun application had ended, and its runs.
    std::string start_log;
    std::vector<LoaderTestRun> autorun_runs;
};

// The tables the test loader searches:
// settings "Waiter" (waiter), "Stubborn" (stubborn), "Calm" (calm, insomnia-safe);
// system "Quick" (quick), "Leaky" (leaky), "Chainer" (chainer); shortcut "GPIO" -> "/ext/apps/GPIO/gpio.kap".
// "Waiter" runs until it gets the exit signal; it answers ZarnSignalCustom with true and keeps the
// argument. "Stubborn" ignores signals until loader_test_release_stubborn. "Calm" runs like
// "Waiter". "Quick" returns at once; "Leaky" returns keeping 64 bytes, and its runs are not recorded. "Chainer" (not recorded either) queues
// "Quick" with its own arguments and returns.
const LoaderTables& loader_test_tables();

// Runs `body` on a firmware thread with the services running. Every body must leave the loader
// idle, unlocked and with an empty launch queue.
void with_loader(const std::function<void(const LoaderTestEnv& env)>& body);

// Runs recorded since the last call, in start order.
std::vector<LoaderTestRun> loader_test_take_runs();

// Waits until a waiting application ("Waiter", "Stubborn" or "Calm") has set up its signal
// handling.
bool loader_test_wait_app_ready();

// The argument of the last ZarnSignalCustom that "Waiter" got.
void* loader_test_last_signal_arg();

// Lets a running "Stubborn" return.
void loader_test_release_stubborn();

// Loader events as they arrive, from its creation on.
class LoaderEvents {
public:
    explicit LoaderEvents(Loader* loader);
    ~LoaderEvents();
    LoaderEvents(const LoaderEvents&) = delete;
    LoaderEvents& operator=(const LoaderEvents&) = delete;

    // Waits (bounded) until an event of `type` arrived that was not waited for before; the events
    // before it are kept for all().
    bool wait_for(LoaderEventType type);
    // Every event so far, in order.
    std::vector<LoaderEventType> all();

private:
    static void on_event(const void* message, void* context);
    Loader* loader_;
    ZarnPubSubSubscription* subscription_;
    ZarnSemaphore* arrived_;
    std::mutex mutex_;
    std::vector<LoaderEventType> events_;
    size_t waited_ = 0;
};

// Starts `name` and waits until its application is ready for signals.
void loader_test_start_waiting(Loader* loader, const char* name, const char* args = nullptr);

// Sends the exit signal and waits until the loader reported the application stopped.
void loader_test_exit(Loader* loader);

// Publishes a complete key press on "input_events" (Press, Short or Long, Release).
void loader_test_key(InputKey key, InputType type = InputTypeShort);

// Waits (at most `timeout_ms`) until `count` view ports are shown in the full-screen layer.
bool loader_test_wait_fullscreen(Gui* gui, size_t count, uint32_t timeout_ms = kLoaderTestWaitMs);
