// Command-line commands: flags, the execute callback, plug-in descriptors and helpers that command
// implementations call.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/toolbox/cli/pipe.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CliCommandFlagDefault = 0,
    // May run while an application is open; any other command needs the loader locked.
    CliCommandFlagParallelSafe = (1 << 0),
    CliCommandFlagInsomniaSafe = (1 << 1),
    // The command thread does not get the pipe as its standard input and output.
    CliCommandFlagDontAttachStdio = (1 << 2),
    // Runs directly in the shell thread instead of a thread of its own.
    CliCommandFlagUseShellThread = (1 << 3),
    // The command is a plug-in file; set only by the registry.
    CliCommandFlagExternal = (1 << 4),
} CliCommandFlag;

typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, ZarnString* args, void* context);

// Where plug-in commands are looked for: "<search_directory>/<kal_prefix><name>.kal".
typedef struct {
    const char* search_directory;
    const char* kal_prefix;
    const char* appid;
} CliCommandExternalConfig;

// The entry point a command plug-in exports.
typedef struct {
    const char* name;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;
} CliCommandDescriptor;

// Default stack of a command thread, in bytes.
#define CLI_COMMAND_DEFAULT_STACK_SIZE 4096

// Sleeps in steps of at most 100 ms; false as soon as the pipe is broken or the next input byte is
// Ctrl+C (which is consumed).
bool cli_sleep(PipeSide* pipe, uint32_t duration_in_ms);

// True if the pipe is broken or the next input byte is Ctrl+C. A byte that is waiting is consumed
// either way.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

// Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>".
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

#ifdef __cplusplus
}
#endif
