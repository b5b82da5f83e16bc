// Command runner and the shell's own commands: looks a command up, keeps it apart from
// applications, and runs it in the shell thread or in a thread of its own with the pipe as stdio.
#include "cli_shell_i.h"

#include <cstdio>
#include <cstring>

#include "lib/toolbox/cli/cli_registry_i.h"
#include "lib/toolbox/cli/shell/cli_shell_completions.h"
#include "zarn/core/check.h"

namespace {

constexpr CliCommandFlag kBuiltinFlags = CliCommandFlag(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
constexpr const char* kBuiltinNames[] = {"help", "?", "exit", "reload_ext_cmds"};

// Commands that are not parallel-safe and applications exclude each other through the lock the
// loader installs in the registry; the copy taken here is the one released after the command.
class AppLock {
public:
    explicit AppLock(CliRegistry* registry) : installed_(cli_registry_get_app_lock(registry, &lock_)) {}
    AppLock(const AppLock&) = delete;
    AppLock& operator=(const AppLock&) = delete;
    ~AppLock() {
        if(held_) lock_.unlock(lock_.context);
    }
    // False while an application runs.
    bool take() {
        held_ = installed_ && lock_.lock(lock_.context);
        return held_ || !installed_;
    }

private:
    CliRegistryAppLock lock_{};
    bool installed_;
    bool held_ = false;
};

// Lives on the stack of run_in_own_thread, which joins the thread before returning, so the pointer
// handed to the thread stays valid.
struct CommandRun {
    CliRegistryCommand command;
    PipeSide* pipe;
    ZarnString* args;
};

int32_t command_thread(void* context) {
    CommandRun* run = static_cast<CommandRun*>(context);
    if(!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    // Pushes out what the command left in the buffer before the thread ends and the shell takes
    // the pipe back.
    fflush(stdout);
    return 0;
}

void run_in_own_thread(CliShell* shell, const char* name, const CliRegistryCommand& command, ZarnString* args) {
    // Flushed before the pipe changes hands, so that earlier shell output does not come out after
    // the command's.
    fflush(stdout);
    cli_shell_detach_pipe(shell);
    CommandRun run{command, shell->pipe, args};
    ZarnThread* thread = zarn_thread_alloc_ex(name, uint32_t(command.stack_depth), command_thread, &run);
    zarn_thread_start(thread);
    // The shell must wait here: attaching the pipe earlier would leave it and the command using
    // the same pipe at once.
    zarn_thread_join(thread);
    zarn_thread_free(thread);
    cli_shell_attach_pipe(shell);
}

// A command plug-in loaded for one run and released after it.
class ExternalCommand {
public:
    ExternalCommand() = default;
    ExternalCommand(const ExternalCommand&) = delete;
    ExternalCommand& operator=(const ExternalCommand&) = delete;
    ~ExternalCommand() {
        if(plugin_) loader_.unload(plugin_);
    }
    // Loads "<folder>/<prefix><name>.kal"; the plug-in must carry the same name and may not ask for
    // the shell thread. On success `command` is what the plug-in describes.
    bool load(CliShell* shell, const char* name, CliRegistryCommand* command) {
        if(!shell->ext_config || !cli_registry_get_plugin_loader(shell->registry, &loader_)) return false;
        ZarnString* path = zarn_string_alloc_printf(
            "%s/%s%s.kal", shell->ext_config->search_directory, shell->ext_config->kal_prefix, name);
        const CliCommandDescriptor* descriptor = nullptr;
        plugin_ = loader_.load(zarn_string_get_cstr(path), shell->ext_config->appid, &descriptor);
        zarn_string_free(path);
        if(!plugin_ || !descriptor || !descriptor->name || strcmp(descriptor->name, name) != 0 ||
           !descriptor->execute_callback || (descriptor->flags & CliCommandFlagUseShellThread)) {
            return false;
        }
        const CliCommandFlag flags = CliCommandFlag(descriptor->flags | CliCommandFlagExternal);
        const size_t stack = descriptor->stack_depth ? descriptor->stack_depth : CLI_COMMAND_DEFAULT_STACK_SIZE;
        *command = CliRegistryCommand{nullptr, descriptor->execute_callback, flags, stack};
        return true;
    }

private:
    CliRegistryPluginLoader loader_{};
    void* plugin_ = nullptr;
};

void help(PipeSide* pipe, ZarnString* args, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    cli_registry_lock(shell->registry);
    size_t printed = 0;
    for(const auto& [name, command] : cli_registry_get_commands(shell->registry)) {
        printf("%-30s", name.c_str());
        if(++printed % CLI_SHELL_COMPLETIONS_COLUMNS == 0) printf("\r\n");
    }
    cli_registry_unlock(shell->registry);
    if(shell->ext_config) {
        printf("\033[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    printf("\033[0m\r\n");
    printf("Find out more about the command line at https://docs.korvex.dev/cli");
}

void exit_shell(PipeSide* pipe, ZarnString* args, void* context) {
    cli_shell_stop(static_cast<CliShell*>(context));
}

void reload_external(PipeSide* pipe, ZarnString* args, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    cli_registry_reload_external_commands(shell->registry, shell->ext_config);
    printf("OK!");
}

} // namespace

void cli_shell_register_builtins(CliShell* shell) {
    cli_registry_add_command(shell->registry, "help", kBuiltinFlags, help, shell);
    cli_registry_add_command(shell->registry, "?", kBuiltinFlags, help, shell);
    cli_registry_add_command(shell->registry, "exit", kBuiltinFlags, exit_shell, shell);
    if(shell->ext_config) {
        cli_registry_add_command(shell->registry, "reload_ext_cmds", CliCommandFlagUseShellThread, reload_external, shell);
        cli_registry_reload_external_commands(shell->registry, shell->ext_config);
    }
}

void cli_shell_unregister_builtins(CliShell* shell) {
    // Only entries that still point at this shell: another shell may have registered its own since.
    ZarnString* name = zarn_string_alloc();
    for(const char* builtin : kBuiltinNames) {
        zarn_string_set_str(name, builtin);
        CliRegistryCommand command;
        // The lock spans the lookup and the deletion, so the entry that was checked is the one
        // removed.
        cli_registry_lock(shell->registry);
        if(cli_registry_get_command(shell->registry, name, &command) && command.context == shell) {
            cli_registry_delete_command(shell->registry, builtin);
        }
        cli_registry_unlock(shell->registry);
    }
    zarn_string_free(name);
}

void cli_shell_execute_command(CliShell* shell, ZarnString* command_line) {
    ZarnString* name = zarn_string_alloc_set(command_line);
    ZarnString* args = zarn_string_alloc();
    const size_t space = zarn_string_search_char(command_line, ' ', 0);
    if(space != ZARN_STRING_FAILURE) {
        zarn_string_left(name, space);
        zarn_string_set_n(args, command_line, space + 1, zarn_string_size(command_line));
    }

    CliRegistryCommand command;
    AppLock app_lock(shell->registry);
    ExternalCommand external;
    if(!cli_registry_get_command(shell->registry, name, &command)) {
        printf("\033[31mcould not find command `%s`, try `help`\033[0m", zarn_string_get_cstr(name));
    } else if((command.flags & CliCommandFlagExternal) && !external.load(shell, zarn_string_get_cstr(name), &command)) {
        printf("\033[31mfailed to load external command\033[0m");
    } else if(!(command.flags & CliCommandFlagParallelSafe) && !app_lock.take()) {
        printf("\033[31mthis command cannot be run while an application is open\033[0m");
    } else if(command.flags & CliCommandFlagUseShellThread) {
        command.execute_callback(shell->pipe, args, command.context);
    } else {
        run_in_own_thread(shell, zarn_string_get_cstr(name), command, args);
    }
    zarn_string_free(args);
    zarn_string_free(name);
}
