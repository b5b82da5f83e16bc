// Completion menu: command names matching the typed word, shown as a grid below the line.
#pragma once

#include "lib/toolbox/cli/shell/cli_shell_i.h"

// Cells of the menu: columns per row and characters per cell.
constexpr size_t CLI_SHELL_COMPLETIONS_COLUMNS = 3;
constexpr size_t CLI_SHELL_COMPLETIONS_CELL_WIDTH = 30;

CliShellCompletions* cli_shell_completions_alloc(CliRegistry* registry, CliShell* shell, CliShellLine* line);

void cli_shell_completions_free(CliShellCompletions* completions);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
