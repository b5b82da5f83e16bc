// Command registry: named commands with flags, shared by every shell (record "cli").
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "lib/toolbox/cli/cli_command.h"
#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI "cli"

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);

void cli_registry_free(CliRegistry* registry);

// Registers `name` (no spaces) with a 4096-byte command stack; an existing entry is replaced.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context);

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context, size_t stack_depth);

// The name is trimmed and inner spaces become '_'; a missing entry is ignored.
void cli_registry_delete_command(CliRegistry* registry, const char* name);

// Copies the entry of `name` into `out`; false when there is none.
bool cli_registry_get_command(CliRegistry* registry, ZarnString* name, CliRegistryCommand* out);

// Removes every entry flagged external.
void cli_registry_remove_external_commands(CliRegistry* registry);

// Keeps commands that are not parallel-safe and applications apart: `lock` answers true when no
// application runs, and starts are then refused until `unlock`. The loader installs it.
typedef struct {
    bool (*lock)(void* context);
    void (*unlock)(void* context);
    void* context;
} CliRegistryAppLock;

// NULL removes it; without one no application can run, and every command may.
void cli_registry_set_app_lock(CliRegistry* registry, const CliRegistryAppLock* lock);

// Copies the installed lock into `out`; false when there is none.
bool cli_registry_get_app_lock(CliRegistry* registry, CliRegistryAppLock* out);

// Called with each file name a plug-in folder holds.
typedef void (*CliRegistryFileCallback)(const char* name, void* context);

// Finds and loads command plug-ins: installed by the part of the firmware that reads the card and
// loads packages. `list` calls `found` for every file of `directory` (names up to 64 bytes); `load`
// answers a handle and the plug-in's descriptor for the file at `path` belonging to `appid`, or null.
typedef struct {
    void (*list)(const char* directory, CliRegistryFileCallback found, void* context);
    void* (*load)(const char* path, const char* appid, const CliCommandDescriptor** descriptor);
    void (*unload)(void* plugin);
} CliRegistryPluginLoader;

// NULL removes it; without one, external commands are listed but fail to load.
void cli_registry_set_plugin_loader(CliRegistry* registry, const CliRegistryPluginLoader* loader);

// Copies the installed loader into `out`; false when there is none.
bool cli_registry_get_plugin_loader(CliRegistry* registry, CliRegistryPluginLoader* out);

// Replaces the external commands by the "<kal_prefix><name>.kal" files of the configured folder.
void cli_registry_reload_external_commands(CliRegistry* registry, const CliCommandExternalConfig* config);

// The registry's recursive mutex, held while iterating its commands.
void cli_registry_lock(CliRegistry* registry);

void cli_registry_unlock(CliRegistry* registry);

#ifdef __cplusplus
}
#endif
