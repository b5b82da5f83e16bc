// Shell thread: event loop over the pipe, key decoding with its time-out, and key dispatch to the
// completion menu and then the line editor.
#include "cli_shell_i.h"

#include <cstdio>

#include "lib/toolbox/cli/shell/cli_shell_completions.h"
#include "lib/toolbox/cli/shell/cli_shell_line.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"

namespace {

// Runs a terminal session on a thread of its own. cli_shell_alloc only records the settings; the
// line editor, menu, parser, loop and timer are created and freed on the shell thread, around a
// single zarn_event_loop_run. The loop ends through cli_shell_stop, or once the pipe is broken and
// its remaining bytes have been read. Standard output goes into the same pipe, so the callbacks
// that handle keys flush it before they return. Callers start the shell, join it and then free it.
constexpr const char* TAG = "CliShell";
constexpr uint32_t kShellStackSize = 4096;
// A lone ESC is the Esc key once this long has passed without another byte.
constexpr uint32_t kAnsiParsingTimeoutMs = 10;
constexpr unsigned kStartChecks = 10;
constexpr uint32_t kStartCheckIntervalMs = 10;

// A handler that returns true consumes the key. If the matching records of a component decline,
// its fallback is asked, and then the next component. With no menu open, the Left key is declined
// by key_left and by the menu's fallback, and so reaches the line editor.
void dispatch(CliShell* shell, CliKeyCombo combo) {
    const struct {
        const CliShellKeyComboSet* set;
        void* context;
    } components[] = {
        {&cli_shell_completions_key_combo_set, shell->completions},
        {&cli_shell_line_key_combo_set, shell->line},
    };
    for(const auto& component : components) {
        for(size_t i = 0; i < component.set->count; i++) {
            const CliShellKeyComboRecord& record = component.set->records[i];
            if(record.combo.modifiers != combo.modifiers || record.combo.key != combo.key) continue;
            if(record.action(combo, component.context)) return;
        }
        if(component.set->fallback(combo, component.context)) return;
    }
}

// Bytes of a UTF-8 character after its lead byte are text, whatever keys their values name
// (0x81..0x86 stand for the cursor keys when they come alone), so a character is collected whole
// and inserted as text. True when the byte was taken for a character.
bool take_text_byte(CliShell* shell, char input) {
    const uint8_t byte = uint8_t(input);
    if(!shell->text_char.empty()) {
        if((byte & 0xC0) == 0x80) {
            shell->text_char.push_back(input);
            if(shell->text_char.size() == shell->text_char_length) {
                // A key no component handles closes the completion menu as typing does.
                dispatch(shell, CliKeyCombo{CliModKeyNo, CliKeyUnrecognized});
                cli_shell_line_insert_text(shell->line, shell->text_char);
                shell->text_char.clear();
            }
            return true;
        }
        // A character cut short is refused; this byte is a key of its own.
        shell->text_char.clear();
        cli_shell_line_refuse_input(shell->line);
        return false;
    }
    if(byte < 0xC2 || byte > 0xF4 || !cli_ansi_parser_is_idle(shell->ansi_parser)) return false;
    shell->text_char.assign(1, input);
    shell->text_char_length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return true;
}

// Both conditions are needed: bytes that arrived before the terminal went away are still
// processed.
void stop_if_drained(CliShell* shell) {
    if(pipe_state(shell->pipe) == PipeStateBroken && pipe_bytes_available(shell->pipe) == 0) {
        zarn_event_loop_stop(shell->event_loop);
    }
}

// One byte at a time: a byte may run a command, and what follows it in the pipe is that command's
// input (a host typing ahead), not the shell's.
void on_data_arrived(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    char input;
    while(!shell->stopping && pipe_bytes_available(pipe) > 0 && pipe_receive(pipe, &input, 1) == 1) {
        zarn_event_loop_timer_start(shell->ansi_parsing_timer, kAnsiParsingTimeoutMs);
        if(take_text_byte(shell, input)) continue;
        const CliAnsiParserResult result = cli_ansi_parser_feed(shell->ansi_parser, input);
        if(result.is_done) dispatch(shell, result.result);
    }
    fflush(stdout);
    stop_if_drained(shell);
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    stop_if_drained(static_cast<CliShell*>(context));
}

void on_ansi_timeout(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    const CliAnsiParserResult result = cli_ansi_parser_feed_timeout(shell->ansi_parser);
    if(result.is_done) dispatch(shell, result.result);
    fflush(stdout);
}

// Gives up at the first sight of a broken pipe, and otherwise waits the full 10 times 10 ms, about
// 100 ms, even if the pipe is open throughout.
bool wait_for_open_pipe(CliShell* shell) {
    for(unsigned i = 0; i < kStartChecks; i++) {
        if(pipe_state(shell->pipe) == PipeStateBroken) return false;
        zarn_delay_ms(kStartCheckIntervalMs);
    }
    return pipe_state(shell->pipe) == PipeStateOpen;
}

int32_t cli_shell_thread(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // Leaves before anything is allocated or registered, so there is nothing to undo.
    if(!wait_for_open_pipe(shell)) return 0;

    cli_shell_register_builtins(shell);
    // The completion menu keeps a pointer to the line editor, so the editor is created before it
    // and freed after it.
    shell->line = cli_shell_line_alloc(shell);
    shell->completions = cli_shell_completions_alloc(shell->registry, shell, shell->line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = zarn_event_loop_alloc();
    shell->ansi_parsing_timer =
        zarn_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout, ZarnTimerTypeOnce, shell);
    // Attached last because the pipe callbacks use the parser, the timer and both key components.
    // It also redirects standard output, so it has to precede the greeting and the prompt.
    cli_shell_attach_pipe(shell);

    ZARN_LOG_D(TAG, "Started");
    if(shell->motd) shell->motd(shell->callback_context);
    cli_shell_line_prompt(shell->line);
    fflush(stdout);
    zarn_event_loop_run(shell->event_loop);
    ZARN_LOG_D(TAG, "Stopped");

    // The pipe's subscriptions and the timer belong to the loop, so both go before the loop is
    // freed.
    cli_shell_detach_pipe(shell);
    zarn_event_loop_timer_free(shell->ansi_parsing_timer);
    zarn_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    cli_shell_completions_free(shell->completions);
    cli_shell_line_free(shell->line);
    cli_shell_unregister_builtins(shell);
    return 0;
}

} // namespace

// Standard I/O is redirected for the calling thread, so this and cli_shell_detach_pipe must run on
// the shell thread.
void cli_shell_attach_pipe(CliShell* shell) {
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, 0);
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, 0);
    pipe_install_as_stdio(shell->pipe);
}

void cli_shell_detach_pipe(CliShell* shell) {
    zarn_thread_set_stdout_callback(nullptr, nullptr);
    zarn_thread_set_stdin_callback(nullptr, nullptr);
    pipe_detach_from_event_loop(shell->pipe);
}

// The flag ends the byte loop in on_data_arrived, which would otherwise go on through typed-ahead
// bytes before the event loop could act on the stop. The line editor and the loop must exist, so
// call it only while the shell is running.
void cli_shell_stop(CliShell* shell) {
    shell->stopping = true;
    cli_shell_line_set_about_to_exit(shell->line);
    zarn_event_loop_stop(shell->event_loop);
}

// The pipe, registry, context and external configuration are borrowed: cli_shell_free leaves them
// alone, and they must outlive the shell thread.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
    const CliCommandExternalConfig* ext_config) {
    zarn_check(pipe);
    zarn_check(registry);
    CliShell* shell = new CliShell{};
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registry = registry;
    shell->ext_config = ext_config;
    shell->thread = zarn_thread_alloc_ex("CliShell", kShellStackSize, cli_shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    zarn_check(shell);
    zarn_thread_free(shell->thread);
    delete shell;
}

void cli_shell_start(CliShell* shell) {
    zarn_check(shell);
    zarn_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    zarn_check(shell);
    zarn_thread_join(shell->thread);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    zarn_check(shell);
    // cli_shell_get_prompt hands out a pointer into this string without a lock, so the text may
    // change only while the thread is stopped.
    zarn_check(zarn_thread_get_state(shell->thread) == ZarnThreadStateStopped);
    if(prompt) {
        shell->prompt = prompt;
    } else {
        shell->prompt.reset();
    }
}

// Returns null when no prompt is set; otherwise the pointer lasts until the prompt is changed or
// the shell is freed.
const char* cli_shell_get_prompt(CliShell* shell) {
    zarn_check(shell);
    return shell->prompt ? shell->prompt->c_str() : nullptr;
}
