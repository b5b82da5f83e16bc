// Event-loop dispatch: callbacks per second for queued messages on the loop's own thread, and round
// trips through a loop woken by another firmware thread.
#include <benchmark/benchmark.h>

#include "tests/support/fw_test.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/semaphore.h"
#include "zarn/core/thread.h"

namespace {

// Measures two paths through an event loop. The dispatch benchmark fills a queue and runs the loop
// on the same thread; the round-trip benchmark sends a request to a loop on a second thread and
// waits for a semaphore in reply. Setup and teardown sit outside the timed loops.
constexpr uint32_t kBatch = 32;

void stop_loop(void* context) {
    zarn_event_loop_stop(static_cast<ZarnEventLoop*>(context));
}

void take_one(ZarnEventLoopObject* object, void* context) {
    // Takes one message per callback without waiting, so a batch of 32 needs 32 callbacks to
    // drain.
    uint32_t message = 0;
    (void)zarn_message_queue_get(static_cast<ZarnMessageQueue*>(object), &message, 0);
}

// Each iteration queues a batch, then runs the loop until every message has had its callback.
void BM_EventLoopDispatch(benchmark::State& state) {
    fw_test_run([&state] {
        ZarnEventLoop* loop = zarn_event_loop_alloc();
        // The capacity equals the batch, so the puts below, which do not wait, fit into an empty
        // queue.
        ZarnMessageQueue* queue = zarn_message_queue_alloc(kBatch, sizeof(uint32_t));
        zarn_event_loop_subscribe_message_queue(loop, queue, ZarnEventLoopEventIn, take_one, nullptr);
        for(auto _ : state) {
            for(uint32_t message = 0; message < kBatch; message++) {
                (void)zarn_message_queue_put(queue, &message, 0);
            }
            // Requested before the run starts, because the run then occupies this thread and
            // nothing else here could stop it.
            zarn_event_loop_pend_callback(loop, stop_loop, loop);
            zarn_event_loop_run(loop);
        }
        // The subscription is removed while both the loop and the queue still exist.
        zarn_event_loop_unsubscribe(loop, queue);
        zarn_message_queue_free(queue);
        zarn_event_loop_free(loop);
    });
    // Counts messages rather than loop runs: 10 iterations report 320 items.
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Shared by the benchmark and the loop thread. The benchmark creates and frees the queue and
// semaphores, while the loop thread creates and frees the loop.
struct Server {
    ZarnEventLoop* loop;
    ZarnMessageQueue* requests;
    ZarnSemaphore* replies;
    ZarnSemaphore* ready;
};

void answer(ZarnEventLoopObject* object, void* context) {
    auto* server = static_cast<Server*>(context);
    uint32_t message = 0;
    if(zarn_message_queue_get(server->requests, &message, 0) != ZarnStatusOk) return;
    // Message 0 is the stop signal and gets no reply; other values are answered with one release.
    if(message == 0) {
        zarn_event_loop_stop(server->loop);
        return;
    }
    (void)zarn_semaphore_release(server->replies);
}

// A loop thread answering each queued request by releasing a semaphore.
int32_t serve(void* context) {
    auto* server = static_cast<Server*>(context);
    server->loop = zarn_event_loop_alloc();
    // Subscribed before ready is released, so the first request meets a loop that already listens
    // to the queue.
    zarn_event_loop_subscribe_message_queue(server->loop, server->requests, ZarnEventLoopEventIn, answer, server);
    (void)zarn_semaphore_release(server->ready);
    zarn_event_loop_run(server->loop);
    zarn_event_loop_unsubscribe(server->loop, server->requests);
    zarn_event_loop_free(server->loop);
    return 0;
}

void BM_EventLoopRoundTrip(benchmark::State& state) {
    fw_test_run([&state] {
        Server server = {
            nullptr,
            zarn_message_queue_alloc(1, sizeof(uint32_t)),
            zarn_semaphore_alloc(1, 0),
            zarn_semaphore_alloc(1, 0),
        };
        // The thread works on a local of this lambda, so it must be joined before the lambda
        // returns.
        ZarnThread* thread = zarn_thread_alloc_ex("LoopServer", 4096, serve, &server);
        zarn_thread_start(thread);
        (void)zarn_semaphore_acquire(server.ready, ZarnWaitForever);
        const uint32_t request = 1;
        for(auto _ : state) {
            // The reply is awaited before the next request, so one request is in flight at a time
            // and each iteration is a full round trip.
            if(zarn_message_queue_put(server.requests, &request, ZarnWaitForever) != ZarnStatusOk ||
               zarn_semaphore_acquire(server.replies, ZarnWaitForever) != ZarnStatusOk) {
                state.SkipWithError("round trip failed");
                break;
            }
        }
        // Also sent after a failed round trip, since the join below returns only once the loop has
        // stopped.
        const uint32_t stop = 0;
        (void)zarn_message_queue_put(server.requests, &stop, ZarnWaitForever);
        // The thread has to finish before the queue and semaphores it uses are freed.
        zarn_thread_join(thread);
        zarn_thread_free(thread);
        zarn_message_queue_free(server.requests);
        zarn_semaphore_free(server.replies);
        zarn_semaphore_free(server.ready);
    });
    state.SetItemsProcessed(state.iterations());
}

// The loops run on firmware threads, so only wall-clock time is meaningful.
BENCHMARK(BM_EventLoopDispatch)->UseRealTime();
BENCHMARK(BM_EventLoopRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
