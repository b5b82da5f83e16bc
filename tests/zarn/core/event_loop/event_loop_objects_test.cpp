// Event loop with every object kind: which changes wake a subscribed loop, and interrupt wake-ups.
#include "tests/support/fw_test.h"
#include "tests/zarn/core/event_loop/loop_helpers.h"
#include "tests/zarn/core/sync/sync_helpers.h"
#include "zarn/core/event_loop.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks that an event loop calls its subscriber when a queue, stream buffer, semaphore, mutex or
// event flag becomes ready, and that work done inside an interrupt also reaches a running loop.
// The first test drives a table whose rows each bundle how to create, subscribe, ready, unready
// and free one object, so a single test body serves them all. The interrupt tests pend a callback
// that touches the object through run_in_isr while the loop runs, and the subscriber then stops
// the loop. Probes passed as callback context carry the results back, so they must outlive the
// run.
constexpr ZarnEventLoopEvent kLevelAndEdge[] = {
    ZarnEventLoopEventIn,
    ZarnEventLoopEventIn | ZarnEventLoopEventFlagEdge,
};

using Subscribe = std::function<void(ZarnEventLoop*, ZarnEventLoopObject*, ZarnEventLoopEvent,
                                     ZarnEventLoopEventCallback, void*)>;
using Action = std::function<void(ZarnEventLoopObject*)>;

// One direction of one object kind: `alloc` leaves the level false, `raise` makes it true and
// `lower` (run by the callback) makes it false again.
struct LevelCase {
    const char* name;
    // Passed on unchanged as the event. The rows carry no edge flag, so their items are level
    // triggered.
    ZarnEventLoopEvent direction;
    // Hands ownership of the new object to the test, which gives it up again through `free`.
    std::function<ZarnEventLoopObject*()> alloc;
    Subscribe subscribe;
    Action raise;
    Action lower;
    Action free;
};

// static_cast checks nothing at run time, so a table row must pair helpers of the same object
// kind.
ZarnMessageQueue* as_queue(ZarnEventLoopObject* object) {
    return static_cast<ZarnMessageQueue*>(object);
}
ZarnStreamBuffer* as_stream(ZarnEventLoopObject* object) {
    return static_cast<ZarnStreamBuffer*>(object);
}
ZarnSemaphore* as_semaphore(ZarnEventLoopObject* object) {
    return static_cast<ZarnSemaphore*>(object);
}
ZarnMutex* as_mutex(ZarnEventLoopObject* object) {
    return static_cast<ZarnMutex*>(object);
}
ZarnEventFlag* as_flag(ZarnEventLoopObject* object) {
    return static_cast<ZarnEventFlag*>(object);
}

// Needs an address because the put reads the message through a pointer. Its size also sets the
// item size of the queues below.
const uint32_t kMessage = 0x1234;

// The zero timeout makes a full queue fail the expectation at once instead of blocking the test.
void queue_put(ZarnEventLoopObject* object) {
    EXPECT_EQ(zarn_message_queue_put(as_queue(object), &kMessage, 0), ZarnStatusOk);
}
void queue_get(ZarnEventLoopObject* object) {
    uint32_t message = 0;
    EXPECT_EQ(zarn_message_queue_get(as_queue(object), &message, 0), ZarnStatusOk);
}
void stream_send(ZarnEventLoopObject* object) {
    EXPECT_EQ(zarn_stream_buffer_send(as_stream(object), "x", 1, 0), 1u);
}
void stream_receive(ZarnEventLoopObject* object) {
    char byte = 0;
    EXPECT_EQ(zarn_stream_buffer_receive(as_stream(object), &byte, 1, 0), 1u);
}
void semaphore_release(ZarnEventLoopObject* object) {
    EXPECT_EQ(zarn_semaphore_release(as_semaphore(object)), ZarnStatusOk);
}
void semaphore_acquire(ZarnEventLoopObject* object) {
    EXPECT_EQ(zarn_semaphore_acquire(as_semaphore(object), 0), ZarnStatusOk);
}
void mutex_release(ZarnEventLoopObject* object) {
    EXPECT_EQ(zarn_mutex_release(as_mutex(object)), ZarnStatusOk);
}
// Used by `alloc` and again by the callback. It does not wait, so the mutex must be free each
// time.
void mutex_acquire(ZarnEventLoopObject* object) {
    EXPECT_EQ(zarn_mutex_acquire(as_mutex(object), 0), ZarnStatusOk);
}

// Giving the typed subscribe calls one signature lets the table hold them side by side. Each
// wrapper restores the pointer type its call needs.
const Subscribe subscribe_queue = [](ZarnEventLoop* loop, ZarnEventLoopObject* object, ZarnEventLoopEvent event,
                                     ZarnEventLoopEventCallback callback, void* context) {
    zarn_event_loop_subscribe_message_queue(loop, as_queue(object), event, callback, context);
};
const Subscribe subscribe_stream = [](ZarnEventLoop* loop, ZarnEventLoopObject* object, ZarnEventLoopEvent event,
                                      ZarnEventLoopEventCallback callback, void* context) {
    zarn_event_loop_subscribe_stream_buffer(loop, as_stream(object), event, callback, context);
};
const Subscribe subscribe_semaphore = [](ZarnEventLoop* loop, ZarnEventLoopObject* object,
                                         ZarnEventLoopEvent event, ZarnEventLoopEventCallback callback,
                                         void* context) {
    zarn_event_loop_subscribe_semaphore(loop, as_semaphore(object), event, callback, context);
};
const Subscribe subscribe_mutex = [](ZarnEventLoop* loop, ZarnEventLoopObject* object, ZarnEventLoopEvent event,
                                     ZarnEventLoopEventCallback callback, void* context) {
    zarn_event_loop_subscribe_mutex(loop, as_mutex(object), event, callback, context);
};
const Subscribe subscribe_flag = [](ZarnEventLoop* loop, ZarnEventLoopObject* object, ZarnEventLoopEvent event,
                                    ZarnEventLoopEventCallback callback, void* context) {
    zarn_event_loop_subscribe_event_flag(loop, as_flag(object), event, callback, context);
};

const Action free_queue = [](ZarnEventLoopObject* object) { zarn_message_queue_free(as_queue(object)); };
const Action free_stream = [](ZarnEventLoopObject* object) { zarn_stream_buffer_free(as_stream(object)); };
const Action free_semaphore = [](ZarnEventLoopObject* object) { zarn_semaphore_free(as_semaphore(object)); };
const Action free_flag = [](ZarnEventLoopObject* object) { zarn_event_flag_free(as_flag(object)); };

// An `in` row starts with nothing to take and an `out` row with no room, so `raise` and `lower`
// swap roles between the two. The std::function objects above are copied into the table during
// initialization, which goes from top to bottom within a file, so the table must stay below them.
const LevelCase kLevelCases[] = {
    {"queue in", ZarnEventLoopEventIn, [] { return zarn_message_queue_alloc(2, sizeof(kMessage)); },
     subscribe_queue, queue_put, queue_get, free_queue},
    {"queue out", ZarnEventLoopEventOut,
     [] {
         // One slot, filled here, leaves no room. `raise` takes the message (0 of 1 used) and
         // `lower` puts one back (1 of 1).
         ZarnMessageQueue* queue = zarn_message_queue_alloc(1, sizeof(kMessage));
         queue_put(queue);
         return queue;
     },
     subscribe_queue, queue_get, queue_put, free_queue},
    {"stream in", ZarnEventLoopEventIn, [] { return zarn_stream_buffer_alloc(4, 1); }, subscribe_stream,
     stream_send, stream_receive, free_stream},
    {"stream out", ZarnEventLoopEventOut,
     [] {
         // A single byte fills this buffer. A larger size would leave room and make the level true
         // from the start.
         ZarnStreamBuffer* stream = zarn_stream_buffer_alloc(1, 1);
         stream_send(stream);
         return stream;
     },
     subscribe_stream, stream_receive, stream_send, free_stream},
    {"semaphore in", ZarnEventLoopEventIn, [] { return zarn_semaphore_alloc(2, 0); }, subscribe_semaphore,
     semaphore_release, semaphore_acquire, free_semaphore},
    {"semaphore out", ZarnEventLoopEventOut, [] { return zarn_semaphore_alloc(2, 2); }, subscribe_semaphore,
     semaphore_acquire, semaphore_release, free_semaphore},
    {"mutex in", ZarnEventLoopEventIn,
     [] {
         // The mutex starts held, so releasing it is what raises the level.
         ZarnMutex* mutex = zarn_mutex_alloc(ZarnMutexTypeNormal);
         mutex_acquire(mutex);
         return mutex;
     },
     subscribe_mutex, mutex_release, mutex_acquire,
     [](ZarnEventLoopObject* object) {
         // The callback's `lower` took the mutex again, so it is still held here and is released
         // before it is freed.
         mutex_release(object);
         zarn_mutex_free(as_mutex(object));
     }},
    {"flag in", ZarnEventLoopEventIn, [] { return zarn_event_flag_alloc(); }, subscribe_flag,
     [](ZarnEventLoopObject* object) { zarn_event_flag_set(as_flag(object), 0x100); },
     [](ZarnEventLoopObject* object) { zarn_event_flag_clear(as_flag(object), 0x100); }, free_flag},
    {"flag out", ZarnEventLoopEventOut,
     [] {
         // The `out` level needs a clear bit, so every bit of the mask is set first. Clearing 0x2
         // then raises the level and setting it again lowers it.
         ZarnEventFlag* flag = zarn_event_flag_alloc();
         zarn_event_flag_set(flag, ZARN_EVENT_FLAG_MASK);
         return flag;
     },
     subscribe_flag, [](ZarnEventLoopObject* object) { zarn_event_flag_clear(as_flag(object), 0x2); },
     [](ZarnEventLoopObject* object) { zarn_event_flag_set(as_flag(object), 0x2); }, free_flag},
};

struct LevelProbe {
    const LevelCase* level_case;
    int calls;
};

// Lowering the level keeps the count at 1, because a level item is called again for as long as its
// level holds.
void lower_level(ZarnEventLoopObject* object, void* context) {
    auto* probe = static_cast<LevelProbe*>(context);
    probe->calls++;
    probe->level_case->lower(object);
}

TEST(EventLoopObjects, EveryKindWakesItsLoopWhenItsLevelRises) {
    fw_test_run([] {
        for(const LevelCase& c : kLevelCases) {
            SCOPED_TRACE(c.name);
            ZarnEventLoop* loop = zarn_event_loop_alloc();
            ZarnEventLoopObject* object = c.alloc();
            LevelProbe probe = {&c, 0};
            c.subscribe(loop, object, c.direction, lower_level, &probe);
            // This pass shows that subscribing alone causes no call, so the later call must come
            // from `raise`.
            run_pending(loop);
            EXPECT_EQ(probe.calls, 0);

            c.raise(object);
            run_pending(loop);
            EXPECT_EQ(probe.calls, 1);

            // The order matters: neither a subscribed object nor a loop with subscriptions may be
            // freed.
            zarn_event_loop_unsubscribe(loop, object);
            c.free(object);
            zarn_event_loop_free(loop);
        }
    });
}

struct IsrFlagProbe {
    ZarnEventLoop* loop;
    ZarnEventFlag* flag;
    uint32_t seen;
    int calls;
};

// Runs as a pended call, so the set happens once the loop is already running. `result` starts at
// 0, so the expected 0x1 has to come from the call itself.
void set_flag_from_isr(void* context) {
    auto* probe = static_cast<IsrFlagProbe*>(context);
    uint32_t result = 0;
    run_in_isr([&] { result = zarn_event_flag_set(probe->flag, 0x1); });
    EXPECT_EQ(result, 0x1u);
}

void take_flag(ZarnEventLoopObject* object, void* context) {
    auto* probe = static_cast<IsrFlagProbe*>(context);
    probe->calls++;
    // Read before the clear: a wake-up ahead of the timer task's work would record 0 here instead
    // of 0x1.
    probe->seen = zarn_event_flag_get(probe->flag);
    zarn_event_flag_clear(probe->flag, 0x1);
    zarn_event_loop_stop(probe->loop);
}

// An interrupt's set is carried out later by the timer task; the loop must not be woken before it.
TEST(EventLoopObjects, EventFlagSetFromAnInterruptReachesTheLoop) {
    fw_test_run([] {
        for(ZarnEventLoopEvent event : kLevelAndEdge) {
            SCOPED_TRACE(event);
            // Rounds with fresh objects repeat the race between the timer task and the loop, whose
            // timing can differ from one run to the next.
            for(int round = 0; round < 20; round++) {
                ZarnEventLoop* loop = zarn_event_loop_alloc();
                IsrFlagProbe probe = {loop, zarn_event_flag_alloc(), 0, 0};
                zarn_event_loop_subscribe_event_flag(loop, probe.flag, event, take_flag, &probe);
                zarn_event_loop_pend_callback(loop, set_flag_from_isr, &probe);
                const GuardedRun run(loop, 5000);
                // A fatal assertion returns from the lambda, so one expired round ends the test
                // body instead of using up the limit again in later rounds.
                ASSERT_FALSE(run.expired());
                EXPECT_EQ(probe.calls, 1);
                EXPECT_EQ(probe.seen, 0x1u);
                zarn_event_loop_unsubscribe(loop, probe.flag);
                zarn_event_flag_free(probe.flag);
                zarn_event_loop_free(loop);
            }
        }
    });
}

struct IsrQueueProbe {
    ZarnEventLoop* loop;
    ZarnMessageQueue* queue;
    uint32_t received;
};

// An interrupt cannot block, hence the zero wait. The single slot is empty at this point, so the
// put must succeed.
void put_from_isr(void* context) {
    auto* probe = static_cast<IsrQueueProbe*>(context);
    run_in_isr([probe] { EXPECT_EQ(zarn_message_queue_put(probe->queue, &kMessage, 0), ZarnStatusOk); });
}

// Empties the one-slot queue, so its level drops, then stops the loop so that the guarded run ends
// before its limit.
void take_message(ZarnEventLoopObject* object, void* context) {
    auto* probe = static_cast<IsrQueueProbe*>(context);
    EXPECT_EQ(zarn_message_queue_get(probe->queue, &probe->received, 0), ZarnStatusOk);
    zarn_event_loop_stop(probe->loop);
}

TEST(EventLoopObjects, QueuePutFromAnInterruptReachesTheLoop) {
    fw_test_run([] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        // `received` starts at 0, so finding 0x1234 after the run shows that the message went
        // through the queue.
        IsrQueueProbe probe = {loop, zarn_message_queue_alloc(1, sizeof(kMessage)), 0};
        zarn_event_loop_subscribe_message_queue(loop, probe.queue, ZarnEventLoopEventIn, take_message, &probe);
        // Only queues the call. It is made during the guarded run below, with the subscription
        // already in place.
        zarn_event_loop_pend_callback(loop, put_from_isr, &probe);
        const GuardedRun run(loop, 5000);
        EXPECT_FALSE(run.expired());
        EXPECT_EQ(probe.received, kMessage);
        zarn_event_loop_unsubscribe(loop, probe.queue);
        zarn_message_queue_free(probe.queue);
        zarn_event_loop_free(loop);
    });
}

} // namespace
