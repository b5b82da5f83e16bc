// Package loading: preloading and mapping a 64 KiB package (16 KiB of data, 1536 relocations) from
// the card, against reading the same file through the storage service alone. Mapping reads each
// relocation from the card on its own and yields a tick every 30 of them, as the loader must.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/rate_reporter.h"
#include "lib/korvex_application/firmware_api.h"
#include "lib/korvex_application/korvex_application.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

constexpr char kPath[] = "/ext/apps/bench_big.kap";
constexpr size_t kChunkBytes = 4096;

// A rate measured on failing calls means nothing: the first failure ends the benchmark.
void require(bool ok, const char* what) {
    if(ok) return;
    fprintf(stderr, "package benchmark: %s failed\n", what);
    std::abort();
}

size_t package_size = 0;

Storage* storage() {
    static Storage* instance = nullptr;
    if(instance) return instance;
    std::ifstream in(BENCH_PACKAGE, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    require(!bytes.empty(), "reading the built package");
    package_size = bytes.size();
    fw_test_run([&bytes] {
        instance = storage_test_open();
        require(storage_simply_mkdir(instance, "/ext/apps"), "mkdir");
        File* file = storage_file_alloc(instance);
        require(storage_file_open(file, kPath, FSAM_WRITE, FSOM_CREATE_ALWAYS), "open for writing");
        require(storage_file_write(file, bytes.data(), bytes.size()) == bytes.size(), "write");
        require(storage_file_close(file), "close");
        storage_file_free(file);
    });
    return instance;
}

void BM_PackageLoadAndMap(benchmark::State& state) {
    Storage* card = storage();
    fw_test_run([&] {
        for(auto _ : state) {
            KorvexApplication* app = korvex_application_alloc(card, firmware_api_interface);
            require(korvex_application_preload(app, kPath) == KorvexApplicationPreloadStatusSuccess, "preload");
            require(korvex_application_map_to_memory(app) == KorvexApplicationLoadStatusSuccess, "map");
            korvex_application_free(app);
        }
    }, 16384);
    state.SetBytesProcessed(int64_t(state.iterations() * package_size));
}

void BM_PackageStorageRead(benchmark::State& state) {
    Storage* card = storage();
    fw_test_run([&] {
        File* file = storage_file_alloc(card);
        std::vector<uint8_t> chunk(kChunkBytes);
        for(auto _ : state) {
            require(storage_file_open(file, kPath, FSAM_READ, FSOM_OPEN_EXISTING), "open");
            size_t read = 0;
            for(size_t got; (got = storage_file_read(file, chunk.data(), chunk.size())) > 0;) read += got;
            require(read == package_size, "read");
            require(storage_file_close(file), "close");
        }
        storage_file_free(file);
    });
    state.SetBytesProcessed(int64_t(state.iterations() * package_size));
}

BENCHMARK(BM_PackageLoadAndMap)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageStorageRead)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto load = reporter.rates.find("BM_PackageLoadAndMap/real_time");
    const auto read = reporter.rates.find("BM_PackageStorageRead/real_time");
    if(load != reporter.rates.end() && read != reporter.rates.end() && read->second > 0) {
        printf("%zu-byte package: load and map %.1f KiB/s, storage read alone %.1f KiB/s (load/read %.3f)\n",
            package_size, load->second / 1024, read->second / 1024, load->second / read->second);
    }
    benchmark::Shutdown();
    return 0;
}
