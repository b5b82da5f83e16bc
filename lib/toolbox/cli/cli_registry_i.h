// Command registry internals: the name-to-command map, iterated under the registry lock.
#pragma once

#include <map>
#include <string>

#include "lib/toolbox/cli/cli_registry.h"

using CliRegistryCommandTree = std::map<std::string, CliRegistryCommand>;

// The caller holds the registry lock while it uses the map.
const CliRegistryCommandTree& cli_registry_get_commands(CliRegistry* registry);
