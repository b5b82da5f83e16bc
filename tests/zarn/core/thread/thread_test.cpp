// Thread life cycle, restart, join, state callbacks, heap-trace balance and enumeration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/thread.h"
#include "zarn/core/thread_list.h"
#include "zarn/core/timer.h"

namespace {

// Follows threads from allocation to freeing and checks what can be seen on the way: state, return
// code, callbacks, appid, signals, suspension, heap balance and list entries. Small entry
// functions do the work inside the threads and pass results back through a context struct that the
// test owns. The test reads such a struct after a join or after a flag set on its own thread, and
// this order keeps the two sides from racing. Threads that never return or break a contract are
// left to the death tests.
int32_t count_and_return_five(void* context) {
    ++*static_cast<int*>(context);
    return 5;
}

// Keeps the thread blocked until someone sets bit 0 on it, so a test can look at a live thread and
// then end it when it chooses.
int32_t wait_for_flag(void* context) {
    zarn_thread_flags_wait(1, ZarnFlagWaitAny, ZarnWaitForever);
    return 0;
}

TEST(Thread, EndsStoppedWithReturnCodeAndRestarts) {
    fw_test_run([] {
        int runs = 0;
        ZarnThread* thread = zarn_thread_alloc_ex("Five", 2048, count_and_return_five, &runs);
        EXPECT_EQ(zarn_thread_get_state(thread), ZarnThreadStateStopped);

        // The second round starts the same object again without a new allocation. The counter
        // equals the round number, so the callback ran once for each start.
        for(int round = 1; round <= 2; round++) {
            zarn_thread_start(thread);
            EXPECT_TRUE(zarn_thread_join(thread));
            EXPECT_EQ(zarn_thread_get_state(thread), ZarnThreadStateStopped);
            EXPECT_EQ(zarn_thread_get_return_code(thread), 5);
            EXPECT_EQ(runs, round);
        }
        zarn_thread_free(thread);
    });
}

TEST(Thread, JoinWaitsForTheThreadToEnd) {
    fw_test_run([] {
        ZarnThread* thread = zarn_thread_alloc_ex("Waiter", 2048, wait_for_flag, nullptr);
        zarn_thread_start(thread);
        ASSERT_TRUE(fw_test_wait_blocked(zarn_thread_get_id(thread)));
        // The thread is blocked in the scheduler, yet its state is Running: this state follows the
        // life cycle and not what the task is doing at the moment.
        EXPECT_EQ(zarn_thread_get_state(thread), ZarnThreadStateRunning);

        zarn_thread_flags_set(zarn_thread_get_id(thread), 1);
        zarn_thread_join(thread);
        EXPECT_EQ(zarn_thread_get_state(thread), ZarnThreadStateStopped);
        zarn_thread_free(thread);
    });
}

// Holds one callback call: the state passed in, the state the thread itself reported at that
// moment, and the name of the thread the callback ran in.
struct StateChange {
    ZarnThreadState state;
    ZarnThreadState state_seen;
    std::string caller;
};

// The vector has no lock. The changes come one after another, and the test reads them only once
// the flag for Stopped has arrived.
struct StateLog {
    std::vector<StateChange> changes;
    ZarnThreadId waiter;
};

void record_state(ZarnThread* thread, ZarnThreadState state, void* context) {
    auto* log = static_cast<StateLog*>(context);
    const char* caller = zarn_thread_get_name(zarn_thread_get_current_id());
    // A null name becomes an empty text, because a std::string cannot be built from a null
    // pointer.
    log->changes.push_back({state, zarn_thread_get_state(thread), caller ? caller : ""});
    if(state == ZarnThreadStateStopped) {
        // The flag is set after the entry has been stored, so a woken waiter finds the complete
        // log.
        zarn_thread_flags_set(log->waiter, 1);
    }
}

int32_t return_zero(void* context) {
    return 0;
}

TEST(Thread, StateCallbacksRunInOrderInTheThreadMakingTheChange) {
    fw_test_run([] {
        StateLog log = {{}, zarn_thread_get_current_id()};
        ZarnThread* thread = zarn_thread_alloc_ex("Observed", 2048, return_zero, nullptr);
        // Callback and context must both be in place before the start, because the first change is
        // already reported from within that call.
        zarn_thread_set_state_callback(thread, record_state);
        zarn_thread_set_state_context(thread, &log);
        zarn_thread_start(thread);
        zarn_thread_join(thread);
        // Join sees Stopped as soon as it is written; the callback for it may still be running.
        ASSERT_EQ(zarn_thread_flags_wait(1, ZarnFlagWaitAny, 5000), 1U);
        // Freeing waits for the flag as well as the join, since the callback for Stopped still
        // gets this thread as an argument.
        zarn_thread_free(thread);

        // The starter reports Starting, the new thread reports Running and Stopping itself, and
        // Stopped comes from TestScrubber, because a thread cannot report its own end once it has
        // ended.
        const std::vector<std::pair<ZarnThreadState, std::string>> expected = {
            {ZarnThreadStateStarting, "TestBody"},
            {ZarnThreadStateRunning, "Observed"},
            {ZarnThreadStateStopping, "Observed"},
            {ZarnThreadStateStopped, "TestScrubber"},
        };
        // A wrong count ends the body here, so the loop below never reads past the recorded
        // changes.
        ASSERT_EQ(log.changes.size(), expected.size());
        for(size_t i = 0; i < expected.size(); i++) {
            EXPECT_EQ(log.changes[i].state, expected[i].first) << "change " << i;
            EXPECT_EQ(log.changes[i].state_seen, expected[i].first) << "state is written first, change " << i;
            EXPECT_EQ(log.changes[i].caller, expected[i].second) << "change " << i;
        }
    });
}

// Shared by the creator, its child and the test. The waiter is needed only when the child is made
// in the timer task, which cannot be joined.
struct Creation {
    ZarnThread* created;
    ZarnThreadId waiter;
    std::string appid;
};

int32_t record_appid(void* context) {
    // The text is copied into the string while the task still exists, so it stays valid after the
    // child is gone.
    static_cast<Creation*>(context)->appid = zarn_thread_get_appid(zarn_thread_get_current_id());
    return 0;
}

int32_t create_child(void* context) {
    // The child is only allocated here. Starting, joining and freeing it is left to
    // appid_of_child.
    static_cast<Creation*>(context)->created = zarn_thread_alloc_ex("Child", 2048, record_appid, context);
    return 0;
}

void create_child_in_timer_task(void* context, uint32_t arg) {
    auto* creation = static_cast<Creation*>(context);
    creation->created = zarn_thread_alloc_ex("Child", 2048, record_appid, context);
    // The pointer is stored before the flag is set, so the test can use it as soon as it wakes.
    zarn_thread_flags_set(creation->waiter, 1);
}

// The child's appid is read by the child itself: it is visible by id only while the task exists.
std::string appid_of_child(Creation& creation) {
    // Uses the child up: after this call the created pointer is no longer valid, and just the
    // copied appid remains.
    zarn_thread_start(creation.created);
    zarn_thread_join(creation.created);
    zarn_thread_free(creation.created);
    return creation.appid;
}

TEST(Thread, AppidIsTakenFromTheCreatingThread) {
    fw_test_run([] {
        const struct {
            const char* creator_appid;
            const char* expected;
        } cases[] = {
            {"app_a", "app_a"},
            {nullptr, "unknown"},
        };
        for(const auto& test_case : cases) {
            Creation creation = {};
            ZarnThread* creator = zarn_thread_alloc_ex("Creator", 2048, create_child, &creation);
            // The creator gets its appid before it starts, so the value is in place when
            // create_child allocates the child. A null appid leads to "unknown" in the child.
            zarn_thread_set_appid(creator, test_case.creator_appid);
            zarn_thread_start(creator);
            zarn_thread_join(creator);
            // The creator is gone before the child first runs, so the child's appid cannot be
            // looked up from its creator at that time.
            zarn_thread_free(creator);
            EXPECT_EQ(appid_of_child(creation), test_case.expected);
        }
    });
}

TEST(Thread, ThreadMadeOutsideAZarnThreadIsUnknown) {
    fw_test_run([] {
        Creation creation = {};
        creation.waiter = zarn_thread_get_current_id();
        // The allocation happens in the timer task, where there is no Zarn thread to take an appid
        // from. The wait below makes sure it is done before the child is used.
        zarn_timer_pending_callback(create_child_in_timer_task, &creation, 0);
        ASSERT_EQ(zarn_thread_flags_wait(1, ZarnFlagWaitAny, 5000), 1U);
        EXPECT_EQ(appid_of_child(creation), "unknown");
    });
}

// Stores the signal and accepts only ZarnSignalExit, so the test can check both that the signal
// arrives and that the callback's answer is passed back.
bool signal_receiver(uint32_t signal, void* arg, void* context) {
    *static_cast<uint32_t*>(context) = signal;
    return signal == ZarnSignalExit;
}

TEST(Thread, SignalGoesToTheSignalCallback) {
    fw_test_run([] {
        ZarnThread* thread = zarn_thread_alloc_ex("Signalled", 2048, return_zero, nullptr);
        // Without a callback the signal counts as not handled, and the result is false.
        EXPECT_FALSE(zarn_thread_signal(thread, ZarnSignalExit, nullptr));

        uint32_t received = 0xFFFF;
        zarn_thread_set_signal_callback(thread, signal_receiver, &received);
        EXPECT_EQ(zarn_thread_get_signal_callback(thread), signal_receiver);
        // The thread is never started, and the received value is checked right after the call. The
        // callback therefore runs inside zarn_thread_signal, in the caller.
        EXPECT_TRUE(zarn_thread_signal(thread, ZarnSignalExit, nullptr));
        EXPECT_EQ(received, static_cast<uint32_t>(ZarnSignalExit));
        EXPECT_FALSE(zarn_thread_signal(thread, ZarnSignalCustom, nullptr));
        EXPECT_EQ(received, static_cast<uint32_t>(ZarnSignalCustom));
        zarn_thread_free(thread);
    });
}

int32_t suspend_self(void* context) {
    zarn_thread_suspend(zarn_thread_get_current_id());
    return 7;
}

TEST(Thread, SuspendedThreadRunsOnAfterResume) {
    fw_test_run([] {
        ZarnThread* thread = zarn_thread_alloc_ex("Suspended", 2048, suspend_self, nullptr);
        const ZarnThreadId id = zarn_thread_get_id(thread);
        EXPECT_FALSE(zarn_thread_is_suspended(zarn_thread_get_current_id()));
        zarn_thread_start(thread);
        // Polls for the suspension because a resume that came too early would have no effect and
        // leave the thread suspended for good. The limit of 5000 rounds makes a stuck thread fail
        // the assertion below instead of hanging the test.
        for(int tick = 0; tick < 5000 && !zarn_thread_is_suspended(id); tick++) {
            zarn_delay_tick(1);
        }
        ASSERT_TRUE(zarn_thread_is_suspended(id));

        zarn_thread_resume(id);
        zarn_thread_join(thread);
        // The code 7 is returned after the suspend call, so it shows that the thread went on from
        // where it had stopped.
        EXPECT_EQ(zarn_thread_get_return_code(thread), 7);
        zarn_thread_free(thread);
    });
}

void capture_log(const uint8_t* data, size_t size, void* context) {
    // The data comes with a size and need not end in a zero, so exactly that many bytes are
    // appended.
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

int32_t start_child(void* context) {
    // The child's tracing is not set here on purpose of the table below: it must follow from the
    // mode and from the parent alone.
    ZarnThread* child = zarn_thread_alloc_ex("TracedChild", 2048, return_zero, nullptr);
    zarn_thread_start(child);
    zarn_thread_join(child);
    zarn_thread_free(child);
    return 0;
}

// Whether a thread is traced shows in the balance line it logs when it ends.
TEST(Thread, HeapTraceFollowsTheHeapTrackMode) {
    struct Case {
        ZarnHalRtcHeapTrackMode mode;
        bool parent_traced;
        bool child_traced;
    };
    // None and Main leave the child untraced even under a traced parent. Tree makes the child
    // follow its parent, as its two rows show, and All traces the child although the parent is not
    // traced.
    const Case cases[] = {
        {ZarnHalRtcHeapTrackModeNone, true, false},
        {ZarnHalRtcHeapTrackModeMain, true, false},
        {ZarnHalRtcHeapTrackModeTree, true, true},
        {ZarnHalRtcHeapTrackModeTree, false, false},
        {ZarnHalRtcHeapTrackModeAll, false, true},
    };
    for(const Case& test_case : cases) {
        fw_test_run([&test_case] {
            std::string log;
            const ZarnLogHandler handler = {capture_log, &log};
            ASSERT_TRUE(zarn_log_add_handler(handler));
            // The mode is set before the parent is allocated, and the explicit calls below then
            // fix the parent's own tracing whatever the mode would have chosen.
            zarn_hal_rtc_set_heap_track_mode(test_case.mode);

            ZarnThread* parent = zarn_thread_alloc_ex("Parent", 4096, start_child, nullptr);
            if(test_case.parent_traced) {
                zarn_thread_enable_heap_trace(parent);
            } else {
                zarn_thread_disable_heap_trace(parent);
            }
            zarn_thread_start(parent);
            zarn_thread_join(parent);
            zarn_thread_free(parent);

            zarn_hal_rtc_set_heap_track_mode(ZarnHalRtcHeapTrackModeNone);
            // The handler writes into the local string, so it has to be removed before the string
            // goes out of scope.
            zarn_log_remove_handler(handler);
            // Only the presence of the line counts here, not the number in it. The child's name is
            // part of the text, so a line from the parent cannot match.
            EXPECT_EQ(log.find("TracedChild allocation balance: ") != std::string::npos, test_case.child_traced)
                << "mode " << test_case.mode << ", parent traced " << test_case.parent_traced;
        });
    }
}

// Returns the first item whose name matches exactly, or null if there is none. Items without a
// name are skipped, since strcmp must not get a null pointer. The item belongs to the list, so it
// must not be used after the list is freed.
const ZarnThreadListItem* find_item(ZarnThreadList* list, const char* name) {
    for(size_t i = 0; i < zarn_thread_list_size(list); i++) {
        const ZarnThreadListItem* item = zarn_thread_list_get_at(list, i);
        if(item->name && strcmp(item->name, name) == 0) {
            return item;
        }
    }
    return nullptr;
}

TEST(Thread, EnumerationListsEveryTaskWithItsState) {
    fw_test_run([] {
        ZarnThread* blocked = zarn_thread_alloc_ex("EnumBlocked", 1024, wait_for_flag, nullptr);
        zarn_thread_start(blocked);
        // The table below expects the state "Blocked", so the list may be filled only once the
        // thread has reached its wait.
        ASSERT_TRUE(fw_test_wait_blocked(zarn_thread_get_id(blocked)));

        ZarnThreadList* list = zarn_thread_list_alloc();
        ASSERT_TRUE(zarn_thread_enumerate(list));

        struct Expected {
            const char* name;
            const char* state;
            const char* app_id;
        };
        // A null state means that the state of this task is not checked, while its presence and
        // appid still are.
        const Expected expected[] = {
            {"EnumBlocked", "Blocked", "driver"},
            {"TestBody", "Running", "driver"},
            {"TestRunner", nullptr, "driver"},
            {"(-_-)", nullptr, "system"},
            {"TimersSrv", nullptr, "system"},
        };
        for(const Expected& entry : expected) {
            const ZarnThreadListItem* item = find_item(list, entry.name);
            // The assertion ends the body when an entry is missing, before the item is
            // dereferenced below.
            ASSERT_NE(item, nullptr) << entry.name;
            if(entry.state) {
                EXPECT_STREQ(item->state, entry.state) << entry.name;
            }
            EXPECT_STREQ(item->app_id, entry.app_id) << entry.name;
        }

        const ZarnThreadListItem* item = find_item(list, "EnumBlocked");
        EXPECT_EQ(item->thread, blocked);
        EXPECT_EQ(item->priority, ZarnThreadPriorityNormal);
        EXPECT_EQ(item->stack_size, 1024U);
        // The least free stack must lie strictly between 0 and the full 1024 bytes: the thread has
        // used some of it, but not all.
        EXPECT_GT(item->stack_min_free, 0U);
        EXPECT_LT(item->stack_min_free, 1024U);

        zarn_thread_flags_set(zarn_thread_get_id(blocked), 1);
        zarn_thread_join(blocked);
        zarn_thread_free(blocked);

        // The same list is filled again, so this also shows that the entry of an ended thread is
        // dropped while that of a live one stays.
        ASSERT_TRUE(zarn_thread_enumerate(list));
        EXPECT_EQ(find_item(list, "EnumBlocked"), nullptr);
        EXPECT_NE(find_item(list, "TestBody"), nullptr);
        zarn_thread_list_free(list);
    });
}

TEST(ThreadList, CpuShareAndVanishedItems) {
    fw_test_run([] {
        ZarnThreadList* list = zarn_thread_list_alloc();
        // Made-up addresses serve as keys for the list. The test never dereferences them, and no
        // real thread stands behind them.
        auto* first = reinterpret_cast<ZarnThread*>(0x10);
        auto* second = reinterpret_cast<ZarnThread*>(0x20);

        struct Pass {
            uint32_t tick;
            uint32_t runtime;
            uint32_t first_counter;
            bool second_present;
            float first_cpu;
        };
        // Shares are against the run time of the pass; the first pass has nothing to compare with.
        const Pass passes[] = {
            {1, 1000, 100, true, 0.0f},
            {2, 2000, 350, true, 25.0f},
            {3, 3000, 350, false, 0.0f},
            {4, 3100, 850, false, 0.0f},
        };
        // In pass 2 the first thread gains 350 - 100 = 250 of 2000 - 1000 = 1000 run time, which
        // is 25 percent. In pass 3 its counter does not move, so the share is 0. In pass 4 it
        // gains 500 while the run time grows by just 100; such an impossible share is expected as
        // 0, not 500.
        for(const Pass& pass : passes) {
            for(ZarnThread* thread : {first, second}) {
                // A skipped item keeps the tick of an earlier pass. In pass 3 the second one still
                // carries tick 2, and processing with tick 3 removes it.
                if(thread == second && !pass.second_present) {
                    continue;
                }
                ZarnThreadListItem* item = zarn_thread_list_get_or_insert(list, thread);
                item->thread = thread;
                // The old reading must be moved before the new one overwrites it, because the
                // share comes from the difference of the two.
                item->counter_previous = item->counter_current;
                item->counter_current = thread == first ? pass.first_counter : pass.runtime / 2;
                item->tick = pass.tick;
            }
            zarn_thread_list_process(list, pass.runtime, pass.tick);
            ASSERT_EQ(zarn_thread_list_size(list), pass.second_present ? 2U : 1U) << "tick " << pass.tick;
            EXPECT_EQ(zarn_thread_list_get_at(list, 0)->thread, first);
            EXPECT_FLOAT_EQ(zarn_thread_list_get_at(list, 0)->cpu, pass.first_cpu) << "tick " << pass.tick;
        }
        zarn_thread_list_free(list);
    });
}

#ifdef KORVEX_HEAP_ROUTING

// Keeps the pointer to the allocated block, so the test can free it once the balance has been
// measured.
struct Leak {
    size_t bytes;
    void* block;
};

int32_t allocate_and_keep(void* context) {
    auto* leak = static_cast<Leak*>(context);
    // malloc(0) may still return a real block, so the zero row skips the call to be sure of a
    // balance of 0.
    if(leak->bytes) {
        leak->block = malloc(leak->bytes);
    }
    return 0;
}

TEST(Thread, TracedThreadReportsItsAllocationBalance) {
    struct Case {
        size_t bytes;
        const char* line;
    };
    // The level depends on the balance: 100 bytes still held are logged as an error, and a balance
    // of 0 as information.
    const Case cases[] = {
        {100, "[E][ZarnThread] \e[0mLeaky allocation balance: 100\r\n"},
        {0, "[I][ZarnThread] \e[0mLeaky allocation balance: 0\r\n"},
    };
    for(const Case& test_case : cases) {
        fw_test_run([&test_case] {
            std::string log;
            const ZarnLogHandler handler = {capture_log, &log};
            ASSERT_TRUE(zarn_log_add_handler(handler));

            Leak leak = {test_case.bytes, nullptr};
            ZarnThread* thread = zarn_thread_alloc_ex("Leaky", 2048, allocate_and_keep, &leak);
            zarn_thread_enable_heap_trace(thread);
            zarn_thread_start(thread);
            zarn_thread_join(thread);
            // The size is read while the thread object still exists, and before the block is
            // freed.
            EXPECT_EQ(zarn_thread_get_heap_size(thread), test_case.bytes);
            zarn_thread_free(thread);
            // The block is freed by the test after the thread has ended, so this does not change
            // the thread's balance. In the zero row the pointer is null, which free accepts.
            free(leak.block);

            zarn_log_remove_handler(handler);
            EXPECT_NE(log.find(test_case.line), std::string::npos) << log;
        });
    }
}

#endif

TEST(ThreadDeath, ContractViolationsStopTheSystem) {
    struct Case {
        const char* what;
        void (*violation)();
    };
    // 1022 is 4 * 255 + 2 and so not a multiple of 4, and 32 is the first priority above the
    // limit.
    const Case cases[] = {
        {"set stack size not a multiple of 4",
            [] { zarn_thread_set_stack_size(zarn_thread_alloc(), 1022); }},
        {"start without a callback", [] { zarn_thread_start(zarn_thread_alloc()); }},
        {"join itself", [] { zarn_thread_join(zarn_thread_get_current()); }},
        {"priority above 31",
            [] { zarn_thread_set_priority(zarn_thread_alloc(), static_cast<ZarnThreadPriority>(32)); }},
    };
    for(const Case& test_case : cases) {
        // EXPECT_DEATH runs the statement in a child process, so a stopped system and the threads
        // allocated in a row do not reach the next row.
        EXPECT_DEATH(fw_test_run(test_case.violation), "zarn_check failed") << test_case.what;
    }
}

int32_t service_returns(void* context) {
    return 0;
}

TEST(ThreadDeath, ServiceThreadThatReturnsStopsTheSystem) {
    EXPECT_DEATH(fw_test_run([] {
        zarn_thread_start(zarn_thread_alloc_service("Service", 1024, service_returns, nullptr));
        // The test thread sleeps on, so the process can end with the expected message only when
        // the service thread returns.
        zarn_delay_ms(ZarnWaitForever);
    }),
        "Service threads MUST NOT return");
}

} // namespace
