// Test harness: boots the core on the simulated board once per process and feeds it test bodies.
#include "tests/support/fw_test.h"

#include <FreeRTOS.h>
#include <port_sim.h>
#include <task.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "targets/sim/board.h"
#include "targets/sim/models/sd_card.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/thread.h"
#include "zarn/zarn.h"

namespace {

constexpr uint32_t kRunnerStackSize = 4096;
constexpr uint32_t kScrubberStackSize = 2048;
constexpr uint32_t kBlockedWaitTicks = 5000;
// The board formats a card image it creates; tests start from a card that was never formatted.
constexpr uint64_t kBlankCardBytes = 256ull * 1024 * 1024;

struct Job {
    const std::function<void()>* body;
    size_t stack_size;
    bool done;
};

// Shared by the test's host thread and the firmware; never destroyed, as the firmware outlives main.
struct Harness {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job*> jobs;
};

Harness& harness() {
    static Harness* instance = new Harness();
    return *instance;
}

// Set while the program loads: a forked death-test child still sees its parent's id here.
const pid_t load_pid = getpid();

// The test process that owns the data folders: this one, or the parent of a death-test child.
pid_t owner_pid() {
    return GTEST_FLAG_GET(internal_run_death_test).empty() ? load_pid : getppid();
}

constexpr char kDataDirPrefix[] = "korvex-fw-test-";

std::string data_dir_prefix() {
    return kDataDirPrefix + std::to_string(owner_pid()) + "-";
}

// Removes the data folders of this owner (`owner` true) or of owners that no longer run. A process
// that ends without its exit handlers (a crash, a time-out) leaves its folders to the next one.
void remove_data_dirs(bool owner) {
    const std::string own_prefix = data_dir_prefix();
    std::error_code error;
    for(const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
        const std::string name = entry.path().filename().string();
        if(name.rfind(kDataDirPrefix, 0) != 0) {
            continue;
        }
        const bool own = name.rfind(own_prefix, 0) == 0;
        const pid_t pid = static_cast<pid_t>(atol(name.c_str() + sizeof(kDataDirPrefix) - 1));
        const bool orphaned = pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
        if(owner ? own : orphaned) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

std::string make_data_dir() {
    std::string path = "/tmp/" + data_dir_prefix() + "XXXXXX";
    if(!mkdtemp(path.data())) {
        perror("fw_test: mkdtemp");
        abort();
    }
    if(owner_pid() == getpid()) {
        remove_data_dirs(false);
    }
    if(!sim::SdCard::create_image(path + "/sd.img", kBlankCardBytes)) {
        perror("fw_test: card image");
        abort();
    }
    return path;
}

void log_to_stderr(const uint8_t* data, size_t size, void* context) {
    fwrite(data, 1, size, stderr);
}

int32_t run_body(void* context) {
    (*static_cast<Job*>(context)->body)();
    return 0;
}

Job* take_job() {
    Harness& h = harness();
    vPortSimHostEnter();
    Job* job = nullptr;
    {
        std::unique_lock lock(h.mutex);
        h.changed.wait(lock, [&h] { return !h.jobs.empty(); });
        job = h.jobs.front();
        h.jobs.pop_front();
    }
    vPortSimHostExit();
    return job;
}

void finish_job(Job* job) {
    Harness& h = harness();
    vPortSimHostEnter();
    {
        std::lock_guard lock(h.mutex);
        job->done = true;
    }
    h.changed.notify_all();
    vPortSimHostExit();
}

// Each body gets a thread of its own, so flags, callbacks and stdio state never carry over.
int32_t test_runner(void* context) {
    for(;;) {
        Job* job = take_job();
        ZarnThread* body = zarn_thread_alloc_ex("TestBody", static_cast<uint32_t>(job->stack_size), run_body, job);
        zarn_thread_start(body);
        zarn_thread_join(body);
        zarn_thread_free(body);
        finish_job(job);
    }
}

int32_t test_scrubber(void* context) {
    zarn_thread_scrub();
    return 0;
}

void* core_main(void* context) {
    std::string error;
    if(!sim::board_init({*static_cast<std::string*>(context), /*exit_on_halt=*/true}, error)) {
        fprintf(stderr, "board: %s\n", error.c_str());
        _exit(1);
    }
    vPortSimSetFirmwareThread(pdTRUE);
    zarn_init();
    zarn_log_add_handler({log_to_stderr, nullptr});
    zarn_thread_start(zarn_thread_alloc_ex("TestRunner", kRunnerStackSize, test_runner, nullptr));
    zarn_thread_start(zarn_thread_alloc_ex("TestScrubber", kScrubberStackSize, test_scrubber, nullptr));
    zarn_run();
    return nullptr;
}

// The firmware's threads outlive main: end the process before static destructors pull the board and
// the kernel from under them.
void end_process() {
    fflush(stdout);
    fflush(stderr);
    if(owner_pid() == getpid()) {
        remove_data_dirs(true);
    }
    _exit(testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
}

void boot() {
    static std::string data_dir = make_data_dir();
    atexit(end_process);
    pthread_t core;
    if(pthread_create(&core, nullptr, core_main, &data_dir) != 0) {
        perror("fw_test: pthread_create");
        abort();
    }
    pthread_detach(core);
}

// A forked death-test child would lack the core's threads, so death tests re-run the binary instead.
// Set from an environment: flags changed inside a test are restored when it ends.
class ThreadsafeDeathTests : public testing::Environment {
public:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[maybe_unused]] testing::Environment* const death_test_environment =
    testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

} // namespace

void fw_test_run(const std::function<void()>& body, size_t stack_size) {
    if(xPortSimIsTaskThread()) {
        fputs("fw_test_run: called from a firmware thread\n", stderr);
        abort();
    }
    static std::once_flag booted;
    std::call_once(booted, boot);

    Harness& h = harness();
    Job job{&body, stack_size, false};
    std::unique_lock lock(h.mutex);
    h.jobs.push_back(&job);
    h.changed.notify_all();
    h.changed.wait(lock, [&job] { return job.done; });
}

bool fw_test_wait_blocked(void* thread_id) {
    for(uint32_t tick = 0; tick < kBlockedWaitTicks; tick++) {
        if(eTaskGetState(static_cast<TaskHandle_t>(thread_id)) == eBlocked) {
            return true;
        }
        zarn_delay_tick(1);
    }
    return false;
}

void fw_test_warp(uint32_t ticks) {
    vPortSimTickWarp(ticks);
}
