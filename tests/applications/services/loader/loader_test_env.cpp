// Loader tests: storage, GUI, dialogs and loader services started once per process, test applications.
#include "loader_test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "applications/services/dialogs/dialogs.h"
#include "applications/services/gui/gui.h"
#include "tests/support/fw_test.h"
#include "zarn/core/check.h"
#include "zarn/core/event_flag.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

namespace {

// Gives loader tests a running loader and small applications whose starts they can observe and
// steer. The first with_loader call starts the services; each call then runs its body on a
// firmware thread with the shared handles. Applications append their starts to one mutex-guarded
// record and release a semaphore once ready, and the helpers drain or wait on these. A typical
// test starts an application, waits until it is ready, signals it, and waits for the stop event
// through LoaderEvents, which has to be subscribed before the action it watches.
constexpr uint32_t kGuiStackSize = 2048;
constexpr uint32_t kDialogsStackSize = 1024;
constexpr uint32_t kLoaderStackSize = 2048;
constexpr size_t kLeakBytes = 64;

// Shared by application threads and test threads. The mutex covers runs and last_signal_arg; the
// semaphore and the event flag are set once in start_services, before the loader starts, and are
// used without it.
struct AppRecord {
    std::mutex mutex;
    std::vector<LoaderTestRun> runs;
    void* last_signal_arg = nullptr;
    ZarnSemaphore* ready = nullptr;
    ZarnEventFlag* stubborn_release = nullptr;
};

AppRecord& app_record() {
    // Never deleted, so no static destructor removes the mutex while a thread still runs at
    // process exit.
    static AppRecord* record = new AppRecord();
    return *record;
}

void record_run(const char* name, void* args) {
    AppRecord& record = app_record();
    std::lock_guard lock(record.mutex);
    // Both texts are copied into strings, so args need not outlive the run; a null argument stays
    // distinguishable from an empty one.
    record.runs.push_back({name, args ? static_cast<const char*>(args) : "<null>"});
}

bool waiter_signal(uint32_t signal, void* arg, void* context) {
    if(signal == ZarnSignalExit) {
        // The context is the thread id given in run_until_exit; setting flag 1 ends that thread's
        // wait, and the application then returns by itself.
        zarn_thread_flags_set(context, 1);
        return true;
    }
    if(signal == ZarnSignalCustom) {
        std::lock_guard lock(app_record().mutex);
        app_record().last_signal_arg = arg;
        return true;
    }
    return false;
}

int32_t run_until_exit(const char* name, void* args) {
    record_run(name, args);
    // The callback has to be in place before the semaphore is released, or a test could send its
    // signal with nothing there to answer it.
    zarn_thread_set_signal_callback(zarn_thread_get_current(), waiter_signal, zarn_thread_get_current_id());
    zarn_semaphore_release(app_record().ready);
    // The bound lets the application end even if its test never sends the exit signal; the return
    // value is 7 either way.
    zarn_thread_flags_wait(1, ZarnFlagWaitAny, kLoaderTestWaitMs);
    return 7;
}

int32_t waiter_app(void* args) {
    return run_until_exit("Waiter", args);
}

int32_t calm_app(void* args) {
    return run_until_exit("Calm", args);
}

int32_t stubborn_app(void* args) {
    record_run("Stubborn", args);
    // Drops a release left over from earlier, which would end the wait below at once. It comes
    // before the ready semaphore, so a release made after the test saw "ready" is not wiped.
    zarn_event_flag_clear(app_record().stubborn_release, 1);
    zarn_semaphore_release(app_record().ready);
    zarn_event_flag_wait(app_record().stubborn_release, 1, ZarnFlagWaitAny, kLoaderTestWaitMs);
    return 0;
}

int32_t quick_app(void* args) {
    record_run("Quick", args);
    return 0;
}

// What "Leaky" keeps; each run drops the previous block on purpose.
void* volatile leaked_block;

// Not recorded: the record's own allocations would count in its balance.
int32_t leaky_app(void* args) {
    // The pointer is volatile, so the store must happen and the allocation cannot be optimised
    // away.
    leaked_block = malloc(kLeakBytes);
    return 0;
}

// Queues "Quick" with its own argument text, then ends.
int32_t chainer_app(void* args) {
    Loader* loader = static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
    loader_enqueue_launch(loader, "Quick", static_cast<const char*>(args), LoaderDeferredLaunchFlagNone);
    zarn_record_close(RECORD_LOADER);
    return 0;
}

const KorvexInternalApplication kSettingsApps[] = {
    {waiter_app, "Waiter", "waiter", 2048, nullptr, KorvexInternalApplicationFlagDefault},
    {stubborn_app, "Stubborn", "stubborn", 2048, nullptr, KorvexInternalApplicationFlagDefault},
    {calm_app, "Calm", "calm", 2048, nullptr, KorvexInternalApplicationFlagInsomniaSafe},
};

const KorvexInternalApplication kSystemApps[] = {
    {quick_app, "Quick", "quick", 2048, nullptr, KorvexInternalApplicationFlagDefault},
    {leaky_app, "Leaky", "leaky", 2048, nullptr, KorvexInternalApplicationFlagDefault},
    {chainer_app, "Chainer", "chainer", 2048, nullptr, KorvexInternalApplicationFlagDefault},
};

const KorvexExternalApplication kExternalApps[] = {
    {"GPIO", nullptr, "/ext/apps/GPIO/gpio.kap"},
};

CliRegistry* test_registry;

// The on-start hooks of this test firmware: the command registry, then the loader's own hook.
void run_test_hooks() {
    test_registry = cli_registry_alloc();
    // The registry is published before the loader's hook runs, because that hook adds its command
    // to it.
    zarn_record_create(RECORD_CLI, test_registry);
    loader_on_system_start();
}

// Initialised by position: each table pointer is followed by its count, and the nullptr, 0 pairs
// are empty tables. The last entry names the autorun application.
const LoaderTables kTables = {
    kSettingsApps,
    std::size(kSettingsApps),
    kSystemApps,
    std::size(kSystemApps),
    nullptr,
    0,
    nullptr,
    0,
    kExternalApps,
    std::size(kExternalApps),
    run_test_hooks,
    "Quick",
};

LoaderTestEnv& env() {
    static LoaderTestEnv instance{};
    return instance;
}

void start_services() {
    fw_test_run([] {
        app_record().ready = zarn_semaphore_alloc(8, 0);
        app_record().stubborn_release = zarn_event_flag_alloc();
        env().storage = storage_test_open();
        zarn_record_create(RECORD_INPUT_EVENTS, zarn_pubsub_alloc());
        // The handle opened next comes from the record of this service, so the thread has to be
        // started first.
        zarn_thread_start(zarn_thread_alloc_service("GuiSrv", kGuiStackSize, gui_srv, nullptr));
        env().gui = static_cast<Gui*>(zarn_record_open(RECORD_GUI));
        zarn_thread_start(zarn_thread_alloc_service("DialogsSrv", kDialogsStackSize, dialogs_srv, nullptr));

        // Capturing begins before the loader thread starts, so its first lines and the "Launch
        // queue empty" line are not missed.
        LogCapture log;
        zarn_thread_start(zarn_thread_alloc_service(
            "LoaderSrv", kLoaderStackSize, loader_srv, const_cast<LoaderTables*>(&kTables)));
        env().loader = static_cast<Loader*>(zarn_record_open(RECORD_LOADER));
        env().cli = static_cast<CliRegistry*>(zarn_record_open(RECORD_CLI));
        // The autorun application has ended once the loader reports an empty queue.
        const uint32_t start = zarn_get_tick();
        // Unsigned subtraction stays right when the tick counter wraps. On timeout the setup goes
        // on with what was logged so far.
        while(log.count("Launch queue empty") == 0 && zarn_get_tick() - start < kLoaderTestWaitMs) {
            zarn_delay_ms(10);
        }
        env().start_log = log.text();
        // Taking the runs also empties the record, so the first test does not see the autorun
        // start.
        env().autorun_runs = loader_test_take_runs();
    });
}

} // namespace

const LoaderTables& loader_test_tables() {
    return kTables;
}

void with_loader(const std::function<void(const LoaderTestEnv& env)>& body) {
    static std::once_flag started;
    std::call_once(started, start_services);
    fw_test_run([&body] {
        body(env());
        // Checked after every body, so a busy loader is reported by the test that left it so and
        // not by the next one.
        EXPECT_FALSE(loader_is_locked(env().loader)) << "the test left the loader busy";
    });
}

std::vector<LoaderTestRun> loader_test_take_runs() {
    AppRecord& record = app_record();
    std::lock_guard lock(record.mutex);
    std::vector<LoaderTestRun> runs;
    // The swap under the lock hands over the list and empties the record in one step, so no run is
    // lost or returned twice.
    runs.swap(record.runs);
    return runs;
}

bool loader_test_wait_app_ready() {
    // Takes one permit, and each start of a waiting application gives one. A permit left untaken
    // would make the wait for a later start return early.
    return zarn_semaphore_acquire(app_record().ready, kLoaderTestWaitMs) == ZarnStatusOk;
}

void* loader_test_last_signal_arg() {
    std::lock_guard lock(app_record().mutex);
    return app_record().last_signal_arg;
}

// Call it after loader_test_wait_app_ready, since "Stubborn" clears the flag on its way to ready.
void loader_test_release_stubborn() {
    zarn_event_flag_set(app_record().stubborn_release, 1);
}

// The semaphore exists before the subscription, because on_event may run as soon as the
// subscription is made.
LoaderEvents::LoaderEvents(Loader* loader) : loader_(loader), arrived_(zarn_semaphore_alloc(64, 0)) {
    subscription_ = zarn_pubsub_subscribe(loader_get_pubsub(loader), on_event, this);
}

LoaderEvents::~LoaderEvents() {
    // Unsubscribing comes first, so that no later event releases a freed semaphore.
    zarn_pubsub_unsubscribe(loader_get_pubsub(loader_), subscription_);
    zarn_semaphore_free(arrived_);
}

bool LoaderEvents::wait_for(LoaderEventType type) {
    for(;;) {
        {
            std::lock_guard lock(mutex_);
            const auto found = std::find(events_.begin() + long(waited_), events_.end(), type);
            if(found != events_.end()) {
                // Skipped events cannot be waited for later: with A, B, A stored, waiting for B
                // sets waited_ to 2, and a wait for A then finds the third event.
                waited_ = size_t(found - events_.begin()) + 1;
                return true;
            }
        }
        // The lock is free here so on_event can store. Surplus permits only cause another scan,
        // and the time limit starts anew with each arrival.
        if(zarn_semaphore_acquire(arrived_, kLoaderTestWaitMs) != ZarnStatusOk) return false;
    }
}

std::vector<LoaderEventType> LoaderEvents::all() {
    std::lock_guard lock(mutex_);
    return events_;
}

void LoaderEvents::on_event(const void* message, void* context) {
    auto* self = static_cast<LoaderEvents*>(context);
    {
        std::lock_guard lock(self->mutex_);
        self->events_.push_back(static_cast<const LoaderEvent*>(message)->type);
    }
    // Released after the event is stored, so a woken waiter finds it.
    zarn_semaphore_release(self->arrived_);
}

void loader_test_start_waiting(Loader* loader, const char* name, const char* args) {
    // A failed ASSERT only leaves this helper; the calling test goes on.
    ASSERT_EQ(loader_start(loader, name, args, nullptr), LoaderStatusOk) << name;
    ASSERT_TRUE(loader_test_wait_app_ready()) << name;
}

void loader_test_exit(Loader* loader) {
    // Subscribed before the signal, or a quick stop could be missed.
    LoaderEvents events(loader);
    ASSERT_TRUE(loader_signal(loader, ZarnSignalExit, nullptr));
    ASSERT_TRUE(events.wait_for(LoaderEventTypeApplicationStopped));
}

void loader_test_key(InputKey key, InputType type) {
    static uint32_t counter;
    ZarnPubSub* input_events = static_cast<ZarnPubSub*>(zarn_record_open(RECORD_INPUT_EVENTS));
    InputEvent event{};
    event.sequence_source = InputSequenceSourceHardware;
    // The three steps of one key press share a number, and the next press gets a new one.
    event.sequence_counter = ++counter;
    event.key = key;
    for(InputType step : {InputTypePress, type, InputTypeRelease}) {
        event.type = step;
        zarn_pubsub_publish(input_events, &event);
    }
    zarn_record_close(RECORD_INPUT_EVENTS);
}

bool loader_test_wait_fullscreen(Gui* gui, size_t count, uint32_t timeout_ms) {
    const uint32_t start = zarn_get_tick();
    while(gui_active_view_port_count(gui, GuiLayerFullscreen) != count) {
        if(zarn_get_tick() - start > timeout_ms) return false;
        zarn_delay_ms(5);
    }
    return true;
}
