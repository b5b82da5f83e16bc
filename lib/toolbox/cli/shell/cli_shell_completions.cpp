// Completion menu: collects matching command names, draws the grid and moves the selection.
#include "cli_shell_completions.h"

#include <cstdio>
#include <string>
#include <vector>

#include "lib/toolbox/cli/cli_registry_i.h"
#include "lib/toolbox/cli/shell/cli_shell_line.h"
#include "zarn/core/check.h"

// Offers command names for the word being typed and lets the arrow keys choose one. Tab collects
// the names: a single match goes straight into the line, otherwise a grid or a "no completions"
// notice is drawn below it. Drawing is relative to the edited line, so show, redraw_cell,
// apply_selected and close_menu each put the terminal cursor back at the editing position.
// Handlers return true to consume a key, and the fallback closes the menu before the key passes on
// to the line editor.
struct CliShellCompletions {
    CliRegistry* registry;
    CliShell* shell;
    CliShellLine* line;
    // Holds copies of the names, so the menu stays valid if a command is removed after the
    // registry lock is released.
    std::vector<std::string> variants;
    // Stays below variants.size() while there are variants; print_cell and apply_selected rely on
    // it.
    size_t selected;
    // Also true while the "no completions" notice is shown and `variants` is empty; has_menu tells
    // the two cases apart.
    bool is_displaying;
};

CliShellCompletions* cli_shell_completions_alloc(CliRegistry* registry, CliShell* shell, CliShellLine* line) {
    return new CliShellCompletions{registry, shell, line, {}, 0, false};
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    zarn_check(completions);
    delete completions;
}

namespace {

CliShellCompletions* as_completions(void* context) {
    return static_cast<CliShellCompletions*>(context);
}

size_t command_word_length(const std::string& text) {
    const size_t space = text.find(' ');
    return space == std::string::npos ? text.size() : space;
}

// Terminal columns count from 1, hence the added one: a prompt of 3 characters and position 2 give
// column 6.
size_t cursor_column(CliShellCompletions* completions) {
    return cli_shell_line_prompt_length(completions->line) + cli_shell_line_get_line_position(completions->line) + 1;
}

void collect_variants(CliShellCompletions* completions) {
    completions->variants.clear();
    completions->selected = 0;
    const std::string& text = cli_shell_line_get_selected(completions->line);
    // Only text left of the cursor is matched: "hexyz" with the cursor at 2 searches for "he". An
    // empty prefix matches every command.
    const std::string prefix = text.substr(0, cli_shell_line_get_line_position(completions->line));
    // A space before the cursor means that arguments are being typed, and for those no names are
    // offered.
    if(prefix.find(' ') != std::string::npos) return;

    // The lock covers the whole walk, because another thread changing the map could invalidate the
    // iterator.
    cli_registry_lock(completions->registry);
    for(const auto& [name, command] : cli_registry_get_commands(completions->registry)) {
        if(name.starts_with(prefix)) completions->variants.push_back(name);
    }
    cli_registry_unlock(completions->registry);
}

// Rounds up so that a short last row counts: 7 variants in 3 columns give (7 + 2) / 3 = 3 rows.
size_t row_count(CliShellCompletions* completions) {
    return (completions->variants.size() + CLI_SHELL_COMPLETIONS_COLUMNS - 1) / CLI_SHELL_COMPLETIONS_COLUMNS;
}

void print_cell(CliShellCompletions* completions, size_t index) {
    const bool selected = index == completions->selected;
    if(selected) printf("\033[7m");
    // The padding must equal CLI_SHELL_COMPLETIONS_CELL_WIDTH, from which redraw_cell computes
    // where a cell starts.
    printf("%-30s", completions->variants[index].c_str());
    if(selected) printf("\033[0m");
}

void show(CliShellCompletions* completions) {
    completions->is_displaying = true;
    size_t rows = 1;
    if(completions->variants.empty()) {
        printf("\r\n\033[31mno completions\033[0m");
    } else {
        printf("\r\n");
        for(size_t i = 0; i < completions->variants.size(); i++) {
            if(i > 0 && i % CLI_SHELL_COMPLETIONS_COLUMNS == 0) printf("\r\n");
            print_cell(completions, i);
        }
        rows = row_count(completions);
    }
    // One line break precedes each row, the first included, so moving up by `rows` returns to the
    // edited line: 7 variants print 3 breaks. The notice takes one.
    printf("\033[%zuA\033[%zuG", rows, cursor_column(completions));
}

void close_menu(CliShellCompletions* completions) {
    if(!completions->is_displaying) return;
    const size_t line_end = cli_shell_line_prompt_length(completions->line) +
                            cli_shell_line_get_selected(completions->line).size() + 1;
    // Starts just after the typed text and erases to the end of the screen, which removes the menu
    // but keeps the line; then the cursor returns to its place.
    printf("\033[%zuG\033[0J\033[%zuG", line_end, cursor_column(completions));
    completions->is_displaying = false;
    completions->variants.clear();
    completions->selected = 0;
}

// Replaces the command word with the selected variant and moves the cursor by the length change.
void apply_selected(CliShellCompletions* completions) {
    const std::string variant = completions->variants[completions->selected];
    CliShellLine* line = completions->line;
    std::string& text = cli_shell_line_get_editing(line);
    const size_t word_length = command_word_length(text);
    text.replace(0, word_length, variant);

    // Signed arithmetic, since the result can be negative. For "he foo" with the cursor at 2 and
    // variant "help", 2 + 4 - 2 = 4, right after the name. For "hello" with the cursor at 0 and
    // variant "ls", 0 + 2 - 5 = -3, which becomes 0.
    const ptrdiff_t moved = ptrdiff_t(cli_shell_line_get_line_position(line)) + ptrdiff_t(variant.size()) -
                            ptrdiff_t(word_length);
    const size_t position = moved < 0 ? 0 : std::min(size_t(moved), text.size());
    // Reprints the text right after the prompt and clears to the end of the line, so no tail of a
    // longer old text remains.
    printf("\033[%zuG%s\033[0K", cli_shell_line_prompt_length(line) + 1, text.c_str());
    // Has to precede the next cursor_column call, which reads this position.
    cli_shell_line_set_line_position(line, position);
    printf("\033[%zuG", cursor_column(completions));
}

// Rows count from the edited line, so the first menu row is 1. Index 4 lies at row 4 / 3 + 1 = 2
// and column 1 * 30 + 1 = 31.
void redraw_cell(CliShellCompletions* completions, size_t index) {
    const size_t row = index / CLI_SHELL_COMPLETIONS_COLUMNS + 1;
    const size_t column = index % CLI_SHELL_COMPLETIONS_COLUMNS * CLI_SHELL_COMPLETIONS_CELL_WIDTH + 1;
    printf("\033[%zuB\033[%zuG", row, column);
    print_cell(completions, index);
    printf("\033[%zuA\033[%zuG", row, cursor_column(completions));
}

void select_cell(CliShellCompletions* completions, size_t index) {
    const size_t previous = completions->selected;
    if(index == previous) return;
    // Set before redrawing, because print_cell compares with it: the previous cell then comes out
    // plain and the new one highlighted.
    completions->selected = index;
    redraw_cell(completions, previous);
    redraw_cell(completions, index);
}

bool has_menu(CliShellCompletions* completions) {
    return completions->is_displaying && !completions->variants.empty();
}

bool key_select(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if(!has_menu(completions)) return false;
    // Applied before closing, because close_menu clears the variants and the selection.
    apply_selected(completions);
    close_menu(completions);
    return true;
}

bool move_right(CliShellCompletions* completions) {
    select_cell(completions, (completions->selected + 1) % completions->variants.size());
    return true;
}

bool key_left(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if(!has_menu(completions)) return false;
    const size_t count = completions->variants.size();
    // Adding the count first avoids unsigned wrap-around below zero: with 5 variants, 0 goes to (0
    // + 5 - 1) % 5 = 4.
    select_cell(completions, (completions->selected + count - 1) % count);
    return true;
}

bool key_right(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if(!has_menu(completions)) return false;
    return move_right(completions);
}

bool key_down(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if(!has_menu(completions)) return false;
    // With 7 variants, index 3 goes to 6, while index 5 would reach the missing 8 and goes to 5 %
    // 3 = 2.
    const size_t below = completions->selected + CLI_SHELL_COMPLETIONS_COLUMNS;
    // Past the last row (or into a missing cell of a short last row) wraps to the first row.
    select_cell(completions, below < completions->variants.size() ? below : completions->selected % CLI_SHELL_COMPLETIONS_COLUMNS);
    return true;
}

bool key_up(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if(!has_menu(completions)) return false;
    const size_t selected = completions->selected;
    if(selected >= CLI_SHELL_COMPLETIONS_COLUMNS) {
        select_cell(completions, selected - CLI_SHELL_COMPLETIONS_COLUMNS);
        return true;
    }
    // From the first row to the lowest row that has a cell in this column.
    const size_t column = selected;
    // The column is a valid index here, so the subtraction cannot wrap. With 7 variants, column 0
    // gives row 6 / 3 = 2 and index 6; column 2 gives row 4 / 3 = 1 and index 5.
    const size_t last_row = (completions->variants.size() - 1 - column) / CLI_SHELL_COMPLETIONS_COLUMNS;
    select_cell(completions, last_row * CLI_SHELL_COMPLETIONS_COLUMNS + column);
    return true;
}

bool key_tab(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if(completions->is_displaying) {
        // Under an open notice there is nothing to step through, yet Tab is still consumed and the
        // notice stays.
        if(!completions->variants.empty()) move_right(completions);
        return true;
    }
    collect_variants(completions);
    // A single match is applied without drawing a menu, so close_menu is not needed and only the
    // list is cleared.
    if(completions->variants.size() == 1) {
        apply_selected(completions);
        completions->variants.clear();
    } else {
        show(completions);
    }
    return true;
}

bool key_esc(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    // Esc also dismisses the notice, so this tests is_displaying and not has_menu.
    if(!completions->is_displaying) return false;
    close_menu(completions);
    return true;
}

// Reached too when a record above declines, such as Enter while the notice is shown: the notice
// disappears and the line editor still gets the key.
bool fallback(CliKeyCombo, void* context) {
    close_menu(as_completions(context));
    return false;
}

constexpr CliShellKeyComboRecord kCompletionRecords[] = {
    {{CliModKeyNo, CliKeyCR}, key_select},
    {{CliModKeyNo, CliKeyUp}, key_up},
    {{CliModKeyNo, CliKeyDown}, key_down},
    {{CliModKeyNo, CliKeyLeft}, key_left},
    {{CliModKeyNo, CliKeyRight}, key_right},
    {{CliModKeyNo, CliKeyTab}, key_tab},
    {{CliModKeyNo, CliKeyEsc}, key_esc},
};

} // namespace

// `fallback` comes first and the count is taken from the table, so a new record needs no other
// change here.
const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    fallback,
    sizeof(kCompletionRecords) / sizeof(kCompletionRecords[0]),
    kCompletionRecords,
};
