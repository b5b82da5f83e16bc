// Shell: one thread per connected terminal that edits lines, completes names and runs commands.
#pragma once

#include "lib/toolbox/cli/cli_command.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "lib/toolbox/cli/pipe.h"

#ifdef __cplusplus
extern "C" {
#endif

// Prints the greeting through standard output.
typedef void (*CliShellMotd)(void* context);

typedef struct CliShell CliShell;

// `ext_config` may be NULL: the shell then offers no external commands.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
    const CliCommandExternalConfig* ext_config);

// The shell thread must have ended.
void cli_shell_free(CliShell* shell);

void cli_shell_start(CliShell* shell);

// Waits until the shell thread has ended (terminal gone or "exit").
void cli_shell_join(CliShell* shell);

// Text shown before ">: "; only before the shell starts.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);

const char* cli_shell_get_prompt(CliShell* shell);

#ifdef __cplusplus
}
#endif
