// Line editor: the line being typed, cursor movement, editing keys and the command history.
#pragma once

#include <cstddef>
#include <string>

#include "lib/toolbox/cli/shell/cli_shell_i.h"

// History slots, the editing line included.
constexpr size_t CLI_SHELL_HISTORY_DEPTH = 10;

// Longest line the editor accepts; further characters ring the bell.
constexpr size_t CLI_SHELL_LINE_MAX_LENGTH = 1024;

CliShellLine* cli_shell_line_alloc(CliShell* shell);

void cli_shell_line_free(CliShellLine* line);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

// Prints "\r\n", the prompt and ">: ".
void cli_shell_line_prompt(CliShellLine* line);

// Length of the prompt with its ">: ".
size_t cli_shell_line_prompt_length(CliShellLine* line);

// The entry on screen (the editing line or a history entry).
const std::string& cli_shell_line_get_selected(CliShellLine* line);

// The editing line, after copying a shown history entry into it.
std::string& cli_shell_line_get_editing(CliShellLine* line);

size_t cli_shell_line_get_line_position(CliShellLine* line);

void cli_shell_line_set_line_position(CliShellLine* line, size_t position);

// Inserts one character of text (its UTF-8 bytes) at the cursor, as typing a letter does.
void cli_shell_line_insert_text(CliShellLine* line, const std::string& character);

// A byte that is not text (invalid UTF-8) came for the line: it rings the bell, and the line is
// refused at Enter rather than run without it.
void cli_shell_line_refuse_input(CliShellLine* line);

// Set by "exit": no prompt follows the command.
void cli_shell_line_set_about_to_exit(CliShellLine* line);
