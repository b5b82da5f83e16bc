// Line editor: keys that edit the shown entry, walk the history and run the line. Text is UTF-8:
// the cursor moves over whole characters and a column is one character.
#include "cli_shell_line.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "zarn/core/check.h"
#include "zarn/core/zarn_string.h"

namespace {

// Keeps the text of the shell line in step with what the terminal shows: each key handler changes
// the state and prints the escape codes for the same change. All handlers share the history, the
// index of the shown entry and the cursor offset. Moving through the history only changes the
// index; the first edit copies the shown entry into slot 0, so stored commands stay as they were.
// Enter trims the shown entry, records it, runs it and prints a new prompt unless the shell is
// about to exit.
constexpr const char* kPromptSuffix = ">: ";
constexpr const char* kTrimChars = " \n\r\t";

enum class CharClass { Word, Space, Other };

CharClass char_class(char c) {
    if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
        return CharClass::Word;
    }
    return c == ' ' ? CharClass::Space : CharClass::Other;
}

void bell() {
    putchar(CliKeyBell);
}

bool is_continuation(char c) {
    return (uint8_t(c) & 0xC0) == 0x80;
}

// Characters in text[from, to).
size_t characters(const std::string& text, size_t from, size_t to) {
    size_t count = 0;
    for(size_t i = from; i < to; i++) count += !is_continuation(text[i]);
    return count;
}

size_t previous_character(const std::string& text, size_t position) {
    do {
        position--;
    } while(position > 0 && is_continuation(text[position]));
    return position;
}

size_t next_character(const std::string& text, size_t position) {
    do {
        position++;
    } while(position < text.size() && is_continuation(text[position]));
    return position;
}

} // namespace

struct CliShellLine {
    CliShell* shell;
    // Entry 0 is the line being edited; the others are earlier commands, most recent first.
    std::deque<std::string> history;
    size_t history_position;
    size_t line_position;
    bool about_to_exit;
    // A byte that is not text was typed into the line: Enter refuses it.
    bool refused;
};

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    CliShellLine* line = new CliShellLine{};
    line->shell = shell;
    line->history.emplace_back();
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    zarn_check(line);
    delete line;
}

size_t cli_shell_line_prompt_length(CliShellLine* line) {
    const std::optional<std::string>& prompt = line->shell->prompt;
    return (prompt ? prompt->size() : 0) + strlen(kPromptSuffix);
}

void cli_shell_line_prompt(CliShellLine* line) {
    const std::optional<std::string>& prompt = line->shell->prompt;
    printf("\r\n%s%s", prompt ? prompt->c_str() : "", kPromptSuffix);
}

const std::string& cli_shell_line_get_selected(CliShellLine* line) {
    return line->history[line->history_position];
}

// Handlers that change text go through here rather than through the selected entry. The cursor
// offset stays valid because the copied text is identical to the one on screen.
std::string& cli_shell_line_get_editing(CliShellLine* line) {
    if(line->history_position > 0) {
        line->history[0] = line->history[line->history_position];
        line->history_position = 0;
    }
    return line->history[0];
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
    return line->line_position;
}

void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    line->line_position = position;
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}

namespace {

CliShellLine* as_line(void* context) {
    return static_cast<CliShellLine*>(context);
}

// Column (1-based) of the cursor at `position` (a byte offset) of the line.
size_t column_of(CliShellLine* line, size_t position) {
    return cli_shell_line_prompt_length(line) + characters(cli_shell_line_get_selected(line), 0, position) + 1;
}

void move_cursor_to(CliShellLine* line, size_t position) {
    line->line_position = position;
    printf("\033[%zuG", column_of(line, position));
}

// Repaints only the part after an edit: jumps to `from`, prints the rest of the text, erases what
// the old, longer text left behind, then puts the cursor in place.
void redraw_from(CliShellLine* line, size_t from, size_t cursor) {
    const std::string& text = cli_shell_line_get_selected(line);
    printf("\033[%zuG%s\033[0K", column_of(line, from), text.c_str() + from);
    move_cursor_to(line, cursor);
}

bool clear_line(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    line->refused = false;
    line->history[0].clear();
    line->history_position = 0;
    line->line_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return true;
}

// Keeps commands unique and the latest first. A rerun entry is removed from its old slot, whether
// it was picked from the history or typed again. The command then takes slot 0 and a new empty
// editing line is pushed in front of it, which makes it entry 1.
void add_to_history(CliShellLine* line, const std::string& command) {
    size_t selected = line->history_position;
    if(selected == 0) {
        for(size_t i = 1; i < line->history.size(); i++) {
            if(line->history[i] == command) {
                selected = i;
                break;
            }
        }
    }
    if(selected > 0) line->history.erase(line->history.begin() + ptrdiff_t(selected));
    line->history[0] = command;
    // Makes room before the push below: with all 10 slots in use the oldest command goes, and the
    // size is 10 again afterwards.
    if(line->history.size() == CLI_SHELL_HISTORY_DEPTH) line->history.pop_back();
    line->history.emplace_front();
    line->history_position = 0;
    line->line_position = 0;
}

bool execute(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    ZarnString* command = zarn_string_alloc_set_str(cli_shell_line_get_selected(line).c_str());
    zarn_string_trim(command, kTrimChars);

    if(line->refused) {
        // Running the line without the bytes it lost would act on another name than the one typed.
        line->refused = false;
        line->history[0].clear();
        line->history_position = 0;
        line->line_position = 0;
        printf("\r\n\033[31mnot run: the line held bytes that are not UTF-8 text\033[0m");
    } else if(zarn_string_empty(command)) {
        line->history[0].clear();
        line->history_position = 0;
        line->line_position = 0;
    } else {
        add_to_history(line, zarn_string_get_cstr(command));
        printf("\r\n");
        cli_shell_execute_command(line->shell, command);
    }
    zarn_string_free(command);
    if(!line->about_to_exit) cli_shell_line_prompt(line);
    return true;
}

// Rewrites the whole row from column 1 and erases the remainder, as the previous entry may have
// been longer. The cursor ends up behind the last character.
void show_history_entry(CliShellLine* line, size_t position) {
    if(position == line->history_position) return;
    line->history_position = position;
    const std::optional<std::string>& prompt = line->shell->prompt;
    const std::string& text = cli_shell_line_get_selected(line);
    printf("\033[1G%s%s%s\033[0K", prompt ? prompt->c_str() : "", kPromptSuffix, text.c_str());
    line->line_position = text.size();
}

bool history_up(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if(line->history_position + 1 < line->history.size()) show_history_entry(line, line->history_position + 1);
    return true;
}

bool history_down(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if(line->history_position > 0) show_history_entry(line, line->history_position - 1);
    return true;
}

bool cursor_left(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if(line->line_position > 0) {
        line->line_position = previous_character(cli_shell_line_get_selected(line), line->line_position);
        printf("\033[1D");
    }
    return true;
}

bool cursor_right(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    const std::string& text = cli_shell_line_get_selected(line);
    if(line->line_position < text.size()) {
        line->line_position = next_character(text, line->line_position);
        printf("\033[1C");
    }
    return true;
}

bool cursor_home(CliKeyCombo, void* context) {
    move_cursor_to(as_line(context), 0);
    return true;
}

bool cursor_end(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    move_cursor_to(line, cli_shell_line_get_selected(line).size());
    return true;
}

bool delete_left(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if(line->line_position == 0) {
        bell();
        return true;
    }
    std::string& text = cli_shell_line_get_editing(line);
    const size_t start = previous_character(text, line->line_position);
    text.erase(start, line->line_position - start);
    line->line_position = start;
    printf("\033[1D%s\033[0K", text.c_str() + line->line_position);
    const size_t after = characters(text, line->line_position, text.size());
    if(after) printf("\033[%zuD", after);
    return true;
}

bool redraw(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    const std::optional<std::string>& prompt = line->shell->prompt;
    printf("\033[2J\033[3J\033[1;1H%s%s%s", prompt ? prompt->c_str() : "", kPromptSuffix,
        cli_shell_line_get_selected(line).c_str());
    move_cursor_to(line, line->line_position);
    return true;
}

// Goes left over one run of characters of the same class. In "ls -la" from 6 it stops at 4, before
// "la"; from there the "-" is a run of its own and gives 3, then the space gives 2.
size_t word_start_left(const std::string& text, size_t position) {
    if(position == 0) return 0;
    const CharClass cls = char_class(text[position - 1]);
    while(position > 0 && char_class(text[position - 1]) == cls) position--;
    return position;
}

bool word_left(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    move_cursor_to(line, word_start_left(cli_shell_line_get_selected(line), line->line_position));
    return true;
}

// Mirror of word_left: skips the run that starts under the cursor and stops right behind it, so
// from 0 in "ls -la" it lands on the space at 2. At the end of the line it stays put.
bool word_right(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    const std::string& text = cli_shell_line_get_selected(line);
    size_t position = line->line_position;
    if(position < text.size()) {
        const CharClass cls = char_class(text[position]);
        while(position < text.size() && char_class(text[position]) == cls) position++;
    }
    move_cursor_to(line, position);
    return true;
}

bool delete_word(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if(line->line_position == 0) return true;
    std::string& text = cli_shell_line_get_editing(line);
    const size_t start = word_start_left(text, line->line_position);
    text.erase(start, line->line_position - start);
    redraw_from(line, start, start);
    return true;
}

bool insert_char(CliKeyCombo combo, void* context) {
    CliShellLine* line = as_line(context);
    if(combo.modifiers != CliModKeyNo || combo.key < CliKeySpace) return true;
    if(combo.key >= CliKeyDEL) {
        // A byte of no UTF-8 character; dropping it silently would change what the line says.
        cli_shell_line_refuse_input(line);
        return true;
    }
    cli_shell_line_insert_text(line, std::string(1, char(combo.key)));
    return true;
}

// Both Backspace and DEL delete to the left, as terminals differ in which one the Backspace key
// sends. ETX, FF and ETB are what Ctrl+C, Ctrl+L and Ctrl+W send.
constexpr CliShellKeyComboRecord kLineRecords[] = {
    {{CliModKeyNo, CliKeyETX}, clear_line},
    {{CliModKeyNo, CliKeyCR}, execute},
    {{CliModKeyNo, CliKeyUp}, history_up},
    {{CliModKeyNo, CliKeyDown}, history_down},
    {{CliModKeyNo, CliKeyLeft}, cursor_left},
    {{CliModKeyNo, CliKeyRight}, cursor_right},
    {{CliModKeyNo, CliKeyHome}, cursor_home},
    {{CliModKeyNo, CliKeyEnd}, cursor_end},
    {{CliModKeyNo, CliKeyBackspace}, delete_left},
    {{CliModKeyNo, CliKeyDEL}, delete_left},
    {{CliModKeyNo, CliKeyFF}, redraw},
    {{CliModKeyCtrl, CliKeyLeft}, word_left},
    {{CliModKeyCtrl, CliKeyRight}, word_right},
    {{CliModKeyNo, CliKeyETB}, delete_word},
};

} // namespace

void cli_shell_line_insert_text(CliShellLine* line, const std::string& character) {
    if(cli_shell_line_get_selected(line).size() + character.size() > CLI_SHELL_LINE_MAX_LENGTH) {
        bell();
        return;
    }
    std::string& text = cli_shell_line_get_editing(line);
    if(line->line_position == text.size()) {
        text += character;
        fputs(character.c_str(), stdout);
    } else {
        text.insert(line->line_position, character);
        printf("\033[4h%s\033[4l", character.c_str());
    }
    line->line_position += character.size();
}

void cli_shell_line_refuse_input(CliShellLine* line) {
    line->refused = true;
    bell();
}

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    insert_char,
    sizeof(kLineRecords) / sizeof(kLineRecords[0]),
    kLineRecords,
};
