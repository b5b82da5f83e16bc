// The shell over a pipe: typed bytes in, screen bytes out; editing, history, completion, running
// commands, hang-up and exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_shell_harness.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "tests/support/fw_test.h"
#include "zarn/core/memmgr.h"
#include "zarn/core/thread.h"

namespace {

// Pads to the 30 columns of a menu or help cell, so "device_info" gets 19 spaces. A name longer
// than 30 characters would make the unsigned subtraction wrap to a huge count.
std::string pad(const std::string& name) {
    return name + std::string(30 - name.size(), ' ');
}

// The highlighted menu cell: reverse video covers the padding as well as the name.
std::string cell(const std::string& name) {
    return "\033[7m" + pad(name) + "\033[0m";
}

void noop(PipeSide*, ZarnString*, void*) {}

// The brackets make stray spaces and an empty argument string visible in the output.
void print_args(PipeSide*, ZarnString* args, void*) {
    printf("[%s]", zarn_string_get_cstr(args));
}

// Tells on which thread the command ran, which is how the tests separate a command thread from the
// shell's own.
void print_thread(PipeSide*, ZarnString*, void*) {
    printf("%s", zarn_thread_get_name(zarn_thread_get_current_id()));
}

void ask(PipeSide*, ZarnString*, void*) {
    printf("answer? ");
    // Pushes the question out before getchar blocks, since the test types its answer only after it
    // has seen the question.
    fflush(stdout);
    const int c = getchar();
    printf("got %c", c);
}

void wait_for_ctrl_c(PipeSide* pipe, ZarnString*, void*) {
    printf("waiting");
    fflush(stdout);
    // cli_sleep returns false on Ctrl+C and on a broken pipe alike, so both the interrupt test and
    // the hang-up test can end this loop.
    while(cli_sleep(pipe, 100)) {
    }
    printf(" done");
}

void marker(PipeSide*, ZarnString*, void*) {
    printf("MARKER-5521");
}

void show_args(PipeSide*, ZarnString* args, void*) {
    printf("[%s]", zarn_string_get_cstr(args));
}

// A registry with a few named commands for the editing and completion tests.
CliRegistry* make_registry(const std::vector<const char*>& names) {
    // The caller owns the registry and frees it after the terminal that uses it is gone.
    CliRegistry* registry = cli_registry_alloc();
    for(const char* name : names) cli_registry_add_command(registry, name, CliCommandFlagParallelSafe, noop, nullptr);
    return registry;
}

// `typed` goes to ShellTerminal::edit and `screen` is the exact output expected back. Both are
// std::string because one case starts with a NUL byte, which a plain C string could not carry.
struct ScreenCase {
    const char* name;
    std::string typed;
    std::string screen;
};

// Columns count from 1 and the prompt ">: " takes three, so the line's text starts at column 4. In
// "foo bar", the first Ctrl+Left goes to column 8, the start of "bar", and the second to column 7,
// just after "foo". Typing in the middle turns insert mode on and off around the character (4h,
// 4l), and 0K erases to the end of the line. Menu cells are 30 wide, so the second one starts at
// column 31; after drawing, the cursor goes back up to the input line.
const ScreenCase kEditingCases[] = {
    {"append", "abc", "abc"},
    {"insert in the middle", "ab\033[Dx", "ab\033[1D\033[4hx\033[4l"},
    {"backspace at the start rings", "\x7f", "\a"},
    {"backspace in the middle", "abc\033[D\b", "abc\033[1D\033[1Dc\033[0K\033[1D"},
    {"delete at the end", "abc\x7f", "abc\033[1D\033[0K"},
    {"home and end", "abc\033[H\033[F", "abc\033[4G\033[7G"},
    {"cursor stops at the ends", "a\033[C\033[D\033[D", "a\033[1D"},
    {"ctrl left over a word then a space", "foo bar\033[1;5D\033[1;5D", "foo bar\033[8G\033[7G"},
    {"ctrl right over a word", "foo bar\033[H\033[1;5C", "foo bar\033[4G\033[7G"},
    {"ctrl w deletes the word", "foo bar\x17", "foo bar\033[8G\033[0K\033[8G"},
    {"ctrl w over punctuation", "a--\x17", "a--\033[5G\033[0K\033[5G"},
    {"ctrl w at the start", "\x17", ""},
    {"alt letter is ignored", "\033x", ""},
    {"delete key types its tilde", "\033[3~", "~"},
    {"shift arrow is ignored", "ab\033[1;2D", "ab"},
    {"control bytes and line feed are ignored", std::string("\0\x01\x02\x04\x0b\x0e\x1c\x1f\n", 9), ""},
    {"bytes of no UTF-8 character ring", "a\x80\x90\xfe\xc3z", "a\a\a\a\az"},
    {"UTF-8 characters are text", "d\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80", "d\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"a continuation byte naming a key is text", "\xc3\x84", "\xc3\x84"},
    {"cursor moves over whole characters", "\xc3\xa4\xc3\xb6\033[D\033[Dx",
        "\xc3\xa4\xc3\xb6\033[1D\033[1D\033[4hx\033[4l"},
    {"backspace removes a whole character", "a\xc3\xa4" "b\033[D\x7f", "a\xc3\xa4" "b\033[1D\033[1Db\033[0K\033[1D"},
    {"home and end count characters", "\xc3\xa4\xc3\xa4\033[H\033[F", "\xc3\xa4\xc3\xa4\033[4G\033[6G"},
    {"redraw", "ab\x0c", "ab\033[2J\033[3J\033[1;1H>: ab\033[6G"},
    {"unique completion", "upt\t", "upt\033[4Guptime\033[0K\033[10G"},
    {"completion after a space",
        "storage l\t",
        "storage l\r\n\033[31mno completions\033[0m\033[1A\033[13G\033[13G\033[0J\033[13G"},
    {"completion menu, move and select",
        "d\t\033[C\r",
        "d\r\n" + cell("date") + pad("device_info") + pad("dump") + "\033[1A\033[5G" +
            "\033[1B\033[1G" + pad("date") + "\033[1A\033[5G" +
            "\033[1B\033[31G" + cell("device_info") + "\033[1A\033[5G" +
            "\033[4Gdevice_info\033[0K\033[15G" + "\033[15G\033[0J\033[15G"},
};

TEST(CliShell, EditingKeysDrawTheLine) {
    fw_test_run([] {
        // The names are chosen for the completion cases: "d" matches three commands and opens a
        // menu, while "upt" matches only one and completes at once.
        CliRegistry* registry = make_registry({"date", "device_info", "dump", "free", "uptime"});
        {
            // The inner scope destroys the terminal, and with it the shell, before the registry is
            // freed. The cases share this one shell, so each relies on the Ctrl+C in edit() to
            // start from an empty line.
            ShellTerminal terminal(registry);
            for(const ScreenCase& c : kEditingCases) {
                EXPECT_EQ(terminal.edit(c.typed), c.screen) << c.name;
            }
        }
        cli_registry_free(registry);
    });
}

// Left, Right and Tab walk the entries in reading order and wrap at both ends, so Left from a0
// gives a4. Up and Down stay in their column and wrap between the two rows, so Down twice returns
// to a0. Nothing lies below a2 in the short second row, so Up and Down leave it where it is.
TEST(CliShell, CompletionMenuWrapsAroundTheGrid) {
    // Five variants: a0 a1 a2 on the first row, a3 a4 on the second.
    const struct {
        // Typed between the Tab that opens the menu with a0 highlighted and the Enter that picks
        // an entry.
        const char* keys;
        const char* chosen;
    } cases[] = {
        {"", "a0"},
        {"\033[C", "a1"},
        {"\t", "a1"},
        {"\033[D", "a4"},
        {"\033[C\033[C\033[C\033[C\033[C", "a0"},
        {"\033[B", "a3"},
        {"\033[B\033[B", "a0"},
        {"\033[A", "a3"},
        {"\033[C\033[C\033[B", "a2"},
        {"\033[C\033[C\033[A", "a2"},
        {"\033[C\033[A", "a4"},
    };
    fw_test_run([&] {
        CliRegistry* registry = make_registry({"a0", "a1", "a2", "a3", "a4"});
        {
            ShellTerminal terminal(registry);
            for(const auto& c : cases) {
                const std::string screen = terminal.edit(std::string("a\t") + c.keys + "\r");
                // The chosen name is written over the typed "a" from column 4 and, being two
                // characters long, ends at column 6. Then the menu below is erased. Only this
                // ending is compared, because the drawing before it depends on the keys.
                const std::string applied = std::string("\033[4G") + c.chosen + "\033[0K\033[6G\033[6G\033[0J\033[6G";
                EXPECT_TRUE(screen.ends_with(applied)) << "keys " << testing::PrintToString(std::string(c.keys));
            }
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, LoneEscapeClosesTheMenuAfterItsTimeout) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({"date", "dump"});
        {
            ShellTerminal terminal(registry);
            terminal.type("d\t");
            // Reads up to the cursor's return to column 5, the last thing the menu draws, so that
            // the next read holds nothing but the closing output.
            terminal.read_until("\033[1A\033[5G");
            // An escape byte also begins the arrow key sequences, so the shell can take it as a
            // key of its own only after a pause. Nothing more may be typed until the menu has
            // closed.
            terminal.type("\033");
            const std::string closed = "\033[5G\033[0J\033[5G";
            EXPECT_EQ(terminal.read_until(closed), closed);
            EXPECT_EQ(terminal.edit(""), "");
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, OverlongLineRingsInsteadOfGrowing) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({});
        {
            ShellTerminal terminal(registry);
            // The line holds 1024 bytes: those are echoed, and each of the six extra ones only
            // rings the bell.
            EXPECT_EQ(terminal.edit(std::string(1030, 'x')), std::string(1024, 'x') + std::string(6, '\a'));
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, BinaryGarbageLeavesTheShellUsable) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({"date"});
        cli_registry_add_command(registry, "marker", CliCommandFlagParallelSafe, marker, nullptr);
        {
            ShellTerminal terminal(registry);
            std::string garbage;
            // The second round meets the shell in whatever state the first one left it, for
            // example after an unfinished character or an odd key.
            for(int round = 0; round < 2; round++) {
                for(int byte = 0; byte < 256; byte++) garbage.push_back(char(byte));
            }
            terminal.type(garbage);
            // Ctrl+C discards what the garbage left on the line, so "marker" is read as a command
            // of its own.
            terminal.type("\x03marker\r");
            // The echo of the typed name is lower case, so this upper-case text can come only from
            // the command having run.
            const std::string tail = std::string("MARKER-5521") + ShellTerminal::kPrompt;
            EXPECT_TRUE(terminal.read_until(tail).ends_with(tail));
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, Utf8ReachesTheCommandWholeAndBrokenTextIsNotRun) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({});
        cli_registry_add_command(registry, "show", CliCommandFlagParallelSafe, show_args, nullptr);
        {
            ShellTerminal terminal(registry);
            // Whole two, three and four byte characters must reach the command unchanged. In the
            // refused lines, \xe4 and \xc3 promise a continuation byte but a dot follows. The last
            // case shows that a refusal does not carry over to the next line.
            const struct {
                std::string typed;
                std::string printed;
            } cases[] = {
                {"show /ext/\xc3\xa4.txt", "[/ext/\xc3\xa4.txt]"},
                {"show \xc3\x84\xe2\x82\xac\xf0\x9f\x98\x80", "[\xc3\x84\xe2\x82\xac\xf0\x9f\x98\x80]"},
                {"show /ext/\xe4.txt", "\033[31mnot run: the line held bytes that are not UTF-8 text\033[0m"},
                {"show /ext/\xc3.txt", "\033[31mnot run: the line held bytes that are not UTF-8 text\033[0m"},
                {"show after", "[after]"},
            };
            for(const auto& c : cases) {
                terminal.type(c.typed + "\r");
                const std::string screen = terminal.read_until(ShellTerminal::kPrompt);
                // Broken bytes ring while being typed, so the echo differs from what was typed and
                // only the end of the screen is compared.
                EXPECT_TRUE(screen.ends_with(c.printed + ShellTerminal::kPrompt)) << c.typed << "\n" << screen;
            }
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, HistoryMovesARepeatedCommandToTheFront) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({"a", "b"});
        {
            ShellTerminal terminal(registry);
            terminal.run("a");
            terminal.run("b");
            terminal.run("a");
            // History holds "a" and then "b", not a second "a". The third Up finds nothing older
            // and prints nothing, so two redraws are expected for three keys.
            EXPECT_EQ(terminal.edit("\033[A\033[A\033[A"), "\033[1G>: a\033[0K\033[1G>: b\033[0K");
            // Down from the newest entry goes back to the empty line being edited.
            EXPECT_EQ(terminal.edit("\033[A\033[B"), "\033[1G>: a\033[0K\033[1G>: \033[0K");
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, HistoryKeepsNineEarlierCommands) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({});
        {
            ShellTerminal terminal(registry);
            // None of these commands is registered; a line enters the history even when its
            // command is not found.
            for(int i = 1; i <= 10; i++) terminal.run("c" + std::to_string(i));
            std::string expected;
            // Newest first, from c10 down to c2, which makes nine entries. c1 has been pushed out,
            // so the tenth Up below prints nothing.
            for(int i = 10; i >= 2; i--) expected += "\033[1G>: c" + std::to_string(i) + "\033[0K";
            std::string keys;
            for(int i = 0; i < 10; i++) keys += "\033[A";
            EXPECT_EQ(terminal.edit(keys), expected);
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, EditingAHistoryEntryLeavesTheEntryIntact) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({});
        {
            ShellTerminal terminal(registry);
            terminal.run("abc");
            // Recalls "abc", appends "d" and runs the result. The edit must work on a copy, so
            // that "abcd" becomes a new entry and "abc" stays behind it.
            terminal.type("\033[Ad\r");
            terminal.read_until(ShellTerminal::kPrompt);
            EXPECT_EQ(terminal.edit("\033[A\033[A"), "\033[1G>: abcd\033[0K\033[1G>: abc\033[0K");
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, RunsCommandsWithTheirTexts) {
    fw_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "args", CliCommandFlagParallelSafe, print_args, nullptr);
        cli_registry_add_command(registry, "where", CliCommandFlagParallelSafe, print_thread, nullptr);
        cli_registry_add_command(registry, "where_shell",
            CliCommandFlag(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread), print_thread, nullptr);
        {
            ShellTerminal terminal(registry);
            // The message quotes the command name alone, without its arguments.
            EXPECT_EQ(terminal.run("nope x"), "\033[31mcould not find command `nope`, try `help`\033[0m");
            // Spaces around the line and after the command name are dropped, while the two spaces
            // inside the arguments are kept.
            EXPECT_EQ(terminal.run("  args one  two  "), "[one  two]");
            EXPECT_EQ(terminal.run("args"), "[]");
            // Without the shell-thread flag a command runs on a thread named after it; with the
            // flag it runs on the thread called "CliShell".
            EXPECT_EQ(terminal.run("where"), "where");
            EXPECT_EQ(terminal.run("where_shell"), "CliShell");
            terminal.type("\r");
            // An empty line yields a single CR LF, the one that begins the prompt, so there is no
            // output between the line and the prompt for run() to return.
            EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), ShellTerminal::kPrompt);
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, CommandReadsItsInputFromTheTerminal) {
    fw_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "ask", CliCommandFlagParallelSafe, ask, nullptr);
        {
            ShellTerminal terminal(registry);
            terminal.type("ask\r");
            // Seeing the question proves that the command is running, so the "y" typed next is its
            // input.
            EXPECT_EQ(terminal.read_until("answer? "), "ask\r\nanswer? ");
            terminal.type("y");
            // The answer is not echoed: "got y" follows straight after the question.
            EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), std::string("got y") + ShellTerminal::kPrompt);
        }
        cli_registry_free(registry);
    });
}

// A host may type ahead: what follows a command line belongs to that command, then to the shell.
TEST(CliShell, BytesTypedAfterACommandLineGoToTheCommand) {
    fw_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "ask", CliCommandFlagParallelSafe, ask, nullptr);
        cli_registry_add_command(registry, "args", CliCommandFlagParallelSafe, print_args, nullptr);
        {
            ShellTerminal terminal(registry);
            // Sent in one go: "ask" takes only the "y" with its getchar, and "args next" stays in
            // the pipe until the shell reads it as the next line. The "y" is missing from the
            // echo, while "args next" is echoed after the new prompt.
            terminal.type("ask\ryargs next\r");
            EXPECT_EQ(terminal.read_until("[next]"), "ask\r\nanswer? got y\r\n>: args next\r\n[next]");
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, CtrlCEndsAWaitingCommand) {
    fw_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "wait", CliCommandFlagParallelSafe, wait_for_ctrl_c, nullptr);
        {
            ShellTerminal terminal(registry);
            terminal.type("wait\r");
            // Waits until the command is running, so that Ctrl+C reaches its sleep and not the
            // shell's line editor.
            terminal.read_until("waiting");
            terminal.type("\x03");
            // " done" shows that the command left its loop and finished by itself rather than
            // being cut off.
            EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt), std::string(" done") + ShellTerminal::kPrompt);
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, HangingUpEndsARunningCommandAndTheShell) {
    fw_test_run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "wait", CliCommandFlagParallelSafe, wait_for_ctrl_c, nullptr);
        {
            ShellTerminal terminal(registry);
            terminal.type("wait\r");
            terminal.read_until("waiting");
            // Breaks the pipe under the running command: its sleep returns false, the command
            // returns, and the shell then ends too. If either kept waiting, the join would hang.
            terminal.hang_up();
            terminal.join();
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, HelpListsEveryCommandThreePerLine) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({"date", "device_info", "dump", "free", "uptime"});
        {
            ShellTerminal terminal(registry);
            // The built-in "?", "exit" and "help" are sorted in among the registered names, three
            // cells of 30 columns to a line. The last line holds just two, because there are eight
            // names.
            const std::string expected = "Available commands:\r\n\033[32m" + pad("?") + pad("date") +
                                         pad("device_info") + "\r\n" + pad("dump") + pad("exit") + pad("free") +
                                         "\r\n" + pad("help") + pad("uptime") + "\033[0m\r\n" +
                                         "Find out more about the command line at https://docs.korvex.dev/cli";
            EXPECT_EQ(terminal.run("help"), expected);
            EXPECT_EQ(terminal.run("?"), expected);
        }
        cli_registry_free(registry);
    });
}

TEST(CliShell, ExitEndsTheShellAndTakesItsCommandsAlong) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({"date"});
        {
            ShellTerminal terminal(registry);
            // "date" is typed ahead to show that a shell that has exited reads no further command.
            terminal.type("exit\rdate\r");
            EXPECT_EQ(terminal.read_until("exit\r\n"), "exit\r\n");
            terminal.join();
            // Nothing is expected, so the short timeout keeps the wait brief. An extra prompt or
            // an echo of "date" would show up here.
            EXPECT_EQ(terminal.read_until(ShellTerminal::kPrompt, 50), "");
        }
        ZarnString* name = zarn_string_alloc();
        // The shell's own commands are gone from the registry once the session is over, while
        // "date", added by the caller, must still be found below.
        for(const char* builtin : {"help", "?", "exit"}) {
            zarn_string_set_str(name, builtin);
            CliRegistryCommand command;
            EXPECT_FALSE(cli_registry_get_command(registry, name, &command)) << builtin;
        }
        zarn_string_set_str(name, "date");
        CliRegistryCommand command;
        EXPECT_TRUE(cli_registry_get_command(registry, name, &command));
        zarn_string_free(name);
        cli_registry_free(registry);
    });
}

TEST(CliShell, SessionsGiveBackEveryByte) {
    fw_test_run([] {
        CliRegistry* registry = make_registry({"date"});
        cli_registry_add_command(registry, "args", CliCommandFlagParallelSafe, print_args, nullptr);
        // One session covers a command on its own thread, a command that is not found, and a
        // completion menu still open when Ctrl+C arrives. The terminal's destructor ends the
        // session when the lambda returns.
        const auto session = [registry] {
            ShellTerminal terminal(registry);
            terminal.run("args a b");
            terminal.run("nope");
            terminal.edit("d\t\033[C");
        };
        // A first session runs before the measurement, so that memory allocated once and then kept
        // is not counted as a loss.
        session();
        const size_t free_before = memmgr_get_free_heap();
        for(int i = 0; i < 3; i++) session();
        // The comparison is exact: even one small block lost per session would fail it.
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        cli_registry_free(registry);
    });
}

} // namespace
