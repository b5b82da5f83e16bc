// malloc/free pairs per second on a firmware thread: the firmware heap (through the malloc family)
// against the C library's own allocator in the same run, with the ratio printed per block size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/rate_reporter.h"
#include "tests/support/fw_test.h"

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
}

namespace {

// A few long-lived blocks, so the free list is not empty and first fit has something to walk.
constexpr int kResident = 16;

template <void* (*Allocate)(size_t), void (*Release)(void*)>
void pairs(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    fw_test_run([&state, size] {
        void* resident[kResident];
        for(int i = 0; i < kResident; i++) resident[i] = Allocate(32 + 16 * i);
        for(int i = 0; i < kResident; i += 2) Release(resident[i]);
        for(auto _ : state) {
            void* block = Allocate(size);
            benchmark::DoNotOptimize(block);
            Release(block);
        }
        for(int i = 1; i < kResident; i += 2) Release(resident[i]);
    });
    state.SetItemsProcessed(state.iterations());
}

void* firmware_malloc(size_t size) {
    return malloc(size);
}

void firmware_free(void* ptr) {
    free(ptr);
}

void BM_FirmwareHeap(benchmark::State& state) {
    pairs<firmware_malloc, firmware_free>(state);
}

void BM_CLibrary(benchmark::State& state) {
    pairs<__libc_malloc, __libc_free>(state);
}

BENCHMARK(BM_FirmwareHeap)->Arg(16)->Arg(128)->Arg(1024);
BENCHMARK(BM_CLibrary)->Arg(16)->Arg(128)->Arg(1024);

// Keeps the console output and remembers pairs per second by benchmark name.
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for(const char* size : {"16", "128", "1024"}) {
        const auto firmware = reporter.rates.find(std::string("BM_FirmwareHeap/") + size);
        const auto library = reporter.rates.find(std::string("BM_CLibrary/") + size);
        if(firmware == reporter.rates.end() || library == reporter.rates.end()) continue;
        printf("%s-byte blocks: firmware heap %.0f pairs/s, C library %.0f pairs/s, ratio %.2f\n", size,
            firmware->second, library->second, firmware->second / library->second);
    }
    benchmark::Shutdown();
    return 0;
}
