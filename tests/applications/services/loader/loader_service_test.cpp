// Loader service: starts by name and appid, refusals, lock, signals, events, insomnia, heap tracing
// and the deferred launch queue, with the test application table.
#include <gtest/gtest.h>

#include "loader_test_env.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"

namespace {

using Runs = std::vector<LoaderTestRun>;
using Events = std::vector<LoaderEventType>;

// Copies the characters, so that the checks compare text instead of pointers and print it on a
// mismatch. The copy stays valid when the source string is later reused or freed.
std::string text_of(const ZarnString* string) {
    return zarn_string_get_cstr(string);
}

// The hooks and the autorun application have already run when the body is called; with_loader
// keeps their log and runs in env, so the test only inspects what was left behind.
TEST(LoaderService, RunsTheHooksThenTheAutorunApplication) {
    with_loader([](const LoaderTestEnv& env) {
        EXPECT_NE(env.start_log.find("Starting autorun app: Quick"), std::string::npos) << env.start_log;
        // "<null>" is how a run without arguments is recorded, which keeps it apart from one with
        // an empty text.
        EXPECT_EQ(env.autorun_runs, (Runs{{"Quick", "<null>"}}));
        ZarnString* name = zarn_string_alloc_set_str("loader");
        CliRegistryCommand command;
        ASSERT_TRUE(cli_registry_get_command(env.cli, name, &command)) << "registered by the hook";
        // Compared for equality, so an additional flag on the command would fail here too.
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        zarn_string_free(name);
    });
}

TEST(LoaderService, StartsByNameOrAppidWithItsArguments) {
    struct Case {
        const char* name;
        const char* args;
        const char* seen_args;
    };
    // The display name and the lower-case appid both start the same application, and its run is
    // recorded as "Waiter" either way.
    const Case cases[] = {
        {"Waiter", "--fast", "--fast"},
        {"waiter", nullptr, "<null>"},
        // An empty argument text is not handed over.
        {"Waiter", "", "<null>"},
    };
    with_loader([&cases](const LoaderTestEnv& env) {
        for(const Case& c : cases) {
            ZarnString* message = zarn_string_alloc();
            ASSERT_EQ(loader_start(env.loader, c.name, c.args, message), LoaderStatusOk) << c.name;
            EXPECT_EQ(text_of(message), "App started");
            // The runs are read only after the application has reported ready, since a successful
            // start alone does not show that it has got as far as recording itself.
            ASSERT_TRUE(loader_test_wait_app_ready());
            EXPECT_EQ(loader_test_take_runs(), (Runs{{"Waiter", c.seen_args}})) << c.name;

            ZarnString* got = zarn_string_alloc();
            EXPECT_TRUE(loader_get_application_name(env.loader, got));
            EXPECT_EQ(text_of(got), "Waiter");
            // The launch path is the text that was passed to loader_start, while the name comes
            // from the application. Started as "waiter", it has the path "waiter" and the name
            // "Waiter".
            EXPECT_TRUE(loader_get_application_launch_path(env.loader, got));
            EXPECT_EQ(text_of(got), c.name);
            EXPECT_TRUE(loader_is_locked(env.loader));
            loader_test_exit(env.loader);

            // Once the application has ended both getters return false, and the content of the
            // string is not looked at.
            EXPECT_FALSE(loader_get_application_name(env.loader, got));
            EXPECT_FALSE(loader_get_application_launch_path(env.loader, got));
            zarn_string_free(got);
            zarn_string_free(message);
        }
    });
}

TEST(LoaderService, RefusesStartsWhileBusyAndUnknownNames) {
    // The field busy_with sets the scene for a case: null leaves the loader free, "lock" takes its
    // lock, and anything else is an application to keep running during the attempt.
    struct Case {
        const char* busy_with;
        const char* name;
        LoaderStatus status;
        const char* text;
    };
    // Being busy is decided before the name is looked up, so NoSuchApp is answered with the locked
    // text while Waiter runs. A bare lock has no application to name, which gives the shorter
    // text.
    const Case cases[] = {
        {nullptr, "NoSuchApp", LoaderStatusErrorUnknownApp, "Application \"NoSuchApp\" not found"},
        // Shortcut labels whose package is missing are unknown too.
        {nullptr, "GPIO", LoaderStatusErrorUnknownApp, "Application \"GPIO\" not found"},
        // Names are matched exactly.
        {nullptr, "WAITER", LoaderStatusErrorUnknownApp, "Application \"WAITER\" not found"},
        {nullptr, "", LoaderStatusErrorUnknownApp, "Application \"\" not found"},
        {"Waiter", "Quick", LoaderStatusErrorAppStarted, "Loader is locked, please close the \"Waiter\" first"},
        {"Waiter", "NoSuchApp", LoaderStatusErrorAppStarted, "Loader is locked, please close the \"Waiter\" first"},
        {"lock", "Quick", LoaderStatusErrorAppStarted, "Loader is locked"},
    };
    with_loader([&cases](const LoaderTestEnv& env) {
        for(const Case& c : cases) {
            // A std::string must not be built from a null pointer, so a free loader is represented
            // by the empty text.
            const std::string busy = c.busy_with ? c.busy_with : "";
            if(busy == "lock") {
                ASSERT_TRUE(loader_lock(env.loader));
            } else if(!busy.empty()) {
                loader_test_start_waiting(env.loader, c.busy_with);
            }
            // Log and listener start after the busy application is up, so its own start does not
            // add to the lines and events counted here.
            LogCapture log;
            LoaderEvents events(env.loader);
            ZarnString* message = zarn_string_alloc();
            EXPECT_EQ(loader_start(env.loader, c.name, nullptr, message), c.status) << c.name;
            EXPECT_EQ(text_of(message), c.text);
            // The line carries the numeric status and the same text as the message, as in `Status
            // [2]: Application "NoSuchApp" not found`.
            EXPECT_EQ(log.count(std::string("Status [") + std::to_string(c.status) + "]: " + c.text), 1U)
                << log.text();
            // Listeners that saw the attempt hear that nothing is coming, unless an application runs.
            const Events expected = busy.empty() || busy == "lock"
                                        ? Events{LoaderEventTypeApplicationBeforeLoad, LoaderEventTypeNoMoreAppsInQueue}
                                        : Events{LoaderEventTypeApplicationBeforeLoad};
            EXPECT_EQ(events.all(), expected) << c.name;
            zarn_string_free(message);

            // Undoes the setup the way it was made, so the next case begins with a free loader.
            if(busy == "lock") {
                loader_unlock(env.loader);
            } else if(!busy.empty()) {
                loader_test_exit(env.loader);
            }
            // The only run allowed is that of the application that kept the loader busy; the
            // refused start must add none.
            const Runs runs = busy == "Waiter" ? Runs{{"Waiter", "<null>"}} : Runs{};
            EXPECT_EQ(loader_test_take_runs(), runs) << c.name;
        }
    });
}

TEST(LoaderService, FailureWithoutTextBufferLogsTheStatusAlone) {
    with_loader([](const LoaderTestEnv& env) {
        LogCapture log;
        // The message buffer is optional. Without one no text is logged, and the line break in the
        // pattern below proves that nothing follows the bracket.
        EXPECT_EQ(loader_start(env.loader, "NoSuchApp", nullptr, nullptr), LoaderStatusErrorUnknownApp);
        EXPECT_EQ(log.count("Status [2]\r\n"), 1U) << log.text();
    });
}

TEST(LoaderService, LockHoldsOffStartsUntilUnlocked) {
    with_loader([](const LoaderTestEnv& env) {
        EXPECT_FALSE(loader_is_locked(env.loader));
        ASSERT_TRUE(loader_lock(env.loader));
        EXPECT_TRUE(loader_is_locked(env.loader));
        // The lock does not nest: a second attempt returns false at once, and the single unlock
        // below is enough to free the loader.
        EXPECT_FALSE(loader_lock(env.loader)) << "a second lock";
        ZarnString* name = zarn_string_alloc();
        EXPECT_FALSE(loader_get_application_name(env.loader, name)) << "the lock is no application";
        // A held lock makes the loader busy, yet there is no application to receive a signal, so
        // the call returns false.
        EXPECT_FALSE(loader_signal(env.loader, ZarnSignalExit, nullptr));
        loader_unlock(env.loader);
        EXPECT_FALSE(loader_is_locked(env.loader));

        loader_test_start_waiting(env.loader, "Waiter");
        // A lock that was refused must not be paired with an unlock, because unlocking without a
        // lock stops the system. That is why none follows here.
        EXPECT_FALSE(loader_lock(env.loader)) << "locked while an application runs";
        loader_test_exit(env.loader);
        EXPECT_TRUE(loader_lock(env.loader));
        loader_unlock(env.loader);
        zarn_string_free(name);
        loader_test_take_runs();
    });
}

TEST(LoaderService, SignalsReachTheRunningApplication) {
    with_loader([](const LoaderTestEnv& env) {
        EXPECT_FALSE(loader_signal(env.loader, ZarnSignalCustom, nullptr)) << "nothing runs";
        loader_test_start_waiting(env.loader, "Waiter");
        // Only the address is used, as a recognisable argument; the value is never read.
        int marker;
        EXPECT_TRUE(loader_signal(env.loader, ZarnSignalCustom, &marker));
        EXPECT_EQ(loader_test_last_signal_arg(), &marker);
        // False covers both an application that ignores the signal and a loader with nothing
        // running, so the result alone does not tell the two apart.
        EXPECT_FALSE(loader_signal(env.loader, ZarnSignalCustom + 1, nullptr)) << "not handled";

        LogCapture log;
        LoaderEvents events(env.loader);
        // True means that the application accepted the signal, not that it has ended, hence the
        // wait for the events.
        ASSERT_TRUE(loader_signal(env.loader, ZarnSignalExit, nullptr));
        ASSERT_TRUE(events.wait_for(LoaderEventTypeNoMoreAppsInQueue));
        EXPECT_EQ(events.all(), (Events{LoaderEventTypeApplicationStopped, LoaderEventTypeNoMoreAppsInQueue}));
        // 7 is the value Waiter returns on exit. This line and the heap line must be in the log by
        // the time the queue-empty event arrives.
        EXPECT_EQ(log.count("App returned: 7"), 1U) << log.text();
        EXPECT_EQ(log.count("Application stopped. Free heap: "), 1U) << log.text();

        loader_test_start_waiting(env.loader, "Stubborn");
        // Stubborn turns the exit signal down and keeps running, so the loader stays locked until
        // the test releases it.
        EXPECT_FALSE(loader_signal(env.loader, ZarnSignalExit, nullptr)) << "ignored";
        EXPECT_TRUE(loader_is_locked(env.loader));
        loader_test_release_stubborn();
        ASSERT_TRUE(events.wait_for(LoaderEventTypeApplicationStopped));
        loader_test_take_runs();
    });
}

TEST(LoaderService, EventsOfAStartAndStopComeInOrder) {
    with_loader([](const LoaderTestEnv& env) {
        LoaderEvents events(env.loader);
        ASSERT_EQ(loader_start(env.loader, "Quick", nullptr, nullptr), LoaderStatusOk);
        // Waiting for the last event of the sequence guarantees that the earlier ones are already
        // collected when they are compared.
        ASSERT_TRUE(events.wait_for(LoaderEventTypeNoMoreAppsInQueue));
        // A successful load has no event of its own in this sequence: the stop follows directly on
        // the announcement of the attempt.
        EXPECT_EQ(events.all(), (Events{LoaderEventTypeApplicationBeforeLoad, LoaderEventTypeApplicationStopped,
                                    LoaderEventTypeNoMoreAppsInQueue}));
        EXPECT_EQ(loader_test_take_runs(), (Runs{{"Quick", "<null>"}}));
    });
}

TEST(LoaderService, KeepsTheDeviceAwakeUnlessTheApplicationIsInsomniaSafe) {
    struct Case {
        const char* name;
        bool sleep_while_running;
    };
    const Case cases[] = {{"Waiter", false}, {"Calm", true}};
    with_loader([&cases](const LoaderTestEnv& env) {
        // Sleep has to be allowed beforehand. If something else kept the device awake, Waiter
        // would pass for the wrong reason and Calm would fail.
        ASSERT_TRUE(zarn_hal_power_sleep_available());
        for(const Case& c : cases) {
            loader_test_start_waiting(env.loader, c.name);
            EXPECT_EQ(zarn_hal_power_sleep_available(), c.sleep_while_running) << c.name;
            loader_test_exit(env.loader);
            // Shows that the hold taken for Waiter is given back when it ends; one left over would
            // also spoil the next case.
            EXPECT_TRUE(zarn_hal_power_sleep_available()) << c.name;
        }
        loader_test_take_runs();
    });
}

TEST(LoaderService, TracesTheApplicationHeapUnlessTheTrackModeIsNone) {
    struct Case {
        ZarnHalRtcHeapTrackMode mode;
        bool traced;
    };
    const Case cases[] = {
        {ZarnHalRtcHeapTrackModeNone, false},
        {ZarnHalRtcHeapTrackModeMain, true},
        {ZarnHalRtcHeapTrackModeTree, true},
        {ZarnHalRtcHeapTrackModeAll, true},
    };
    with_loader([&cases](const LoaderTestEnv& env) {
        // The mode is a device setting that outlasts this test, so the old value is kept and
        // restored after the loop.
        const ZarnHalRtcHeapTrackMode saved = zarn_hal_rtc_get_heap_track_mode();
        for(const Case& c : cases) {
            // Set before the start, so that the mode is in force for the whole life of the
            // application.
            zarn_hal_rtc_set_heap_track_mode(c.mode);
            LogCapture log;
            LoaderEvents events(env.loader);
            ASSERT_EQ(loader_start(env.loader, "Leaky", nullptr, nullptr), LoaderStatusOk);
            ASSERT_TRUE(events.wait_for(LoaderEventTypeApplicationStopped));
            // The balance must be logged before the stop event is published, because the log is
            // read right after that event.
            EXPECT_EQ(log.count("Leaky allocation balance: "), c.traced ? 1U : 0U) << int(c.mode);
#ifdef KORVEX_HEAP_ROUTING
            // The amount is compared only in builds with heap routing; other builds check just
            // that the line is there. Leaky leaves 64 unfreed.
            if(c.traced) {
                EXPECT_EQ(log.count("Leaky allocation balance: 64"), 1U) << log.text();
            }
#endif
        }
        zarn_hal_rtc_set_heap_track_mode(saved);
        loader_test_take_runs();
    });
}

TEST(LoaderService, DeferredLaunchesRunInOrderAfterTheApplicationEnds) {
    struct Launch {
        const char* name;
        const char* args;
    };
    struct Case {
        const char* what;
        std::vector<Launch> queued;
        bool clear;
        Runs runs;
    };
    // Four entries fill the queue, and a fifth would stop the system, as the death test below
    // shows. A launch that fails is passed over and the next one is still tried.
    const Case cases[] = {
        {"two launches", {{"Quick", "a"}, {"Quick", "b"}}, false, {{"Quick", "a"}, {"Quick", "b"}}},
        {"a failing launch is skipped", {{"NoSuchApp", nullptr}, {"Quick", "c"}}, false, {{"Quick", "c"}}},
        {"only failures", {{"NoSuchApp", nullptr}}, false, {}},
        {"cleared", {{"Quick", "d"}, {"Quick", "e"}}, true, {}},
        {"a full queue", {{"Quick", "1"}, {"Quick", "2"}, {"Quick", "3"}, {"Quick", "4"}}, false,
            {{"Quick", "1"}, {"Quick", "2"}, {"Quick", "3"}, {"Quick", "4"}}},
    };
    with_loader([&cases](const LoaderTestEnv& env) {
        for(const Case& c : cases) {
            // Waiter holds the loader, so the entries pile up and none of them runs before the
            // exit signal below.
            loader_test_start_waiting(env.loader, "Waiter");
            for(const Launch& launch : c.queued) {
                loader_enqueue_launch(env.loader, launch.name, launch.args, LoaderDeferredLaunchFlagNone);
            }
            if(c.clear) loader_clear_launch_queue(env.loader);
            // Discards Waiter's own run, so that only the deferred launches are compared later.
            loader_test_take_runs();

            LogCapture log;
            LoaderEvents events(env.loader);
            ASSERT_TRUE(loader_signal(env.loader, ZarnSignalExit, nullptr));
            ASSERT_TRUE(events.wait_for(LoaderEventTypeNoMoreAppsInQueue)) << c.what;
            EXPECT_EQ(loader_test_take_runs(), c.runs) << c.what;
            // Every entry taken from the queue is logged, even one that then fails: the case with
            // NoSuchApp and Quick logs two lines but records one run. A cleared queue logs none.
            EXPECT_EQ(log.count("Deferred launch: "), c.clear ? 0U : c.queued.size()) << c.what;
            // The queue-empty event comes once, after the last launch has ended.
            const std::vector<LoaderEventType> all = events.all();
            EXPECT_EQ(std::count(all.begin(), all.end(), LoaderEventTypeNoMoreAppsInQueue), 1) << c.what;
            EXPECT_EQ(all.back(), LoaderEventTypeNoMoreAppsInQueue) << c.what;
            // The extra one is Waiter's stop. Two launches give 2 + 1 = 3 stops, and a launch that
            // failed adds none, so "only failures" gives 0 + 1 = 1. The cast matches the signed
            // result of std::count.
            EXPECT_EQ(std::count(all.begin(), all.end(), LoaderEventTypeApplicationStopped),
                long(c.runs.size()) + 1)
                << c.what;
        }
    });
}

// The name and arguments of a queued launch have to outlive the application that queued them, so
// the copies must not be charged to its heap balance.
TEST(LoaderService, AnApplicationCanQueueTheNextOneWithoutOwningTheCopies) {
    with_loader([](const LoaderTestEnv& env) {
        const ZarnHalRtcHeapTrackMode saved = zarn_hal_rtc_get_heap_track_mode();
        // Any mode other than None would do; without tracing there is no balance line to check.
        zarn_hal_rtc_set_heap_track_mode(ZarnHalRtcHeapTrackModeMain);
        LogCapture log;
        LoaderEvents events(env.loader);
        ASSERT_EQ(loader_start(env.loader, "Chainer", "next", nullptr), LoaderStatusOk);
        // The queue-empty event comes after both applications have ended, so this one wait covers
        // Chainer and the Quick it queued.
        ASSERT_TRUE(events.wait_for(LoaderEventTypeNoMoreAppsInQueue));
        EXPECT_EQ(loader_test_take_runs(), (Runs{{"Quick", "next"}}));
        // Copies charged to Chainer would still be allocated when it ends and would show up as a
        // balance above 0.
        EXPECT_EQ(log.count("Chainer allocation balance: 0"), 1U) << log.text();
        zarn_hal_rtc_set_heap_track_mode(saved);
    });
}

// A failed check ends the whole process, so each case runs in the child process that EXPECT_DEATH
// creates, and the test program itself goes on.
TEST(LoaderServiceDeathTest, MisuseStopsTheSystem) {
    struct Case {
        const char* what;
        std::function<void(Loader*)> misuse;
    };
    const Case cases[] = {
        {"unlock without a lock", [](Loader* loader) { loader_unlock(loader); loader_is_locked(loader); }},
        {"a fifth deferred launch",
            [](Loader* loader) {
                // The calls with i from 0 to 3 fill the four places; the one with i = 4 finds the
                // queue full and fails the check.
                for(int i = 0; i < 5; i++) loader_enqueue_launch(loader, "Quick", nullptr, LoaderDeferredLaunchFlagNone);
            }},
    };
    for(const Case& c : cases) {
        // The loader is started inside the statement, so it comes up in the child along with the
        // misuse. The text must appear in the child's error output, which rules out a death for
        // some other reason.
        EXPECT_DEATH(with_loader([&c](const LoaderTestEnv& env) { c.misuse(env.loader); }), "zarn_check failed")
            << c.what;
    }
}

} // namespace
