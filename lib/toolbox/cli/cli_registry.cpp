// Command registry: a map from name to command under a recursive mutex.
#include "cli_registry_i.h"

#include <string_view>

#include "zarn/core/check.h"
#include "zarn/core/log.h"
#include "zarn/core/mutex.h"

struct CliRegistry {
    CliRegistryCommandTree commands;
    ZarnMutex* mutex;
    CliRegistryAppLock app_lock;
    bool has_app_lock;
    CliRegistryPluginLoader plugin_loader;
    bool has_plugin_loader;
};

namespace {

constexpr const char* TAG = "CliRegistry";

} // namespace

CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = new CliRegistry{};
    registry->mutex = zarn_mutex_alloc(ZarnMutexTypeRecursive);
    return registry;
}

// No thread may hold or wait for the lock by now, since the mutex is freed before the map.
void cli_registry_free(CliRegistry* registry) {
    zarn_check(registry);
    zarn_mutex_free(registry->mutex);
    delete registry;
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_COMMAND_DEFAULT_STACK_SIZE);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context, size_t stack_depth) {
    zarn_check(registry);
    zarn_check(name);
    zarn_check(callback);
    zarn_check(!((flags & CliCommandFlagDontAttachStdio) && (flags & CliCommandFlagUseShellThread)));
    const std::string key(name);
    zarn_check(key.find(' ') == std::string::npos);

    ZarnMutexGuard lock(registry->mutex);
    registry->commands[key] = CliRegistryCommand{context, callback, flags, stack_depth};
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    zarn_check(registry);
    zarn_check(name);
    ZarnString* key = zarn_string_alloc_set_str(name);
    zarn_string_trim(key, " \n\r\t");
    zarn_string_replace_all_str(key, " ", "_");
    {
        ZarnMutexGuard lock(registry->mutex);
        registry->commands.erase(zarn_string_get_cstr(key));
    }
    zarn_string_free(key);
}

bool cli_registry_get_command(CliRegistry* registry, ZarnString* name, CliRegistryCommand* out) {
    zarn_check(registry);
    zarn_check(name);
    zarn_check(out);
    ZarnMutexGuard lock(registry->mutex);
    const auto entry = registry->commands.find(zarn_string_get_cstr(name));
    if(entry == registry->commands.end()) return false;
    *out = entry->second;
    return true;
}

void cli_registry_remove_external_commands(CliRegistry* registry) {
    zarn_check(registry);
    ZarnMutexGuard lock(registry->mutex);
    std::erase_if(registry->commands, [](const auto& entry) { return entry.second.flags & CliCommandFlagExternal; });
}

void cli_registry_set_app_lock(CliRegistry* registry, const CliRegistryAppLock* lock) {
    zarn_check(registry);
    zarn_check(!lock || (lock->lock && lock->unlock));
    ZarnMutexGuard hold(registry->mutex);
    registry->has_app_lock = lock != nullptr;
    registry->app_lock = lock ? *lock : CliRegistryAppLock{};
}

bool cli_registry_get_app_lock(CliRegistry* registry, CliRegistryAppLock* out) {
    zarn_check(registry);
    zarn_check(out);
    ZarnMutexGuard hold(registry->mutex);
    if(!registry->has_app_lock) return false;
    *out = registry->app_lock;
    return true;
}

void cli_registry_set_plugin_loader(CliRegistry* registry, const CliRegistryPluginLoader* loader) {
    zarn_check(registry);
    zarn_check(!loader || (loader->list && loader->load && loader->unload));
    ZarnMutexGuard hold(registry->mutex);
    registry->has_plugin_loader = loader != nullptr;
    registry->plugin_loader = loader ? *loader : CliRegistryPluginLoader{};
}

bool cli_registry_get_plugin_loader(CliRegistry* registry, CliRegistryPluginLoader* out) {
    zarn_check(registry);
    zarn_check(out);
    ZarnMutexGuard hold(registry->mutex);
    if(!registry->has_plugin_loader) return false;
    *out = registry->plugin_loader;
    return true;
}

void cli_registry_reload_external_commands(CliRegistry* registry, const CliCommandExternalConfig* config) {
    zarn_check(registry);
    zarn_check(config);
    ZARN_LOG_D(TAG, "Reloading ext commands");
    ZarnMutexGuard hold(registry->mutex);
    cli_registry_remove_external_commands(registry);
    if(registry->has_plugin_loader) {
        struct Listing {
            CliRegistry* registry;
            std::string_view prefix;
        } listing = {registry, config->kal_prefix};
        registry->plugin_loader.list(config->search_directory, [](const char* name, void* context) {
            const Listing* listing = static_cast<const Listing*>(context);
            ZARN_LOG_T(TAG, "Plugin: %s", name);
            constexpr std::string_view suffix(".kal");
            const std::string_view file(name);
            if(file.size() <= listing->prefix.size() + suffix.size() || !file.ends_with(suffix) ||
               !file.starts_with(listing->prefix)) {
                return;
            }
            const std::string command(
                file.substr(listing->prefix.size(), file.size() - listing->prefix.size() - suffix.size()));
            if(command.find(' ') != std::string::npos) return;
            listing->registry->commands[command] = CliRegistryCommand{nullptr, nullptr, CliCommandFlagExternal, 0};
        }, &listing);
    }
    ZARN_LOG_D(TAG, "Done reloading ext commands");
}

// Waits without limit; each successful call needs its own unlock, nested calls included.
void cli_registry_lock(CliRegistry* registry) {
    zarn_check(registry);
    zarn_check(zarn_mutex_acquire(registry->mutex, ZarnWaitForever) == ZarnStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    zarn_check(registry);
    zarn_check(zarn_mutex_release(registry->mutex) == ZarnStatusOk);
}

const CliRegistryCommandTree& cli_registry_get_commands(CliRegistry* registry) {
    zarn_check(registry);
    return registry->commands;
}
