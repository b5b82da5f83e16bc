// The main commands, one execute callback each, registered by cli_main_commands_init.
#pragma once

#include "lib/toolbox/cli/cli_command.h"

// Declares callbacks that share one signature, which lets the registration table hold them as
// plain function pointers. The pipe is the terminal's side for commands that wait or stream, args
// is the text left after the command name, and context is null for all of them. The vibro and led
// callbacks have their own header.
void cli_command_device_info(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_info(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_uptime(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_date(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_log(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_sysctl(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_top(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_free(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_echo(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_sleep(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_gpio(PipeSide* pipe, ZarnString* args, void* context);
void cli_command_i2c(PipeSide* pipe, ZarnString* args, void* context);
