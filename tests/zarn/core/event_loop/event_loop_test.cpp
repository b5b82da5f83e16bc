// Event loop: level and edge items, one-shots, unsubscribing in a callback, pended calls, signals,
// thread flags and the contract checks.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/event_loop/loop_helpers.h"
#include "tests/zarn/core/sync/sync_helpers.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/log.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the event loop's scheduling rules on message queues, pended calls, thread signals and
// thread flags, and the misuse that must stop the system. Callbacks record what happened in a log
// or probe passed as context, and the tests compare order and counts after the loop has run. Queue
// tests use run_pending to work off what is waiting, while tests in which the loop sleeps or is
// stopped use a guarded run with a limit. Subscriptions must be gone before their object or the
// loop is freed, as the death test shows.
constexpr ZarnEventLoopEvent kLevelAndEdge[] = {
    ZarnEventLoopEventIn,
    ZarnEventLoopEventIn | ZarnEventLoopEventFlagEdge,
};

// A queue whose callback takes one message per call and logs its name.
struct Reader {
    std::string name;
    // Shared between readers, so one list shows the order of calls across queues.
    CallLog* log;
    ZarnMessageQueue* queue;
};

// Takes exactly one message, so the number of log entries shows how often the loop came back to
// the item.
void read_one(ZarnEventLoopObject* object, void* context) {
    auto* reader = static_cast<Reader*>(context);
    uint32_t message = 0;
    EXPECT_EQ(object, reader->queue);
    EXPECT_EQ(zarn_message_queue_get(reader->queue, &message, 0), ZarnStatusOk);
    reader->log->add(reader->name);
}

// Leaves the message in the queue, so the level stays true and a level item that was not removed
// would be called again.
void read_nothing(ZarnEventLoopObject* object, void* context) {
    static_cast<Reader*>(context)->log->add(static_cast<Reader*>(context)->name);
}

// Puts the messages 0, 1, 2 and so on. The queue has eight slots and the puts do not wait, so a
// count above 8 fails the expectation. The caller owns the queue.
ZarnMessageQueue* queue_with(uint32_t messages) {
    ZarnMessageQueue* queue = zarn_message_queue_alloc(8, sizeof(uint32_t));
    for(uint32_t message = 0; message < messages; message++) {
        EXPECT_EQ(zarn_message_queue_put(queue, &message, 0), ZarnStatusOk);
    }
    return queue;
}

// Data present before subscribing is seen in the first passes; items take turns in FIFO order.
TEST(EventLoop, LevelTriggeredItemsTakeTurnsUntilDrained) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        CallLog log;
        Reader a = {"a", &log, queue_with(3)};
        Reader b = {"b", &log, queue_with(2)};
        zarn_event_loop_subscribe_message_queue(loop, a.queue, ZarnEventLoopEventIn, read_one, &a);
        zarn_event_loop_subscribe_message_queue(loop, b.queue, ZarnEventLoopEventIn, read_one, &b);

        run_pending(loop);
        // A reader with messages left goes to the back of the line: a (2 left), b (1 left), a (1),
        // b (0), a (0).
        EXPECT_EQ(log.entries, (std::vector<std::string>{"a", "b", "a", "b", "a"}));

        for(Reader* reader : {&a, &b}) {
            zarn_event_loop_unsubscribe(loop, reader->queue);
            zarn_message_queue_free(reader->queue);
        }
        zarn_event_loop_free(loop);
    });
}

struct TriggerCase {
    const char* name;
    ZarnEventLoopEvent event;
    // Expected calls for five puts in the first table, and for one subscription in the once table.
    size_t calls;
};

constexpr TriggerCase kTriggerCases[] = {
    {"level", ZarnEventLoopEventIn, 5},
    {"edge", ZarnEventLoopEventIn | ZarnEventLoopEventFlagEdge, 1},
};

// Five puts before the loop runs: an edge item is called once, a level item until the queue is empty.
TEST(EventLoop, EdgeItemsAreCalledOncePerQueueingLevelItemsWhileTheLevelHolds) {
    fw_test_run([] {
        for(const TriggerCase& c : kTriggerCases) {
            SCOPED_TRACE(c.name);
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            CallLog log;
            Reader reader = {c.name, &log, zarn_message_queue_alloc(8, sizeof(uint32_t))};
            zarn_event_loop_subscribe_message_queue(loop, reader.queue, c.event, read_one, &reader);
            for(uint32_t message = 0; message < 5; message++) {
                ASSERT_EQ(zarn_message_queue_put(reader.queue, &message, 0), ZarnStatusOk);
            }
            run_pending(loop);
            // The level item drains the queue in 5 calls. The edge item takes message 0 in its
            // single call and leaves four messages behind.
            EXPECT_EQ(log.entries.size(), c.calls);
            zarn_event_loop_unsubscribe(loop, reader.queue);
            zarn_message_queue_free(reader.queue);
            zarn_event_loop_free(loop);
        }
    });
}

constexpr TriggerCase kOnceCases[] = {
    {"level once", ZarnEventLoopEventIn | ZarnEventLoopEventFlagOnce, 1},
    {"edge once", ZarnEventLoopEventIn | ZarnEventLoopEventFlagEdge | ZarnEventLoopEventFlagOnce, 1},
};

TEST(EventLoop, OnceItemsAreCalledOnceAndMaySubscribeAgain) {
    fw_test_run([] {
        for(const TriggerCase& c : kOnceCases) {
            SCOPED_TRACE(c.name);
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            CallLog log;
            Reader reader = {c.name, &log, queue_with(3)};
            zarn_event_loop_subscribe_message_queue(loop, reader.queue, c.event, read_nothing, &reader);
            uint32_t message = 9;
            // A put after subscribing gives the edge case a new event. Nothing is taken in this
            // test, so the queue grows from 3 to 4 here and to 5 in the second half, within its
            // eight slots.
            ASSERT_EQ(zarn_message_queue_put(reader.queue, &message, 0), ZarnStatusOk);
            run_pending(loop);
            EXPECT_EQ(log.entries.size(), c.calls);
            EXPECT_FALSE(zarn_event_loop_is_subscribed(loop, reader.queue));

            // Possible only because the one-shot has left the loop: subscribing a queue that is
            // still subscribed fails a check.
            zarn_event_loop_subscribe_message_queue(loop, reader.queue, c.event, read_nothing, &reader);
            ASSERT_EQ(zarn_message_queue_put(reader.queue, &message, 0), ZarnStatusOk);
            run_pending(loop);
            // The log is not cleared in between, so one call from each half gives 2.
            EXPECT_EQ(log.entries.size(), 2 * c.calls);
            EXPECT_FALSE(zarn_event_loop_is_subscribed(loop, reader.queue));
            // No unsubscribe comes first, because the one-shot is already gone and a second
            // removal would fail a check.
            zarn_message_queue_free(reader.queue);
            zarn_event_loop_free(loop);
        }
    });
}

// The data is taken before the loop gets to the queued one-shot: the one-shot must wait for the
// next data instead of being dropped without a call.
TEST(EventLoop, LevelOnceWhoseLevelDroppedStaysSubscribed) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        CallLog log;
        Reader reader = {"once", &log, zarn_message_queue_alloc(4, sizeof(uint32_t))};
        zarn_event_loop_subscribe_message_queue(
            loop, reader.queue, ZarnEventLoopEventIn | ZarnEventLoopEventFlagOnce, read_one, &reader);
        uint32_t message = 1;
        ASSERT_EQ(zarn_message_queue_put(reader.queue, &message, 0), ZarnStatusOk);
        // The put queues the item and this get lowers the level before the loop has run, so the
        // loop finds the item with nothing to read.
        ASSERT_EQ(zarn_message_queue_get(reader.queue, &message, 0), ZarnStatusOk);

        run_pending(loop);
        EXPECT_TRUE(log.entries.empty());
        EXPECT_TRUE(zarn_event_loop_is_subscribed(loop, reader.queue));

        // The first subscription is still in force. This put leads to its one call, which takes
        // the message and ends the subscription.
        ASSERT_EQ(zarn_message_queue_put(reader.queue, &message, 0), ZarnStatusOk);
        run_pending(loop);
        EXPECT_EQ(log.entries.size(), 1u);
        EXPECT_FALSE(zarn_event_loop_is_subscribed(loop, reader.queue));
        zarn_message_queue_free(reader.queue);
        zarn_event_loop_free(loop);
    });
}

struct SelfRemoving {
    ZarnEventLoop* loop;
    ZarnMessageQueue* queue;
    int calls;
};

// The callback drops its own subscription and frees the object it was called for.
void unsubscribe_and_free(ZarnEventLoopObject* object, void* context) {
    auto* self = static_cast<SelfRemoving*>(context);
    self->calls++;
    // Must come before the free, which stops the system for a queue that is still subscribed. Once
    // the callback returns, the loop must not use the object again.
    zarn_event_loop_unsubscribe(self->loop, object);
    zarn_message_queue_free(self->queue);
    self->queue = nullptr;
}

TEST(EventLoop, UnsubscribingInsideItsOwnCallback) {
    fw_test_run([] {
        for(ZarnEventLoopEvent event : kLevelAndEdge) {
            SCOPED_TRACE(event);
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            // Two messages plus the put below make three and the callback takes none, so a level
            // item would have reason to be called again if the removal had not worked.
            SelfRemoving self = {loop, queue_with(2), 0};
            // Kept for the check after the run, because the callback sets self.queue to null.
            ZarnMessageQueue* queue = self.queue;
            zarn_event_loop_subscribe_message_queue(loop, queue, event, unsubscribe_and_free, &self);
            uint32_t message = 0;
            EXPECT_EQ(zarn_message_queue_put(queue, &message, 0), ZarnStatusOk);
            run_pending(loop);
            EXPECT_EQ(self.calls, 1);
            EXPECT_FALSE(zarn_event_loop_is_subscribed(loop, queue));
            zarn_event_loop_free(loop);
        }
    });
}

struct Pended {
    ZarnEventLoop* loop;
    CallLog* log;
    std::string name;
    // Call to pend from inside this one, or null to end the chain.
    Pended* then;
};

void run_pended(void* context) {
    auto* pended = static_cast<Pended*>(context);
    pended->log->add(pended->name);
    if(pended->then) {
        zarn_event_loop_pend_callback(pended->loop, run_pended, pended->then);
    }
}

// Appends by length, so the data need not end in a zero byte, and output that arrives in pieces
// joins into one string.
void capture_log(const uint8_t* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

TEST(EventLoop, PendedCallsRunInOrderAndAreDroppedByFree) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        CallLog log;
        // Declared first because `a` points to it. The loop gets only pointers to these locals, so
        // they must outlast the run.
        Pended c = {loop, &log, "c", nullptr};
        Pended a = {loop, &log, "a", &c};
        Pended b = {loop, &log, "b", nullptr};
        zarn_event_loop_pend_callback(loop, run_pended, &a);
        zarn_event_loop_pend_callback(loop, run_pended, &b);
        run_pending(loop);
        // `a` pends `c` while `b` is already waiting, so `c` goes behind `b` and does not run at
        // once.
        EXPECT_EQ(log.entries, (std::vector<std::string>{"a", "b", "c"}));

        // The loop is not run again after this, so the call is still waiting when the loop is
        // freed.
        Pended dropped = {loop, &log, "dropped", nullptr};
        zarn_event_loop_pend_callback(loop, run_pended, &dropped);
        std::string captured;
        const ZarnLogHandler handler = {capture_log, &captured};
        const ZarnLogLevel level = zarn_log_get_level();
        // Debug level lets the loop's message through to the handler. The earlier level is put
        // back afterwards so that later tests keep it.
        zarn_log_set_level(ZarnLogLevelDebug);
        ASSERT_TRUE(zarn_log_add_handler(handler));
        zarn_event_loop_free(loop);
        // Removed while `captured` still exists, as the handler holds a pointer to it.
        zarn_log_remove_handler(handler);
        zarn_log_set_level(level);
        EXPECT_EQ(log.entries.size(), 3u);
        EXPECT_NE(captured.find("[ZarnEventLoop]"), std::string::npos) << captured;
        EXPECT_NE(captured.find("Some events were not processed: 0x8"), std::string::npos) << captured;
    });
}

// Each default is the opposite of the answer the test expects, so the test fails if the signals
// are never sent.
struct SignalProbe {
    bool custom_answer = true;
    bool exit_answer = false;
};

// Signals the thread that is running the loop from inside one of the loop's own callbacks. The
// answers come straight back as return values.
void send_signals(void* context) {
    auto* probe = static_cast<SignalProbe*>(context);
    ZarnThread* self = zarn_thread_get_current();
    probe->custom_answer = zarn_thread_signal(self, ZarnSignalCustom, nullptr);
    probe->exit_answer = zarn_thread_signal(self, ZarnSignalExit, nullptr);
}

TEST(EventLoop, ExitSignalStopsALoopRunOnAThreadWithoutItsOwnHandler) {
    fw_test_run([] {
        ZarnThread* self = zarn_thread_get_current();
        ASSERT_EQ(zarn_thread_get_signal_callback(self), nullptr);
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        SignalProbe probe;
        zarn_event_loop_pend_callback(loop, send_signals, &probe);
        GuardedRun run(loop, 5000);
        // Only the exit signal stops this loop, so a run that did not expire shows that the signal
        // was obeyed.
        EXPECT_FALSE(run.expired());
        EXPECT_FALSE(probe.custom_answer);
        EXPECT_TRUE(probe.exit_answer);
        // The thread has no handler again, so whatever answered the exit signal was in place only
        // around the run.
        EXPECT_EQ(zarn_thread_get_signal_callback(self), nullptr);
        zarn_event_loop_free(loop);
    });
}

struct FlagsProbe {
    int calls = 0;
};

void count_thread_flags(void* context) {
    static_cast<FlagsProbe*>(context)->calls++;
}

// Sets three separate bits within one callback, so the loop cannot react between them and has to
// report them together.
void set_own_flags_three_times(void* context) {
    for(uint32_t flag : {0x1U, 0x2U, 0x4U}) {
        zarn_thread_flags_set(zarn_thread_get_current_id(), flag);
    }
}

TEST(EventLoop, ThreadFlagsBeforeSubscribingAreIgnoredLaterOnesMerge) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        FlagsProbe probe;
        zarn_thread_flags_set(zarn_thread_get_current_id(), 0x1);
        zarn_event_loop_subscribe_thread_flags(loop, count_thread_flags, &probe);
        // Nothing stops this loop, so it runs to its limit of 20. The flag set before subscribing
        // must not cause a call in that time.
        const GuardedRun early(loop, 20);
        EXPECT_EQ(probe.calls, 0);

        zarn_event_loop_pend_callback(loop, set_own_flags_three_times, nullptr);
        const GuardedRun subscribed(loop, 50);
        EXPECT_EQ(probe.calls, 1);

        zarn_event_loop_unsubscribe_thread_flags(loop);
        zarn_event_loop_pend_callback(loop, set_own_flags_three_times, nullptr);
        const GuardedRun unsubscribed(loop, 50);
        EXPECT_EQ(probe.calls, 1);
        // 0x7 covers 0x1, 0x2 and 0x4, so none of these flags stays set on the thread for code
        // that runs on it later.
        zarn_thread_flags_clear(0x7);
        zarn_event_loop_free(loop);
    });
}

// Another thread's flags reach its own loop.
TEST(EventLoop, ThreadFlagsFromAnotherThreadWakeTheLoop) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        zarn_event_loop_subscribe_thread_flags(loop, stop_loop, loop);
        // Taken here because the same call inside the setter would return the setter's own id.
        const ZarnThreadId owner = zarn_thread_get_current_id();
        FwThread setter([owner] {
            // Waiting until the owner blocks means the flag has to wake a sleeping loop. If the
            // wait fails, the flag is not set and the guarded run expires.
            ASSERT_TRUE(fw_test_wait_blocked(owner));
            zarn_thread_flags_set(owner, 0x10);
        });
        const GuardedRun run(loop, 5000);
        EXPECT_FALSE(run.expired());
        zarn_thread_flags_clear(0x10);
        zarn_event_loop_unsubscribe_thread_flags(loop);
        zarn_event_loop_free(loop);
    });
}

// A valid callback that does nothing, so the check that fires is about the misuse under test and
// not about a null callback.
void ignore_object(ZarnEventLoopObject* object, void* context) {}

void ignore(void* context) {}

TEST(EventLoopDeath, ContractViolationsStopTheSystem) {
    // Each body breaks one rule in its last call, after a valid setup. The one-line bodies cover
    // removing thread flags that were not subscribed, pending a null callback and passing 0 to
    // tick_set.
    const std::function<void()> bodies[] = {
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnMessageQueue* queue = zarn_message_queue_alloc(1, 4);
            zarn_event_loop_subscribe_message_queue(loop, queue, ZarnEventLoopEventIn, ignore_object, nullptr);
            // The object counts as subscribed whatever its direction, so asking for the other
            // direction is refused too.
            zarn_event_loop_subscribe_message_queue(loop, queue, ZarnEventLoopEventOut, ignore_object, nullptr);
        },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnMessageQueue* queue = zarn_message_queue_alloc(1, 4);
            // The edge flag only modifies an event and names no direction by itself.
            zarn_event_loop_subscribe_message_queue(loop, queue, ZarnEventLoopEventFlagEdge, ignore_object, nullptr);
        },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnMessageQueue* queue = zarn_message_queue_alloc(1, 4);
            zarn_event_loop_subscribe_message_queue(loop, queue, ZarnEventLoopEventMask, ignore_object, nullptr);
        },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnMessageQueue* queue = zarn_message_queue_alloc(1, 4);
            zarn_event_loop_unsubscribe(loop, queue);
        },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnMessageQueue* queue = zarn_message_queue_alloc(1, 4);
            zarn_event_loop_subscribe_message_queue(loop, queue, ZarnEventLoopEventIn, ignore_object, nullptr);
            // A queue cannot be freed while a loop is subscribed to it.
            zarn_message_queue_free(queue);
        },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnMessageQueue* queue = zarn_message_queue_alloc(1, 4);
            zarn_event_loop_subscribe_message_queue(loop, queue, ZarnEventLoopEventOut, ignore_object, nullptr);
            // The reverse also holds: a loop cannot be freed while an object is subscribed.
            zarn_event_loop_free(loop);
        },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            zarn_event_loop_subscribe_thread_flags(loop, ignore, nullptr);
            // A loop takes one thread flags subscription at a time.
            zarn_event_loop_subscribe_thread_flags(loop, ignore, nullptr);
        },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            zarn_event_loop_subscribe_thread_flags(loop, ignore, nullptr);
            zarn_event_loop_free(loop);
        },
        [] { zarn_event_loop_unsubscribe_thread_flags(zarn_event_loop_alloc()); },
        [] { zarn_event_loop_pend_callback(zarn_event_loop_alloc(), nullptr, nullptr); },
        [] { zarn_event_loop_tick_set(zarn_event_loop_alloc(), 0, ignore, nullptr); },
        [] {
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            // A call may not be pended from a thread other than the loop's own.
            FwThread stranger([loop] { zarn_event_loop_pend_callback(loop, ignore, nullptr); });
        },
    };
    for(const auto& body : bodies) {
        // The body runs in a child process, so stopping the system ends only the child and the
        // next body starts fresh. The text must match too, so a crash for another reason fails the
        // test.
        EXPECT_DEATH(fw_test_run(body), "zarn_check failed");
    }
}

} // namespace
