// The built-in system commands of the command line and its greeting.
#pragma once

#include "lib/toolbox/cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

void cli_main_commands_init(CliRegistry* registry);

// The greeting printed when a terminal opens the port.
void cli_main_motd(void* context);

#ifdef __cplusplus
}
#endif
