// Shell internals shared by the shell thread, the line editor, the completion menu and the runner.
#pragma once

#include <optional>
#include <string>

#include "lib/toolbox/cli/cli_ansi.h"
#include "lib/toolbox/cli/shell/cli_shell.h"
#include "zarn/core/event_loop.h"
#include "zarn/core/event_loop_timer.h"
#include "zarn/core/thread.h"

// True when the key was handled and the dispatch ends.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

struct CliShellKeyComboRecord {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
};

struct CliShellKeyComboSet {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
};

struct CliShellLine;
struct CliShellCompletions;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    PipeSide* pipe;
    CliRegistry* registry;
    const CliCommandExternalConfig* ext_config;
    ZarnThread* thread;
    std::optional<std::string> prompt;
    ZarnEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    ZarnEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    // Set by "exit": the rest of the input is not processed.
    bool stopping;
    // The bytes of a UTF-8 character received so far, and how many it has.
    std::string text_char;
    size_t text_char_length;
};

// Runs a trimmed, non-empty command line: the name before the first space, the arguments after it.
void cli_shell_execute_command(CliShell* shell, ZarnString* command_line);

// "help", "?" and "exit", registered with the shell as context while the shell runs.
void cli_shell_register_builtins(CliShell* shell);
void cli_shell_unregister_builtins(CliShell* shell);

// Ends the shell after the current command ("exit").
void cli_shell_stop(CliShell* shell);

// Hands the pipe to the shell thread's loop and standard streams, or takes it back.
void cli_shell_attach_pipe(CliShell* shell);
void cli_shell_detach_pipe(CliShell* shell);
