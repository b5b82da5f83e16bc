// Thread-flag ping-pong: round trips per second between two firmware threads on the booted core.
#include <benchmark/benchmark.h>

#include "tests/support/fw_test.h"
#include "zarn/core/thread.h"

namespace {

constexpr uint32_t kPing = 1U << 0;
constexpr uint32_t kStop = 1U << 1;

struct Pong {
    ZarnThreadId pinger;
};

int32_t pong(void* context) {
    auto* state = static_cast<Pong*>(context);
    for(;;) {
        const uint32_t flags = zarn_thread_flags_wait(kPing | kStop, ZarnFlagWaitAny, ZarnWaitForever);
        if(flags & kStop) {
            return 0;
        }
        zarn_thread_flags_set(state->pinger, kPing);
    }
}

void BM_ThreadFlagsRoundTrip(benchmark::State& state) {
    fw_test_run([&state] {
        Pong context = {zarn_thread_get_current_id()};
        ZarnThread* thread = zarn_thread_alloc_ex("Pong", 2048, pong, &context);
        zarn_thread_start(thread);
        const ZarnThreadId peer = zarn_thread_get_id(thread);
        for(auto _ : state) {
            zarn_thread_flags_set(peer, kPing);
            zarn_thread_flags_wait(kPing, ZarnFlagWaitAny, ZarnWaitForever);
        }
        zarn_thread_flags_set(peer, kStop);
        zarn_thread_join(thread);
        zarn_thread_free(thread);
    });
    state.SetItemsProcessed(state.iterations());
}

// The loop runs on a firmware thread, so only wall-clock time is meaningful.
BENCHMARK(BM_ThreadFlagsRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
