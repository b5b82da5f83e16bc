// On-start hook of the command line: the shared registry with the main commands, as record "cli".
#include "cli_main_commands.h"
#include "cli_plugins.h"
#include "cli_vcp.h"
#include "zarn/core/record.h"

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_main_commands_init(registry);
    cli_registry_set_plugin_loader(registry, &cli_plugin_loader);
    zarn_record_create(RECORD_CLI, registry);
}
