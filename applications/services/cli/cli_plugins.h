// Command plug-ins of the main shell: where they are looked for and how they are loaded.
#pragma once

#include "lib/toolbox/cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loads a plug-in file through the plug-in manager (plug-in API version 1).
extern const CliRegistryPluginLoader cli_plugin_loader;

// "/ext/apps_data/cli/plugins", files "cli_NAME.kal", application id "cli".
extern const CliCommandExternalConfig cli_main_external_config;

#ifdef __cplusplus
}
#endif
