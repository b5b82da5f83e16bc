// The "loader" command typed into a shell over a pipe, and its argument parsing.
#include <gtest/gtest.h>

#include <cstdio>

#include "applications/services/loader/loader_cli.h"
#include "cli_shell_harness.h"
#include "loader_test_env.h"
#include "tests/support/fw_test.h"

namespace {

// Types command lines into a shell and compares each whole reply, then feeds the two argument
// parsers directly from tables. The shell tests run inside with_loader and put a ShellTerminal on
// its command registry; expect_outputs sends the lines one after another, so the loader state left
// by one line decides the reply to the next. Where a line starts or stops an application, the test
// waits for it to be ready or for the stop event before going on. The parser tests start no
// loader.
struct CommandCase {
    const char* line;
    std::string output;
};

const std::string kUsage = "Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n"
                           "\tlist\t - List available applications\r\n"
                           "\topen <Application Name:string>\t - Open application by name\r\n"
                           "\tinfo\t - Show loader state\r\n"
                           "\tclose\t - Close the current application\r\n"
                           "\tsignal <signal:number> [arg:hex]\t - Send a signal with an optional argument\r\n";

// Rows share one terminal and run in list order, so a row may rely on what an earlier one did. A
// mismatch is reported with its command line and the remaining rows still run.
void expect_outputs(ShellTerminal& terminal, std::initializer_list<CommandCase> cases) {
    for(const CommandCase& c : cases) EXPECT_EQ(terminal.run(c.line), c.output) << c.line;
}

TEST(LoaderCli, AnswersWhileNothingRuns) {
    with_loader([](const LoaderTestEnv& env) {
        ShellTerminal terminal(env.cli);
        // The first three signal lines fail while being parsed, "loader signal 5" because its
        // argument is missing. "loader signal 5 1" parses and so gets as far as the loader, which
        // has nothing to signal.
        expect_outputs(terminal, {
            {"loader", kUsage},
            {"loader what", kUsage},
            {"loader list", "Apps:\r\nSettings:\r\n\tWaiter\r\n\tStubborn\r\n\tCalm\r\n"},
            {"loader info", "No application is running\r\n"},
            {"loader close", "No application is running\r\n"},
            {"loader open", "No application provided\r\n"},
            {"loader open NoSuchApp", "Application \"NoSuchApp\" not found\r\n"},
            {"loader open \"No Such App\" x", "Application \"No Such App\" not found\r\n"},
            {"loader open Waiter \"unterminated", "Invalid application arguments\r\n"},
            {"loader signal", "Signal must be a decimal number\r\n"},
            {"loader signal 5", "Signal must be a decimal number\r\n"},
            {"loader signal x 1", "Signal must be a decimal number\r\n"},
            {"loader signal 5 1", "No application is running\r\n"},
        });
        // The line with the unterminated quote names a real application, so this shows that bad
        // arguments are refused before anything starts.
        EXPECT_TRUE(loader_test_take_runs().empty());
    });
}

TEST(LoaderCli, OpensSignalsAndClosesAnApplication) {
    with_loader([](const LoaderTestEnv& env) {
        ShellTerminal terminal(env.cli);
        // A successful open prints nothing. The quoted part loses its quotes and is joined to the
        // rest by one space, giving "two words more".
        expect_outputs(terminal, {{"loader open waiter \"two words\" more", ""}});
        ASSERT_TRUE(loader_test_wait_app_ready());
        EXPECT_EQ(loader_test_take_runs(), (std::vector<LoaderTestRun>{{"Waiter", "two words more"}}));
        // Needs Waiter still running from the open above. The signal argument is read as hex with
        // or without the prefix and printed with it, so "ff" comes back as 0xff.
        expect_outputs(terminal, {
            {"loader info", "Application \"Waiter\" is running\r\n"},
            {"loader open Quick", "Loader is locked, please close the \"Waiter\" first\r\n"},
            {"loader signal 100 0x2a", "Signal 100 with argument 0x2a was handled\r\n"},
            {"loader signal 101 ff", "Signal 101 with argument 0xff was ignored\r\n"},
        });
        // Signal 101 came later with 0xff but was ignored, so the recorded argument is still that
        // of signal 100.
        EXPECT_EQ(loader_test_last_signal_arg(), reinterpret_cast<void*>(0x2a));

        // Listens before the close is typed, so the stop event cannot slip by unseen.
        LoaderEvents events(env.loader);
        expect_outputs(terminal, {{"loader close", "Application \"Waiter\" was closed\r\n"}});
        ASSERT_TRUE(events.wait_for(LoaderEventTypeApplicationStopped));

        // Opened only after the stop event, because a start is refused while another application
        // runs.
        expect_outputs(terminal, {{"loader open Stubborn", ""}});
        ASSERT_TRUE(loader_test_wait_app_ready());
        expect_outputs(terminal, {{"loader close", "Application \"Stubborn\" has to be closed manually\r\n"}});
        // Stubborn does not react to the close, so the test itself has to let it end.
        loader_test_release_stubborn();
        ASSERT_TRUE(events.wait_for(LoaderEventTypeApplicationStopped));
        // Empties the record of runs, which would otherwise still hold Stubborn's run.
        loader_test_take_runs();
    });
}

// A command that is not parallel-safe: it reports whether the loader was locked while it ran.
void report_lock(PipeSide* pipe, ZarnString* args, void* context) {
    printf("locked=%d\r\n", loader_is_locked(static_cast<Loader*>(context)));
}

TEST(LoaderCli, CommandsThatAreNotParallelSafeWaitForNoApplication) {
    with_loader([](const LoaderTestEnv& env) {
        const std::string refusal = "\033[31mthis command cannot be run while an application is open\033[0m";
        cli_registry_add_command(env.cli, "report_lock", CliCommandFlagDefault, report_lock, env.loader);
        cli_registry_add_command(env.cli, "report_lock_safe", CliCommandFlagParallelSafe, report_lock, env.loader);
        ShellTerminal terminal(env.cli);
        expect_outputs(terminal, {
            {"report_lock", "locked=1\r\n"},
            {"report_lock_safe", "locked=0\r\n"},
        });
        EXPECT_FALSE(loader_is_locked(env.loader)) << "the command's lock is released";

        expect_outputs(terminal, {{"loader open Waiter", ""}});
        ASSERT_TRUE(loader_test_wait_app_ready());
        expect_outputs(terminal, {
            {"report_lock", refusal},
            {"report_lock_safe", "locked=1\r\n"},
        });
        LoaderEvents events(env.loader);
        expect_outputs(terminal, {{"loader close", "Application \"Waiter\" was closed\r\n"}});
        ASSERT_TRUE(events.wait_for(LoaderEventTypeApplicationStopped));
        expect_outputs(terminal, {{"report_lock", "locked=1\r\n"}});
        loader_test_take_runs();
        cli_registry_delete_command(env.cli, "report_lock");
        cli_registry_delete_command(env.cli, "report_lock_safe");
    });
}

TEST(LoaderCli, OpenSplitsTheNameFromItsArguments) {
    struct Case {
        const char* args;
        LoaderCliOpenParse result;
        const char* name;
        const char* app_args;
    };
    // Unquoted arguments are kept as typed, so "a b  c" keeps its double space. After a quoted
    // first argument the spaces that follow shrink to one: "quoted" and "rest of it" become
    // "quoted rest of it".
    const Case cases[] = {
        {"Waiter", LoaderCliOpenParse::Ok, "Waiter", ""},
        {"Waiter a b  c", LoaderCliOpenParse::Ok, "Waiter", "a b  c"},
        {"\"Clock & Alarm\" now", LoaderCliOpenParse::Ok, "Clock & Alarm", "now"},
        {"Waiter \"quoted text\"", LoaderCliOpenParse::Ok, "Waiter", "quoted text"},
        {"Waiter \"quoted\"   rest of it", LoaderCliOpenParse::Ok, "Waiter", "quoted rest of it"},
        {"Waiter \"\"", LoaderCliOpenParse::Ok, "Waiter", ""},
        {"Waiter \"open", LoaderCliOpenParse::BadArguments, "Waiter", ""},
        {"", LoaderCliOpenParse::NoName, "", ""},
        {"\"unterminated name", LoaderCliOpenParse::NoName, "", ""},
    };
    fw_test_run([&cases] {
        for(const Case& c : cases) {
            ZarnString* args = zarn_string_alloc_set_str(c.args);
            ZarnString* name = zarn_string_alloc();
            ZarnString* app_args = zarn_string_alloc();
            EXPECT_EQ(loader_cli_parse_open(args, name, app_args), c.result) << c.args;
            // The name is also checked for BadArguments: it is split off before the arguments are
            // looked at, so `Waiter "open` still yields "Waiter".
            if(c.result != LoaderCliOpenParse::NoName) {
                EXPECT_STREQ(zarn_string_get_cstr(name), c.name) << c.args;
            }
            if(c.result == LoaderCliOpenParse::Ok) {
                EXPECT_STREQ(zarn_string_get_cstr(app_args), c.app_args) << c.args;
            }
            zarn_string_free(app_args);
            zarn_string_free(name);
            zarn_string_free(args);
        }
    });
}

TEST(LoaderCli, SignalTakesADecimalNumberAndAHexArgument) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t signal;
        uintptr_t arg;
    };
    // 4294967295 is the largest signal; one more is refused instead of wrapping to 0. Characters
    // left over after either number, a bare "0x" and an argument too big for uintptr_t are refused
    // as well.
    const Case cases[] = {
        {"0 0", true, 0, 0},
        {"  100   0x1F", true, 100, 0x1f},
        {"4294967295 ffffffff", true, UINT32_MAX, 0xffffffff},
        {"7 0Xab", true, 7, 0xab},
        {"4294967296 1", false, 0, 0},
        {"-1 1", false, 0, 0},
        {"1", false, 0, 0},
        {"1 0x", false, 0, 0},
        {"1 zz", false, 0, 0},
        {"12ab 1", false, 0, 0},
        {"1 12xy", false, 0, 0},
        {"1 fffffffffffffffffffff", false, 0, 0},
        {"", false, 0, 0},
    };
    for(const Case& c : cases) {
        uint32_t signal = 0;
        uintptr_t arg = 0;
        EXPECT_EQ(loader_cli_parse_signal(c.text, &signal, &arg), c.ok) << c.text;
        // Only the result counts on failure; what the outputs hold then is not checked.
        if(!c.ok) continue;
        EXPECT_EQ(signal, c.signal) << c.text;
        EXPECT_EQ(arg, c.arg) << c.text;
    }
}

} // namespace
