// Command plug-ins of the main shell: where they are looked for and how they are loaded.
#pragma once

#include "lib/toolbox/cli/cli_registry.h"
#include "zarn/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loads a plug-in file through the plug-in manager (plug-in API version 1).
extern const CliRegistryPluginLoader cli_plugin_loader;

// "/ext/apps_data/cli/plugins", files "cli_NAME.kal", application id "cli".
extern const CliCommandExternalConfig cli_main_external_config;

// From then on the registry's external commands follow the card: removed when it goes, listed
// again when it comes back. The storage service's events are handled in `event_loop`'s thread.
void cli_plugins_watch_card(CliRegistry* registry, ZarnEventLoop* event_loop);

#ifdef __cplusplus
}
#endif
