// The main commands and the greeting, typed into a shell over a pipe; texts checked as printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "applications/services/cli/cli_main_commands.h"
#include "cli_shell_harness.h"
#include "targets/zarn_hal/zarn_hal_info.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/support/fw_test.h"
#include "zarn/core/log.h"

namespace {

// Drives the main commands end to end: each shell test types lines into a ShellTerminal and
// compares what comes back, down to line ends and escape sequences. with_main_shell() builds the
// registry and the terminal around a test body. expect_outputs() runs tables of lines with fixed
// answers, while regular expressions cover output that varies, such as times and heap sizes. Where
// a command changes a setting, the tests also read it back through the RTC or log functions.
// Commands within a test share one shell, so their order matters.
struct CommandCase {
    const char* line;
    std::string output;
};

// Runs `body` with a shell over a registry holding the main commands.
void with_main_shell(const std::function<void(ShellTerminal&)>& body, CliShellMotd motd = nullptr) {
    // The body runs inside fw_test_run(), so the registry and the shell are created and destroyed
    // there as well.
    fw_test_run([&] {
        CliRegistry* registry = cli_registry_alloc();
        cli_main_commands_init(registry);
        {
            // The inner block ends the terminal before the registry it uses is freed.
            ShellTerminal terminal(registry, motd);
            body(terminal);
        }
        cli_registry_free(registry);
    });
}

// The cases run in the order listed and may build on each other; a failure prints the typed line.
void expect_outputs(ShellTerminal& terminal, std::initializer_list<CommandCase> cases) {
    for(const CommandCase& c : cases) EXPECT_EQ(terminal.run(c.line), c.output) << c.line;
}

// Expected both for the bare command and for an unknown subcommand.
const std::string kSysctlUsage = "Usage:\r\nsysctl <cmd> <args>\r\nCmd list:\r\n"
                                 "\tdebug <0|1>\t - Enable or disable system debug\r\n"
                                 "\theap_track <none|main|tree|all>\t - Set heap allocation tracking mode";

const std::string kGpioUsage = "Usage:\r\ngpio <cmd> <args>\r\nCmd list:\r\n"
                               "\tmode <pin_name> <0|1>\t - Set gpio mode: 0 - input, 1 - output\r\n"
                               "\tset <pin_name> <0|1>\t - Set gpio value\r\n"
                               "\tread <pin_name>\t - Read gpio value";

TEST(CliCommands, GreetingNamesTheModelAndTheBuild) {
    with_main_shell([](ShellTerminal& terminal) {
        const std::string& greeting = terminal.greeting();
        // The escape sequence selects a 24-bit foreground colour, here red 255, green 130, blue 0.
        EXPECT_TRUE(greeting.starts_with("\033[38;2;255;130;0m")) << greeting;
        EXPECT_NE(greeting.find("\033[97mWelcome to the Korvex Lite Command Line Interface!\r\n"), std::string::npos);
        EXPECT_NE(greeting.find("Run `help` or `?` to list available commands\r\n\r\n\033[0m"), std::string::npos);
        // The version, build and date differ from build to build, so only the shape is checked;
        // "-dirty" may follow the commit.
        EXPECT_TRUE(std::regex_search(greeting, std::regex("Firmware version: \\S+ \\S+ \\(\\w+(-dirty)? built on \\S+\\)\r\n$")))
            << greeting;
    }, cli_main_motd);
}

TEST(CliCommands, DateSetsAndShowsTheClock) {
    with_main_shell([](ShellTerminal& terminal) {
        // The clock is read back right after it is set; it may have ticked on meanwhile.
        EXPECT_TRUE(std::regex_match(terminal.run("date 2023-06-15 08:30:05 4"),
            std::regex("New datetime is: 2023-06-15 08:30:0[5-9] 4")));
        // Days are only checked against 1..31; the clock carries the 30th of February on.
        EXPECT_TRUE(std::regex_match(terminal.run("date 2024-02-30 12:00:00 5"),
            std::regex("New datetime is: 2024-03-01 12:00:0\\d 5")));
        // The first six lines are well formed but have one field out of range each. The last two
        // do not match the format, and the message reports how many fields were read: 3 for a date
        // without a time, 0 for plain text.
        expect_outputs(terminal, {
            {"date 1999-01-01 00:00:00 1", "Invalid datetime data"},
            {"date 2024-13-01 00:00:00 1", "Invalid datetime data"},
            {"date 2024-01-01 24:00:00 1", "Invalid datetime data"},
            {"date 2024-01-01 00:60:00 1", "Invalid datetime data"},
            {"date 2024-01-01 00:00:00 8", "Invalid datetime data"},
            {"date 2024-01-00 00:00:00 1", "Invalid datetime data"},
            {"date 2024-01-01", "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 3 2024-01-01"},
            {"date now", "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 0 now"},
        });
        // The date of the last accepted command is still shown, so none of the refused lines
        // touched the clock.
        EXPECT_TRUE(terminal.run("date").starts_with("2024-03-01 12:00:")) << "clock kept";
    });
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Splits "%-30s: %s\r\n" lines back into pairs; a line of another shape fails the test.
Pairs parse_pairs(const std::string& output) {
    Pairs pairs;
    // The dot does not match CR or LF, so a stray line end inside a value makes the match fail.
    const std::regex line("(\\S+) *: (.*)");
    size_t start = 0;
    while(start < output.size()) {
        size_t end = output.find("\r\n", start);
        // Accepts a final line without a line end; `start` then moves past the size and the loop
        // stops.
        if(end == std::string::npos) end = output.size();
        const std::string text = output.substr(start, end - start);
        std::smatch match;
        EXPECT_TRUE(std::regex_match(text, match, line)) << text;
        // Keys are padded to 30 characters, putting the colon at index 30; a key of 34 characters
        // pushes it to 34.
        EXPECT_EQ(text.find(':'), std::max<size_t>(30, match[1].length())) << "key column: " << text;
        pairs.emplace_back(match[1], match[2]);
        start = end + 2;
    }
    return pairs;
}

TEST(CliCommands, DeviceInformationInBothKeySchemes) {
    with_main_shell([](ShellTerminal& terminal) {
        const std::string flat_text = terminal.run("device_info");
        // "!" runs the previous command again, so the output must be identical.
        EXPECT_EQ(terminal.run("!"), flat_text);
        const Pairs flat = parse_pairs(flat_text);
        const Pairs tree = parse_pairs(terminal.run("info device"));
        // These two are assertions that stop the test, because the code below indexes both lists.
        ASSERT_EQ(flat.size(), tree.size());
        ASSERT_GT(flat.size(), 2u);

        // Lookups use at(), which throws on a missing key and so fails the test instead of adding
        // an empty entry.
        const std::map<std::string, std::string> flat_keys(flat.begin(), flat.end());
        EXPECT_EQ(flat.front(), std::make_pair(std::string("device_info_major"), std::string("2")));
        EXPECT_EQ(flat[1], std::make_pair(std::string("device_info_minor"), std::string("4")));
        EXPECT_EQ(tree.front(), std::make_pair(std::string("format.major"), std::string("3")));
        EXPECT_EQ(tree[1], std::make_pair(std::string("format.minor"), std::string("3")));
        EXPECT_EQ(flat.back(), std::make_pair(std::string("protobuf_version_minor"), std::string("25")));
        EXPECT_EQ(flat_keys.at("hardware_model"), "Korvex Lite");
        // The 8 bytes of the unique id as 16 upper-case hex digits.
        EXPECT_TRUE(std::regex_match(flat_keys.at("hardware_uid"), std::regex("[0-9A-F]{16}")));
        EXPECT_EQ(flat_keys.at("hardware_region_provisioned"), "--");
        EXPECT_TRUE(std::regex_match(flat_keys.at("firmware_commit_dirty"), std::regex("true|false")));
        EXPECT_EQ(flat_keys.at("firmware_api_major"), "88");
        EXPECT_EQ(flat_keys.at("firmware_api_minor"), "4");
        EXPECT_EQ(flat_keys.at("radio_alive"), "false");

        // The two schemes name the same pairs in the same order: the separator differs, and a few
        // keys carry one more part in the tree.
        const std::map<std::string, std::string> renamed = {
            {"hardware_region", "hardware.region.builtin"},
            {"firmware_commit", "firmware.commit.hash"},
            {"firmware_branch", "firmware.branch.name"},
        };
        // Starts at 2 because the first two pairs are the format version, which differs between
        // the schemes in both key and value.
        for(size_t i = 2; i < flat.size(); i++) {
            std::string expected = flat[i].first;
            if(renamed.count(expected)) {
                expected = renamed.at(expected);
            } else {
                // Without a special name, each underscore becomes a dot: hardware_model turns into
                // hardware.model.
                std::replace(expected.begin(), expected.end(), '_', '.');
            }
            EXPECT_EQ(tree[i].first, expected);
            EXPECT_EQ(tree[i].second, flat[i].second) << expected;
        }

        // With the argument missing, nothing follows the "-- " in the message.
        EXPECT_EQ(terminal.run("info"), "info: illegal option -- \r\nusage: info <device|power|power_debug>");
        EXPECT_EQ(terminal.run("info devices"), "info: illegal option -- devices\r\nusage: info <device|power|power_debug>");
    });
}

TEST(CliCommands, DeviceInformationFollowsTheSystemRegister) {
    with_main_shell([](ShellTerminal& terminal) {
        // Runs device_info anew on each call, so it can be compared before and after a change;
        // other key groups are left out.
        const auto system_values = [&] {
            std::map<std::string, std::string> values;
            for(const auto& [key, value] : parse_pairs(terminal.run("device_info"))) {
                if(key.starts_with("system_")) values[key] = value;
            }
            return values;
        };
        // Three settings are changed through the RTC functions and debug through its command; all
        // of them have to show up in the same report.
        zarn_hal_rtc_set_flag(ZarnHalRtcFlagStealthMode);
        zarn_hal_rtc_set_heap_track_mode(ZarnHalRtcHeapTrackModeTree);
        zarn_hal_rtc_set_locale_dateformat(ZarnHalRtcLocaleDateFormatYMD);
        terminal.run("sysctl debug 1");
        // Modes are printed as numbers: tree tracking is 2 and the year-first date is 2. The log
        // level is read from the clock registers, so the test does not depend on its default.
        const std::map<std::string, std::string> expected = {
            {"system_debug", "1"}, {"system_lock", "0"}, {"system_orient", "0"}, {"system_sleep_legacy", "0"},
            {"system_stealth", "1"}, {"system_heap_track", "2"}, {"system_boot", "0"},
            {"system_locale_time", "0"}, {"system_locale_date", "2"}, {"system_locale_unit", "0"},
            {"system_log_level", std::to_string(zarn_hal_rtc_get_log_level())},
        };
        // Comparing whole maps also catches an additional or a missing system_ key.
        EXPECT_EQ(system_values(), expected);
        // Undoes the four changes; the check that follows then shows that the report tracks the
        // register in both directions.
        terminal.run("sysctl debug 0");
        zarn_hal_rtc_reset_flag(ZarnHalRtcFlagStealthMode);
        zarn_hal_rtc_set_heap_track_mode(ZarnHalRtcHeapTrackModeNone);
        zarn_hal_rtc_set_locale_dateformat(ZarnHalRtcLocaleDateFormatDMY);
        EXPECT_EQ(system_values().at("system_debug"), "0");
    });
}

// Calls the information function directly, as the shell output does not show the `last` flag.
TEST(CliCommands, DeviceInformationMarksOnlyTheFinalPairLast) {
    fw_test_run([] {
        std::vector<bool> lasts;
        // The lambda captures nothing, so that it converts to a plain function pointer; the vector
        // reaches it through the context argument.
        zarn_hal_info_get([](const char* key, const char* value, bool last, void* context) {
            static_cast<std::vector<bool>*>(context)->push_back(last);
        }, '.', &lasts);
        ASSERT_FALSE(lasts.empty());
        EXPECT_TRUE(lasts.back());
        // Together with the check above, this means the single true flag belongs to the final
        // pair.
        EXPECT_EQ(std::count(lasts.begin(), lasts.end(), true), 1);
    });
}

TEST(CliCommands, SysctlSwitchesAndUsage) {
    with_main_shell([](ShellTerminal& terminal) {
        // An unknown subcommand gets the full usage, while a bad argument gets the short usage of
        // its own subcommand.
        expect_outputs(terminal, {
            {"sysctl", kSysctlUsage},
            {"sysctl reboot", kSysctlUsage},
            {"sysctl debug 2", "sysctl debug: illegal option -- 2\r\nusage: sysctl debug <1|0>"},
            {"sysctl debug", "sysctl debug: illegal option -- \r\nusage: sysctl debug <1|0>"},
            {"sysctl heap_track some", "sysctl heap_track: illegal option -- some\r\nusage: sysctl heap_track <none|main|tree|all>"},
        });
        EXPECT_EQ(terminal.run("sysctl debug 1"), "Debug enabled.");
        // Checks the flag itself, so a command that merely prints the right text fails.
        EXPECT_TRUE(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagDebug));
        EXPECT_EQ(terminal.run("sysctl debug 0"), "Debug disabled.");
        EXPECT_FALSE(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagDebug));

        const struct {
            const char* name;
            ZarnHalRtcHeapTrackMode mode;
            const char* text;
        } modes[] = {
            {"main", ZarnHalRtcHeapTrackModeMain, "Heap tracking enabled for application main thread"},
            {"tree", ZarnHalRtcHeapTrackModeTree, "Heap tracking enabled for application main and child threads"},
            {"all", ZarnHalRtcHeapTrackModeAll, "Heap tracking enabled for all threads"},
            {"none", ZarnHalRtcHeapTrackModeNone, "Heap tracking disabled"},
        };
        // "none" is last in the table, so the loop leaves tracking switched off.
        for(const auto& mode : modes) {
            EXPECT_EQ(terminal.run(std::string("sysctl heap_track ") + mode.name), mode.text);
            EXPECT_EQ(zarn_hal_rtc_get_heap_track_mode(), mode.mode) << mode.name;
        }
    });
}

TEST(CliCommands, GpioModesValuesAndPinNames) {
    with_main_shell([](ShellTerminal& terminal) {
        // The list without debug pins: PA14 is refused here, though it appears once the debug flag
        // is set. Names are case-sensitive, so pa7 is refused too.
        const std::string pins = "Wrong pin name. Available pins: PA7 PA6 PA4 PB3 PB2 PC3 PC1 PC0 PC5 PC4 PA5 "
                                 "PB9 PA0 PA1 PA15 PE4 PA2 PB4 PB5 PD0 PB13";
        // The PA6 lines form a sequence: setting is refused until the pin is an output, reading is
        // refused while it is one, and going back to input blocks setting again. The invalid value
        // 7 comes while the pin is an output, so it is the value that gets refused and not the
        // mode.
        expect_outputs(terminal, {
            {"gpio", kGpioUsage},
            {"gpio toggle PA7", kGpioUsage},
            {"gpio read PA14", pins},
            {"gpio mode pa7 1", pins},
            {"gpio mode PA7", "gpio mode: illegal option -- PA7\r\nusage: gpio mode <pin_name> <0|1>"},
            {"gpio mode PA7 on", "gpio mode: illegal option -- PA7 on\r\nusage: gpio mode <pin_name> <0|1>"},
            {"gpio read", "gpio read: illegal option -- \r\nusage: gpio read <pin_name>"},
            {"gpio mode PA7 2", "Mode is invalid. Enter 1 for output or 0 for input"},
            {"gpio set PA6 1", "Err: pin PA6 is not set as an output."},
            {"gpio mode PA6 1", "Pin PA6 is now an output (low)"},
            {"gpio set PA6 7", "Value is invalid. Enter 1 for high or 0 for low"},
            {"gpio set PA6 1", "Pin PA6 => 1"},
            {"gpio read PA6", "Err: pin PA6 is not set as an input."},
            {"gpio mode PA6 0", "Pin PA6 is now an input"},
            {"gpio set PA6 0", "Err: pin PA6 is not set as an output."},
        });
        // Nothing in the test drives the input, so either level is accepted.
        EXPECT_TRUE(std::regex_match(terminal.run("gpio read PA6"), std::regex("Pin PA6 <= [01]")));
    });
}

TEST(CliCommands, GpioDebugPinsNeedTheFlagAndAConfirmation) {
    with_main_shell([](ShellTerminal& terminal) {
        // Debug pins such as PB14 can only be named while this flag is set.
        terminal.run("sysctl debug 1");
        const std::string question =
            "Changing this pin mode may damage hardware. Are you sure you want to continue? (y/n)?";
        // Types the command, expects its echo and then the question, and answers with a single key
        // without Enter. Returns the reply with the prompt cut off.
        const auto change_mode = [&](const char* line, char answer) {
            terminal.type(std::string(line) + "\r");
            EXPECT_EQ(terminal.read_until(question), std::string(line) + "\r\n" + question);
            terminal.type(std::string(1, answer));
            const std::string reply = terminal.read_until(ShellTerminal::kPrompt);
            return reply.substr(0, reply.size() - std::string_view(ShellTerminal::kPrompt).size());
        };
        // Puts the pin into a known mode first. The cancelled change after it must leave it an
        // input, which the refused set then proves.
        EXPECT_EQ(change_mode("gpio mode PB14 0", 'y'), "\r\nPin PB14 is now an input");
        EXPECT_EQ(change_mode("gpio mode PB14 1", 'n'), "\r\nCancelled.");
        EXPECT_EQ(terminal.run("gpio set PB14 1"), "Err: pin PB14 is not set as an output.");
        // An upper-case Y confirms as well.
        EXPECT_EQ(change_mode("gpio mode PB14 1", 'Y'), "\r\nPin PB14 is now an output (low)");

        const std::string set_question = "Setting this pin may damage hardware. Are you sure you want to continue? (y/n)?";
        terminal.type("gpio set PB14 1\r");
        EXPECT_EQ(terminal.read_until(set_question), "gpio set PB14 1\r\n" + set_question);
        // A key other than y cancels, not only n.
        terminal.type("x");
        EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), std::string("\r\nCancelled.") + ShellTerminal::kPrompt);
        // An unknown pin name is used to get the list of available pins, now with the debug pins
        // in it.
        const std::string listing = terminal.run("gpio read PZ9");
        EXPECT_NE(listing.find(" PA14 PA13 PB6 PB7 "), std::string::npos) << listing;
        // Searches again from just behind the first hit; finding nothing means there is no second
        // entry.
        EXPECT_EQ(listing.find("PB7", listing.find("PB7") + 1), std::string::npos) << "PB7 listed once";
        terminal.run("sysctl debug 0");
    });
}

TEST(CliCommands, LogStreamsUntilCtrlCAndRestoresTheLevel) {
    with_main_shell([](ShellTerminal& terminal) {
        // An unknown level prints the help and returns to the prompt instead of starting to
        // stream.
        const std::string help = terminal.run("log loud");
        EXPECT_TRUE(help.starts_with("<log> — start logging using the current level from the system settings\r\n"));
        EXPECT_TRUE(help.ends_with("<log trace> — system traces including <log debug> (may impact system performance)"));

        // Remembered because the command changes the level for the whole system while it runs.
        const ZarnLogLevel before = zarn_log_get_level();
        terminal.type("log debug\r");
        EXPECT_EQ(terminal.read_until("stop...\r\n"),
            "log debug\r\nCurrent log level: debug\r\nUse <log ?> to list available log levels\r\n"
            "Press CTRL+C to stop...\r\n");
        EXPECT_EQ(zarn_log_get_level(), ZarnLogLevelDebug);
        // The handler is added right after the texts; log until a line shows up.
        std::string streamed;
        const std::string line = "[D][CliTest] \033[0mping\r\n";
        // At most 50 attempts, so a handler that never delivers fails the test instead of hanging
        // it.
        for(int attempt = 0; attempt < 50 && streamed.find(line) == std::string::npos; attempt++) {
            ZARN_LOG_D("CliTest", "ping");
            // Pieces are collected, since one read may end in the middle of a line.
            streamed += terminal.read_until("ping\r\n", 100);
        }
        EXPECT_NE(streamed.find(line), std::string::npos) << streamed;
        // 0x03 is the character a terminal sends for Ctrl+C.
        terminal.type("\x03");
        terminal.read_until(ShellTerminal::kPrompt);
        // The prompt has been read by now, so the command has finished and the earlier level must
        // be back.
        EXPECT_EQ(zarn_log_get_level(), before);
    });
}

TEST(CliCommands, TopShowsThreadsOnceOrUntilCtrlC) {
    with_main_shell([](ShellTerminal& terminal) {
        // Interval 0 prints one screen and returns to the prompt.
        const std::string screen = terminal.run("top 0");
        EXPECT_TRUE(std::regex_search(screen, std::regex("^Threads: \\d+, ISR Time: \\d+\\.\\d\\d%, Uptime: \\d+h\\d+m\\d+s\033\\[0K\r\n")))
            << screen;
        EXPECT_TRUE(std::regex_search(screen, std::regex("Heap: total \\d+, free \\d+, minimum \\d+, max block \\d+\033\\[0K\r\n")));
        EXPECT_NE(screen.find("AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap  %CPU\033[0K\r\n"),
            std::string::npos)
            << screen;
        // The shell's own thread is a row sure to be there, as it runs the command; its stack size
        // of 4096 is checked too.
        EXPECT_TRUE(std::regex_search(screen, std::regex("\r\n\\S+ +CliShell +\\w+ +\\d+   0x[0-9a-f]{8,} +4096 +\\d+ +\\d+ +\\d+\\.\\d\033\\[0K\r\n")))
            << screen;
        EXPECT_TRUE(screen.ends_with("\033[0J"));
        // Cursor home belongs to the repeating form; a single screen must not jump to the top of
        // the terminal.
        EXPECT_EQ(screen.find("\033[1;1H"), std::string::npos);

        EXPECT_EQ(terminal.run("top soon"), "top: illegal option -- soon\r\nusage: top [<interval>[<ms|s|m|h>]]");

        terminal.type("top 50\r");
        // The first read takes the end of one screen, the second the start of the next, which
        // proves that the display repeats.
        terminal.read_until("\033[0J");
        terminal.read_until("\033[1;1H");
        terminal.type("\x03");
        // The last screen is complete before the prompt appears, even when Ctrl+C interrupts.
        EXPECT_TRUE(terminal.read_until(ShellTerminal::kPrompt).ends_with(std::string("\033[0J") + ShellTerminal::kPrompt));
    });
}

TEST(CliCommands, MemoryFigures) {
    with_main_shell([](ShellTerminal& terminal) {
        // The numbers vary, so the order, labels and line ends are what is fixed here.
        EXPECT_TRUE(std::regex_match(terminal.run("free"),
            std::regex("Free heap size: \\d+\r\nTotal heap size: \\d+\r\nMinimum heap size: \\d+\r\n"
                       "Maximum heap block: \\d+\r\nPool free: \\d+\r\nMaximum pool block: \\d+\r\n")));
        // At least one block is required, and no other text may stand between the lines.
        EXPECT_TRUE(std::regex_match(terminal.run("free_blocks"), std::regex("(A 0x[0-9a-f]+ S \\d+\r\n)+")));
        EXPECT_TRUE(std::regex_match(terminal.run("uptime"), std::regex("Uptime: \\d+h\\d+m\\d+s")));
    });
}

TEST(CliCommands, EchoReturnsBinaryUntilCtrlC) {
    with_main_shell([](ShellTerminal& terminal) {
        std::string bytes;
        // Three rounds of 255 values make 765 bytes. 0x03 is left out because it would end the
        // command early.
        for(int round = 0; round < 3; round++) {
            for(int byte = 0; byte < 256; byte++) {
                if(byte != 0x03) bytes.push_back(char(byte));
            }
        }
        terminal.type("echo\r");
        // Takes the shell's echo of the command line, so that the later read holds only the data.
        terminal.read_until("echo\r\n");
        terminal.type(bytes + "\x03");
        // The bytes must return unchanged, including control characters, zero, and CR or LF
        // without translation.
        EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), bytes + ShellTerminal::kPrompt);
    });
}

TEST(CliCommands, SleepTakesADuration) {
    with_main_shell([](ShellTerminal& terminal) {
        // A missing, negative or wrongly suffixed duration is refused; a valid one prints nothing.
        expect_outputs(terminal, {
            {"sleep", "sleep: illegal option -- \r\nusage: sleep [<0-...>[<ms|s|m|h>]]"},
            {"sleep 5x", "sleep: illegal option -- 5x\r\nusage: sleep [<0-...>[<ms|s|m|h>]]"},
            {"sleep -1", "sleep: illegal option -- -1\r\nusage: sleep [<0-...>[<ms|s|m|h>]]"},
            {"sleep 20ms", ""},
        });
        // An hour is far longer than the test should take, so the prompt returning shows that
        // Ctrl+C ends the wait.
        terminal.type("sleep 1h\r");
        terminal.read_until("sleep 1h\r\n");
        terminal.type("\x03");
        EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), ShellTerminal::kPrompt);
    });
}

} // namespace
