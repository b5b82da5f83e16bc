// Card throughput through the storage service (client call, service thread, FAT, sector cache, SD
// driver over SPI, card model): an 8 MiB file written and read in 4 KiB pieces, and small files
// created, read and removed, each against the same work done with plain file I/O on the host.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// A whole multiple of kChunkBytes, 2048 pieces. The read loops depend on that: they stop at the
// first short read, which is then the empty one at the end of the file.
constexpr size_t kBigFileBytes = 8 * 1024 * 1024;
constexpr size_t kChunkBytes = 4096;
constexpr size_t kSmallFiles = 64;
constexpr size_t kSmallFileBytes = 512;
constexpr char kBigPath[] = "/ext/bench_big.bin";
constexpr char kSmallDir[] = "/ext/bench_small";

// A rate measured on failing calls means nothing: the first failure ends the benchmark.
void require(bool ok, const char* what) {
    if(ok) return;
    fprintf(stderr, "storage benchmark: %s failed\n", what);
    std::abort();
}

// Opens the storage service once, on a firmware thread, and hands the same instance to every card
// benchmark. The benchmarks call it before they enter their own fw_test_run, so the opening is
// neither nested in another run nor timed.
Storage* storage() {
    static Storage* instance = nullptr;
    if(!instance) fw_test_run([] { instance = storage_test_open(); });
    return instance;
}

// Creates one directory per process on first use; later calls return the same path, which lets the
// host benchmarks share files. mkdtemp replaces the X's in place, so the template must be a
// writable array and not a string literal.
std::string host_dir() {
    static std::string dir = [] {
        char path[] = "/tmp/korvex-bench-storage-XXXXXX";
        return std::string(mkdtemp(path));
    }();
    return dir;
}

void device_write_big(File* file, const std::vector<uint8_t>& chunk) {
    require(storage_file_open(file, kBigPath, FSAM_WRITE, FSOM_CREATE_ALWAYS), "open");
    for(size_t done = 0; done < kBigFileBytes; done += chunk.size()) {
        require(storage_file_write(file, chunk.data(), chunk.size()) == chunk.size(), "write");
    }
    require(storage_file_close(file), "close");
}

void BM_CardSequentialWrite(benchmark::State& state) {
    Storage* card = storage();
    fw_test_run([&] {
        File* file = storage_file_alloc(card);
        const std::vector<uint8_t> chunk(kChunkBytes, 0x5A);
        // The File object is allocated once and reopened in each iteration, so its allocation is
        // not timed.
        for(auto _ : state) device_write_big(file, chunk);
        storage_file_free(file);
    });
    state.SetBytesProcessed(int64_t(state.iterations() * kBigFileBytes));
}

void BM_CardSequentialRead(benchmark::State& state) {
    Storage* card = storage();
    fw_test_run([&] {
        File* file = storage_file_alloc(card);
        std::vector<uint8_t> chunk(kChunkBytes, 0x5A);
        device_write_big(file, chunk);
        for(auto _ : state) {
            require(storage_file_open(file, kBigPath, FSAM_READ, FSOM_OPEN_EXISTING), "open");
            size_t read = 0;
            for(size_t got; (got = storage_file_read(file, chunk.data(), chunk.size())) > 0;) read += got;
            require(read == kBigFileBytes, "read");
            require(storage_file_close(file), "close");
        }
        storage_file_free(file);
    });
    state.SetBytesProcessed(int64_t(state.iterations() * kBigFileBytes));
}

void BM_CardSmallFiles(benchmark::State& state) {
    Storage* card = storage();
    fw_test_run([&] {
        File* file = storage_file_alloc(card);
        std::vector<uint8_t> content(kSmallFileBytes, 0xA5);
        for(auto _ : state) {
            require(storage_simply_mkdir(card, kSmallDir), "mkdir");
            for(size_t index = 0; index < kSmallFiles; index++) {
                const std::string path = std::string(kSmallDir) + "/file" + std::to_string(index) + ".txt";
                require(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS), "open");
                require(storage_file_write(file, content.data(), content.size()) == content.size(), "write");
                require(storage_file_close(file), "close");
                require(storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING), "open");
                require(storage_file_read(file, content.data(), content.size()) == content.size(), "read");
                require(storage_file_close(file), "close");
            }
            require(storage_simply_remove_recursive(card, kSmallDir), "remove");
        }
        storage_file_free(file);
    });
    state.SetItemsProcessed(int64_t(state.iterations() * kSmallFiles));
}

// The host reference for device_write_big, with the same sizes and the same open, write and close
// steps. There is no fsync, so the time does not include waiting for data to reach a disk.
void BM_HostSequentialWrite(benchmark::State& state) {
    const std::string path = host_dir() + "/big.bin";
    const std::vector<uint8_t> chunk(kChunkBytes, 0x5A);
    for(auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for(size_t done = 0; done < kBigFileBytes; done += chunk.size()) benchmark::DoNotOptimize(write(fd, chunk.data(), chunk.size()));
        close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBigFileBytes));
}

// Reads the big.bin that BM_HostSequentialWrite left in the shared directory, so it has to run
// after that benchmark in the same process. The order of registration below provides for this.
void BM_HostSequentialRead(benchmark::State& state) {
    const std::string path = host_dir() + "/big.bin";
    std::vector<uint8_t> chunk(kChunkBytes);
    for(auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        // Ends on the empty read after 2048 full pieces, like the loop on the card side.
        while(read(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size())) {
        }
        close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBigFileBytes));
}

// Mirrors BM_CardSmallFiles step by step, with the same file count, size and names, so that the
// two rates can be divided.
void BM_HostSmallFiles(benchmark::State& state) {
    const std::string dir = host_dir() + "/small";
    std::vector<uint8_t> content(kSmallFileBytes, 0xA5);
    for(auto _ : state) {
        mkdir(dir.c_str(), 0755);
        for(size_t index = 0; index < kSmallFiles; index++) {
            const std::string path = dir + "/file" + std::to_string(index) + ".txt";
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            benchmark::DoNotOptimize(write(fd, content.data(), content.size()));
            close(fd);
            fd = open(path.c_str(), O_RDONLY);
            benchmark::DoNotOptimize(read(fd, content.data(), content.size()));
            close(fd);
        }
        // rmdir removes only empty directories, so every file is unlinked first. Together the two
        // steps match the recursive removal on the card side.
        for(size_t index = 0; index < kSmallFiles; index++) {
            unlink((dir + "/file" + std::to_string(index) + ".txt").c_str());
        }
        rmdir(dir.c_str());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kSmallFiles));
}

// The card side runs on firmware threads, so only wall-clock time is meaningful.
BENCHMARK(BM_CardSequentialWrite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardSequentialRead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardSmallFiles)->UseRealTime()->Unit(benchmark::kMillisecond);
// The host side uses wall-clock time as well, so both halves of each ratio come from the same
// clock.
BENCHMARK(BM_HostSequentialWrite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostSequentialRead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostSmallFiles)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Rates are looked up by full benchmark name, and UseRealTime adds the "/real_time" suffix.
    // Renaming a benchmark or changing its clock means changing its entry here, or the pair is
    // silently left out.
    const struct {
        const char* what;
        const char* card;
        const char* host;
        double scale;
        const char* unit;
    } pairs[] = {
        {"sequential write", "BM_CardSequentialWrite/real_time", "BM_HostSequentialWrite/real_time", 1.0 / (1 << 20), "MiB/s"},
        {"sequential read", "BM_CardSequentialRead/real_time", "BM_HostSequentialRead/real_time", 1.0 / (1 << 20), "MiB/s"},
        {"small files (write+read)", "BM_CardSmallFiles/real_time", "BM_HostSmallFiles/real_time", 1.0, "files/s"},
    };
    for(const auto& pair : pairs) {
        const auto card = reporter.rates.find(pair.card);
        const auto host = reporter.rates.find(pair.host);
        // Skips pairs with a side that was filtered out, and avoids dividing by a zero host rate.
        if(card == reporter.rates.end() || host == reporter.rates.end() || host->second <= 0) continue;
        // The scale affects only the printed rates: 10,485,760 bytes/s becomes 10.00 MiB/s. The
        // ratio uses the raw values.
        printf("%s: card %.2f %s, plain host I/O %.2f %s (card/host %.4f)\n", pair.what, card->second * pair.scale,
            pair.unit, host->second * pair.scale, pair.unit, card->second / host->second);
    }
    benchmark::Shutdown();
    return 0;
}
