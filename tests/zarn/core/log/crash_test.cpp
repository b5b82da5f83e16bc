// Crash and halt reports: exact layout, message codes, origin (main, task, interrupt), the report
// getting out while another thread holds the log, and the C library's abort and assert.
#undef NDEBUG
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <port_sim.h>
#include <task.h>

#include <atomic>
#include <cassert>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fw_test.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/memmgr_heap.h"
#include "zarn/core/thread.h"

namespace {

// Escapes a literal text for the death-test regular expressions.
std::string literal(const std::string& text) {
    std::string escaped;
    for(char c : text) {
        // Puts a backslash before each character with a special meaning in a regular expression,
        // so [CRASH] has to match as that text and not as a set of letters.
        if(std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

const std::string kNumber = "[0-9]+";
// Eight upper-case hex digits, so a register printed with fewer digits or in lower case fails the
// match.
const std::string kHex = "0x[0-9A-F]{8}";

// Builds the pattern for thirteen lines, r0 to r11 and then lr. The labels must match exactly,
// while the values may be any eight hex digits.
std::string registers() {
    std::string pattern;
    for(int i = 0; i < 12; i++) pattern += literal("\r\n\tr" + std::to_string(i) + " : ") + kHex;
    return pattern + literal("\r\n\tlr : ") + kHex;
}

// The three arguments are inserted as patterns and are not escaped, so a caller can pass either an
// exact figure or kNumber.
std::string report_tail(const std::string& heap_total, const std::string& heap_free, const std::string& heap_low) {
    return literal("\r\n\t     heap total: ") + heap_total + literal("\r\n\t      heap free: ") + heap_free +
           literal("\r\n\t heap watermark: ") + heap_low +
           literal("\r\n\tcore2: not faulted\r\nSystem halted. Connect debugger for more info\r\n\e[0m\r\n");
}

void to_stderr(const uint8_t* data, size_t size, void* context) {
    fwrite(data, 1, size, stderr);
}

alignas(16) uint8_t region[16 * 1024];

// Before the board and the scheduler: the heap on a test region, the log on stderr.
void bare_core() {
    memmgr_heap_init_region(region, sizeof(region));
    zarn_log_init();
    zarn_log_add_handler({to_stderr, nullptr});
}

struct MessageCase {
    const char* name;
    std::function<void()> fail;
    const char* text;
};

// The child's whole stderr must match, from ^ to $, so extra output before or after the report
// fails the case. Each case sets up the heap and log in its own child, and the stack watermark is
// 0 because main is not a task.
TEST(CrashReport, ExactLayoutBeforeTheScheduler) {
    const std::vector<MessageCase> cases = {
        {"check", [] { zarn_check(1 + 1 == 3); }, "zarn_check failed"},
        {"assert", [] { zarn_assert(false); }, "zarn_assert failed"},
        {"crash without text", [] { zarn_crash(nullptr); }, "Fatal Error"},
        {"crash", [] { zarn_crash("boom"); }, "boom"},
        {"kernel assert", [] { configASSERT(0); }, "FreeRTOS Assert"},
    };
    for(const auto& c : cases) {
        const std::string pattern = "^" + literal("\r\n\e[0;31m[CRASH][main] ") + literal(c.text) + registers() +
                                    literal("\r\n\tstack watermark: 0") +
                                    report_tail(std::to_string(sizeof(region)), kNumber, kNumber) + "$";
        EXPECT_DEATH(
            {
                bare_core();
                c.fail();
            },
            pattern)
            << c.name;
    }
}

TEST(CrashReport, HeapFiguresAreTheHeapsOwn) {
    // Of 16384 bytes, 16368 are free at first. Half of that is 8184, and with its 8-byte header
    // the block takes 8192, which brings the minimum down to 8176. The block is freed before the
    // crash, so the free figure is back at 16368 while the watermark keeps the low point.
    const std::string pattern = literal("heap total: 16384\r\n\t      heap free: 16368\r\n\t heap watermark: 8176\r");
    EXPECT_DEATH(
        {
            bare_core();
            const size_t all = memmgr_get_free_heap();
            void* half = memmgr_heap_malloc(all / 2);
            memmgr_heap_free(half);
            zarn_crash("figures");
        },
        pattern);
}

// A null message is replaced by a default text. The anchored pattern also shows that a halt prints
// neither registers nor heap figures, unlike a crash.
TEST(HaltReport, ExactLayout) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {nullptr, "System halt requested."}, {"Powering off", "Powering off"}};
    for(const auto& [message, text] : cases) {
        const std::string pattern = "^" + literal(std::string("\r\n\e[0;31m[HALT][main] ") + text +
                                                  "\r\nSystem halted. Bye-bye!\r\n\e[0m\r\n") + "$";
        EXPECT_DEATH(
            {
                bare_core();
                zarn_halt(message);
            },
            pattern);
    }
}

// Marks the child's main thread as a firmware thread, which turns abort and a failed assert into
// crash reports. The origin is still main, as no task is running. The closing \r in the patterns
// pins the end of the message.
TEST(CLibraryFailures, FirmwareThreadsCrash) {
    EXPECT_DEATH(
        {
            bare_core();
            vPortSimSetFirmwareThread(pdTRUE);
            abort();
        },
        literal("[CRASH][main] AbortHandler\r"));
    EXPECT_DEATH(
        {
            bare_core();
            vPortSimSetFirmwareThread(pdTRUE);
            assert(2 + 2 == 5);
        },
        literal("[CRASH][main] 2 + 2 == 5\r"));
}

// The same calls without the firmware mark must end in SIGABRT. For abort, stderr has to stay
// empty although the log handler is installed; for assert, the C library's own wording is
// expected.
TEST(CLibraryFailures, HostThreadsAbortAsUsual) {
    EXPECT_EXIT(
        {
            bare_core();
            abort();
        },
        testing::KilledBySignal(SIGABRT), "^$");
    EXPECT_EXIT(
        {
            bare_core();
            assert(2 + 2 == 5);
        },
        testing::KilledBySignal(SIGABRT), literal("Assertion `2 + 2 == 5' failed."));
}

// These tests crash inside fw_test_run, which involves threads, so the child is started as a fresh
// process instead of a plain fork of the current one.
class FirmwareCrash : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FirmwareCrash, TaskOriginAndStackWatermark) {
    // The watermark must not start with 0, which rules out the plain 0 that main reports. The
    // pattern has no anchors, so output from starting the firmware may come before the report.
    const std::string pattern = literal("\r\n\e[0;31m[CRASH][TestBody] task failure") + registers() +
                                literal("\r\n\tstack watermark: ") + "[1-9][0-9]*" +
                                report_tail(kNumber, kNumber, kNumber);
    EXPECT_DEATH(fw_test_run([] { zarn_crash("task failure"); }), pattern);
}

TEST_F(FirmwareCrash, InterruptOriginHasNoStackWatermark) {
    // The heap lines follow the registers directly, so a stack watermark line in between would
    // break the match.
    const std::string pattern = literal("\r\n\e[0;31m[CRASH][ISR TestIrq] in interrupt") + registers() +
                                report_tail(kNumber, kNumber, kNumber);
    EXPECT_DEATH(fw_test_run([] {
        vPortSimIsrEnter(7, "TestIrq");
        zarn_crash("in interrupt");
    }),
        pattern);
}

TEST_F(FirmwareCrash, HaltFromATask) {
    EXPECT_DEATH(fw_test_run([] { zarn_halt("done"); }),
        literal("\r\n\e[0;31m[HALT][TestBody] done\r\nSystem halted. Bye-bye!\r\n\e[0m\r\n"));
}

// A thread that stays inside a log handler, so it holds the log mutex for good.
std::atomic<ZarnThreadId> holder;
std::atomic<bool> holding;

// Returns at once for other threads. Without that test, the thread that crashes would get stuck
// here too when its own report passes through the handlers.
void holding_handler(const uint8_t* data, size_t size, void* context) {
    if(zarn_thread_get_current_id() != holder.load()) return;
    holding = true;
    for(;;) zarn_delay_tick(1000);
}

int32_t hold_log(void* context) {
    // Has to be set before the log call, because the handler compares against it. In the other
    // order the handler would return, and holding would stay false.
    holder = zarn_thread_get_current_id();
    ZARN_LOG_I("Holder", "never finishes");
    return 0;
}

TEST_F(FirmwareCrash, ReportGetsOutWhileAnotherThreadHoldsTheLog) {
    EXPECT_DEATH(fw_test_run([] {
        zarn_log_add_handler({holding_handler, nullptr});
        ZarnThread* thread = zarn_thread_alloc_ex("Holder", 2048, hold_log, nullptr);
        zarn_thread_start(thread);
        for(int tick = 0; tick < 5000 && !holding; tick++) zarn_delay_tick(1);
        // The wait above gives up after 5000 ticks. If the holder never got into the handler, this
        // check ends the child with a different message, so the pattern fails and the test cannot
        // pass without the log being held.
        zarn_check(holding);
        zarn_crash("log is busy");
    }),
        literal("[CRASH][TestBody] log is busy\r"));
}

} // namespace
