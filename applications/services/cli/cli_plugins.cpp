// Command plug-ins: the main shell's external commands ("cli_NAME.kal" on the card), each loaded
// through the plug-in manager for one run.
#include "cli_plugins.h"

#include "lib/korvex_application/plugin_manager.h"

namespace {

// The version of CliCommandDescriptor a command plug-in is built against.
constexpr uint32_t kCliPluginApiVersion = 1;

void* load(const char* path, const char* appid, const CliCommandDescriptor** descriptor) {
    PluginManager* manager = plugin_manager_alloc(appid, kCliPluginApiVersion, nullptr);
    if(plugin_manager_load_single(manager, path) != PluginManagerErrorNone) {
        plugin_manager_free(manager);
        return nullptr;
    }
    *descriptor = static_cast<const CliCommandDescriptor*>(plugin_manager_get_ep(manager, 0));
    return manager;
}

void unload(void* plugin) {
    plugin_manager_free(static_cast<PluginManager*>(plugin));
}

} // namespace

const CliRegistryPluginLoader cli_plugin_loader = {load, unload};

const CliCommandExternalConfig cli_main_external_config = {"/ext/apps_data/cli/plugins", "cli_", "cli"};
