// Message-queue ping-pong: round trips per second between two firmware threads on the booted core.
#include <benchmark/benchmark.h>

#include "tests/support/fw_test.h"
#include "zarn/core/message_queue.h"
#include "zarn/core/thread.h"

namespace {

constexpr uint32_t kStop = 0xFFFFFFFFU;

struct Channels {
    ZarnMessageQueue* ping;
    ZarnMessageQueue* pong;
};

// Sends every message back until the stop message arrives.
int32_t echo(void* context) {
    auto* channels = static_cast<Channels*>(context);
    for(;;) {
        uint32_t message = 0;
        if(zarn_message_queue_get(channels->ping, &message, ZarnWaitForever) != ZarnStatusOk) return 1;
        if(message == kStop) return 0;
        if(zarn_message_queue_put(channels->pong, &message, ZarnWaitForever) != ZarnStatusOk) return 1;
    }
}

void BM_QueueRoundTrip(benchmark::State& state) {
    fw_test_run([&state] {
        Channels channels = {
            zarn_message_queue_alloc(1, sizeof(uint32_t)),
            zarn_message_queue_alloc(1, sizeof(uint32_t)),
        };
        ZarnThread* thread = zarn_thread_alloc_ex("Echo", 2048, echo, &channels);
        zarn_thread_start(thread);
        uint32_t message = 0;
        for(auto _ : state) {
            if(zarn_message_queue_put(channels.ping, &message, ZarnWaitForever) != ZarnStatusOk ||
               zarn_message_queue_get(channels.pong, &message, ZarnWaitForever) != ZarnStatusOk) {
                state.SkipWithError("queue transfer failed");
                break;
            }
            message++;
        }
        const uint32_t stop = kStop;
        (void)zarn_message_queue_put(channels.ping, &stop, ZarnWaitForever);
        zarn_thread_join(thread);
        zarn_thread_free(thread);
        zarn_message_queue_free(channels.ping);
        zarn_message_queue_free(channels.pong);
    });
    state.SetItemsProcessed(state.iterations());
}

// The loop runs on a firmware thread, so only wall-clock time is meaningful.
BENCHMARK(BM_QueueRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
