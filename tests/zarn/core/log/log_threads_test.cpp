// Log on running firmware threads: handlers never run concurrently, and an interrupt arriving while
// a thread is logging drops its bytes.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <port_sim.h>

#include <atomic>
#include <string>

#include "tests/support/fw_test.h"
#include "zarn/core/log.h"
#include "zarn/core/thread.h"

namespace {

// Runs the log from firmware threads with handlers that provoke the very situation under test. One
// handler yields while it is inside, inviting other writers to enter, and keeps its findings in
// atomics because several threads update them. The other raises a simulated interrupt in the
// middle of a log call and records which bytes arrive. Each handler is removed before the state it
// uses is checked.
struct Watch {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> lines{0};
};

void watching(const uint8_t* data, size_t size, void* context) {
    auto* watch = static_cast<Watch*>(context);
    // fetch_add returns the count before the increment, so anything but 0 means another call is
    // still inside.
    if(watch->inside.fetch_add(1) != 0) watch->overlapped = true;
    // Counts only pieces that carry the tag, so a line delivered in several pieces still counts
    // once.
    if(std::string_view(reinterpret_cast<const char*>(data), size).find("[Writer]") != std::string_view::npos) {
        watch->lines++;
    }
    // Gives the other writers a chance to run while this call is inside. Without it an overlap
    // could go unnoticed.
    zarn_thread_yield();
    watch->inside--;
}

constexpr int kLinesPerWriter = 200;

int32_t write_lines(void* context) {
    for(int i = 0; i < kLinesPerWriter; i++) ZARN_LOG_I("Writer", "line %d", i);
    return 0;
}

TEST(LogThreads, HandlersNeverRunConcurrently) {
    fw_test_run([] {
        Watch watch;
        ASSERT_TRUE(zarn_log_add_handler({watching, &watch}));
        ZarnThread* writers[4];
        for(auto& writer : writers) {
            writer = zarn_thread_alloc_ex("Writer", 2048, write_lines, nullptr);
            zarn_thread_start(writer);
        }
        // All writers must have ended before the handler goes and the counters are read, or lines
        // would be missing from the 4 * 200 = 800.
        for(auto* writer : writers) {
            zarn_thread_join(writer);
            zarn_thread_free(writer);
        }
        EXPECT_TRUE(zarn_log_remove_handler({watching, &watch}));
        EXPECT_FALSE(watch.overlapped);
        EXPECT_EQ(watch.lines, 4 * kLinesPerWriter);
    });
}

std::string captured;

// Interrupts the thread that is logging and tries to send bytes of its own.
void interrupting(const uint8_t* data, size_t size, void* context) {
    // Captures ahead of the guard, so interrupt bytes that did get through would show up in the
    // final comparison.
    captured.append(reinterpret_cast<const char*>(data), size);
    static bool inside;
    if(inside) return;
    inside = true;
    vPortSimIsrEnter(5, "TestIrq");
    // The interrupted thread is in the middle of its own puts, so these bytes are dropped. With a
    // free log the same call would deliver them.
    zarn_log_puts("from interrupt");
    vPortSimIsrExit();
    inside = false;
}

TEST(LogThreads, InterruptWhileTheLogIsBusyDropsItsBytes) {
    fw_test_run([] {
        ASSERT_TRUE(zarn_log_add_handler({interrupting, nullptr}));
        zarn_log_puts("line");
        EXPECT_TRUE(zarn_log_remove_handler({interrupting, nullptr}));
        EXPECT_EQ(captured, "line");
    });
}

} // namespace
