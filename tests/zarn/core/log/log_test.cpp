// Log: line format and level filtering, raw output, handler list, level names, interrupt rules.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <port_sim.h>

#include <string>
#include <vector>

#include "zarn/core/kernel.h"
#include "zarn/core/log.h"

namespace {

// Drives the log through its public calls and compares the exact bytes that reach a handler. The
// fixture registers one capturing handler around every test, resets the level and empties the
// shared buffer, so each expectation covers just that test's output. The log itself is set up once
// for the suite, so its handler list outlives a test and whatever a test adds it must also remove.
// Tests about call order and re-entry stack further handlers on top of the capturing one and rely
// on newest-first delivery.
std::string captured;

// Appends by size rather than by terminator, so output compares the same whether it arrives in one
// piece or several.
void capture(const uint8_t* data, size_t size, void* context) {
    captured.append(reinterpret_cast<const char*>(data), size);
}

const ZarnLogHandler kCapture = {capture, nullptr};

class Log : public testing::Test {
protected:
    // Runs once for the whole suite, so level and handlers carry over between tests unless SetUp
    // and TearDown reset them.
    static void SetUpTestSuite() { zarn_log_init(); }

    void SetUp() override {
        // Adding an equal handler returns false, so this also fails if an earlier test left the
        // capture registered.
        ASSERT_TRUE(zarn_log_add_handler(kCapture));
        zarn_log_set_level(ZarnLogLevelInfo);
        captured.clear();
    }

    void TearDown() override { zarn_log_remove_handler(kCapture); }
};

struct LineCase {
    ZarnLogLevel current;
    ZarnLogLevel level;
    const char* prefix;
};

TEST_F(Log, LineFormatAndFiltering) {
    // A null prefix means nothing may be printed. A message passes when it is no more verbose than
    // the current level: at Info, Warn passes and Debug does not. None behaves differently on each
    // side: as the current level it silences even Error, while as a message level it passes at
    // Info with a blank letter and no colour.
    const std::vector<LineCase> cases = {
        {ZarnLogLevelInfo, ZarnLogLevelError, "\e[0;31m[E]"},
        {ZarnLogLevelInfo, ZarnLogLevelWarn, "\e[0;33m[W]"},
        {ZarnLogLevelInfo, ZarnLogLevelInfo, "\e[0;32m[I]"},
        {ZarnLogLevelInfo, ZarnLogLevelDebug, nullptr},
        {ZarnLogLevelDebug, ZarnLogLevelDebug, "\e[0;34m[D]"},
        {ZarnLogLevelTrace, ZarnLogLevelTrace, "\e[0;35m[T]"},
        {ZarnLogLevelWarn, ZarnLogLevelInfo, nullptr},
        {ZarnLogLevelNone, ZarnLogLevelError, nullptr},
        {ZarnLogLevelInfo, ZarnLogLevelNone, "\e[0m[ ]"},
    };
    for(const auto& c : cases) {
        zarn_log_set_level(c.current);
        captured.clear();
        zarn_log_print_format(c.level, "Loader", "value %d of %s", 42, "x");
        // Layout is tick, space, colour and letter, tag, colour reset, text, line end. At tick 12
        // the first case gives "12 \e[0;31m[E][Loader] \e[0mvalue 42 of x\r\n".
        const std::string expected = c.prefix ? std::to_string(zarn_get_tick()) + " " + c.prefix +
                                                    "[Loader] \e[0mvalue 42 of x\r\n"
                                              : "";
        EXPECT_EQ(captured, expected) << "level " << c.level << " at " << c.current;
    }
}

TEST_F(Log, MacrosUseTheirLevels) {
    zarn_log_set_level(ZarnLogLevelTrace);
    ZARN_LOG_E("t", "e");
    ZARN_LOG_W("t", "w");
    ZARN_LOG_I("t", "i");
    ZARN_LOG_D("t", "d");
    ZARN_LOG_T("t", "t");
    // Searching for parts leaves out the tick and the colour. Each part begins with the level
    // letter, so a macro wired to another level would still fail.
    for(const char* part : {"[E][t] \e[0me\r\n", "[W][t] \e[0mw\r\n", "[I][t] \e[0mi\r\n",
            "[D][t] \e[0md\r\n", "[T][t] \e[0mt\r\n"}) {
        EXPECT_NE(captured.find(part), std::string::npos) << part;
    }
}

TEST_F(Log, RawFormatHasNoPrefixAndNoLineEnd) {
    // At the Info level set by SetUp the first call passes and the Debug one is filtered. The puts
    // call takes no level and adds nothing of its own.
    zarn_log_print_raw_format(ZarnLogLevelInfo, "%s=%u", "k", 7u);
    zarn_log_print_raw_format(ZarnLogLevelDebug, "hidden");
    zarn_log_puts("|");
    EXPECT_EQ(captured, "k=7|");
}

std::vector<int> calls;

// The context points at an int owned by the test, so such a handler has to be removed before that
// int goes out of scope.
void record(const uint8_t* data, size_t size, void* context) {
    calls.push_back(*static_cast<int*>(context));
}

TEST_F(Log, HandlersAreUniqueAndNewestFirst) {
    int first = 1;
    int second = 2;
    int other = 3;
    EXPECT_TRUE(zarn_log_add_handler({record, &first}));
    EXPECT_FALSE(zarn_log_add_handler({record, &first})) << "equal handler";
    EXPECT_TRUE(zarn_log_add_handler({record, &second})) << "same callback, other context";
    calls.clear();
    zarn_log_puts("x");
    // The handler added last runs first, hence 2 before 1. The fixture's capture also gets the
    // bytes but does not write to this list.
    EXPECT_EQ(calls, (std::vector<int>{2, 1}));

    // The callback is registered, but not with this context. Removal needs both fields to match,
    // just as the duplicate check does.
    EXPECT_FALSE(zarn_log_remove_handler({record, &other}));
    EXPECT_TRUE(zarn_log_remove_handler({record, &first}));
    EXPECT_FALSE(zarn_log_remove_handler({record, &first}));
    calls.clear();
    zarn_log_puts("y");
    EXPECT_EQ(calls, std::vector<int>{2});
    EXPECT_TRUE(zarn_log_remove_handler({record, &second}));
}

TEST_F(Log, LevelNames) {
    const std::vector<std::pair<ZarnLogLevel, const char*>> names = {
        {ZarnLogLevelDefault, "default"}, {ZarnLogLevelNone, "none"}, {ZarnLogLevelError, "error"},
        {ZarnLogLevelWarn, "warn"}, {ZarnLogLevelInfo, "info"}, {ZarnLogLevelDebug, "debug"},
        {ZarnLogLevelTrace, "trace"}};
    for(const auto& [level, name] : names) {
        const char* text = nullptr;
        ASSERT_TRUE(zarn_log_level_to_string(level, &text));
        EXPECT_STREQ(text, name);
        ZarnLogLevel parsed = ZarnLogLevelNone;
        ASSERT_TRUE(zarn_log_level_from_string(name, &parsed));
        EXPECT_EQ(parsed, level);
    }
    ZarnLogLevel parsed = ZarnLogLevelInfo;
    // Parsing is case-sensitive and takes whole names only, so "warning" is not accepted for
    // "warn".
    for(const char* unknown : {"WARN", "Warn", "warning", ""}) {
        EXPECT_FALSE(zarn_log_level_from_string(unknown, &parsed)) << unknown;
    }
    const char* text = nullptr;
    EXPECT_FALSE(zarn_log_level_to_string(static_cast<ZarnLogLevel>(7), &text));
}

TEST_F(Log, DefaultLevelMeansInfo) {
    // Debug comes first so that the Info read back must result from setting Default, not from what
    // SetUp left.
    zarn_log_set_level(ZarnLogLevelDebug);
    zarn_log_set_level(ZarnLogLevelDefault);
    EXPECT_EQ(zarn_log_get_level(), ZarnLogLevelInfo);
}

TEST_F(Log, InterruptsDropLinesButRawBytesGetThroughAFreeLog) {
    // In interrupt context the two formatting calls print nothing, even at Error level. Plain
    // bytes still get out because no thread is holding the log at this moment.
    vPortSimIsrEnter(5, "TestIrq");
    ZARN_LOG_E("Isr", "dropped");
    zarn_log_print_raw_format(ZarnLogLevelError, "dropped too");
    zarn_log_puts("direct");
    vPortSimIsrExit();
    EXPECT_EQ(captured, "direct");
}

// A handler may log: the mutex is recursive.
void echoing(const uint8_t* data, size_t size, void* context) {
    static bool inside;
    // The nested print below reaches this same handler again. Without the guard it would recurse
    // without end.
    if(inside) return;
    inside = true;
    zarn_log_print_raw_format(ZarnLogLevelInfo, "<echo>");
    inside = false;
}

TEST_F(Log, HandlerMayLog) {
    ASSERT_TRUE(zarn_log_add_handler({echoing, nullptr}));
    zarn_log_puts("line");
    EXPECT_TRUE(zarn_log_remove_handler({echoing, nullptr}));
    // The echoing handler is newer, so it runs before the capture. Its nested output is therefore
    // delivered in full before the capture sees "line".
    EXPECT_EQ(captured, "<echo>line");
}

void to_stderr(const uint8_t* data, size_t size, void* context) {
    fwrite(data, 1, size, stderr);
}

TEST_F(Log, ContractChecks) {
    // Death tests match their pattern against the child's stderr, so log output is routed there
    // for the duration.
    zarn_log_add_handler({to_stderr, nullptr});
    EXPECT_DEATH(zarn_log_puts(nullptr), "zarn_check failed");
    EXPECT_DEATH(zarn_log_set_level(static_cast<ZarnLogLevel>(7)), "zarn_check failed");
    zarn_log_remove_handler({to_stderr, nullptr});
}

} // namespace
