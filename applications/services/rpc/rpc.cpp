// RPC service start-up: the shared busy lock as record "rpc", the systems table and the command-line
// transport's registration.
#include "rpc_app.h"
#include "rpc_session_i.h"

#include "lib/toolbox/cli/cli_registry.h"
#include "zarn/core/record.h"

extern "C" {

// Allocated in this order for every session, and freed in the same order.
const RpcSystemCallbacks rpc_systems[] = {
    {rpc_system_system_alloc, nullptr},
    {rpc_system_storage_alloc, rpc_system_storage_free},
    {rpc_system_app_alloc, rpc_system_app_free},
    {rpc_system_gui_alloc, rpc_system_gui_free},
    {rpc_system_gpio_alloc, nullptr},
    {rpc_system_property_alloc, nullptr},
    {rpc_system_desktop_alloc, rpc_system_desktop_free},
};
const size_t rpc_systems_count = sizeof(rpc_systems) / sizeof(rpc_systems[0]);

void rpc_on_system_start(void) {
    Rpc* rpc = new Rpc{zarn_mutex_alloc(ZarnMutexTypeNormal)};
    rpc_system_app_init();

    CliRegistry* cli = static_cast<CliRegistry*>(zarn_record_open(RECORD_CLI));
    cli_registry_add_command(cli, "start_rpc_session", CliCommandFlagParallelSafe, rpc_cli_command_start_session, rpc);
    zarn_record_close(RECORD_CLI);

    zarn_record_create(RECORD_RPC, rpc);
}
}
