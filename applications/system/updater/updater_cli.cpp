// The "update" command: install a package (prepare and restart), back up and restore "/int".
#include "updater.h"

#include <cstdio>

#include "applications/services/storage/storage.h"
#include "lib/toolbox/cli/args.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "lib/update_util/update_operation.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"

namespace {

constexpr uint32_t kRestartDelayMs = 100;

void print_help() {
    printf("Commands:\r\n"
           "\tinstall /ext/path/to/update.kuf - verify & apply update package\r\n"
           "\tbackup /ext/path/to/backup.tar - create internal storage backup\r\n"
           "\trestore /ext/path/to/backup.tar - restore internal storage backup\r\n");
}

void install(ZarnString* path) {
    printf("Verifying update package at '%s'\r\n", zarn_string_get_cstr(path));
    const UpdatePrepareResult result = update_operation_prepare(zarn_string_get_cstr(path));
    if(result != UpdatePrepareResultOK) {
        printf("Error: %s. Stopping update.\r\n", update_operation_describe_preparation_result(result));
        return;
    }
    printf("OK.\r\nRestarting to apply update. BRB\r\n");
    fflush(stdout);
    zarn_delay_ms(kRestartDelayMs);
    zarn_hal_power_reset();
}

void backup(ZarnString* path) {
    printf("Backup /int to '%s'\r\n", zarn_string_get_cstr(path));
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    const bool ok = int_backup_create(storage, zarn_string_get_cstr(path));
    zarn_record_close(RECORD_STORAGE);
    printf("Result: %s\r\n", ok ? "OK" : "FAIL");
}

void restore(ZarnString* path) {
    printf("Restore /int from '%s'\r\n", zarn_string_get_cstr(path));
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    const bool ok = int_backup_unpack(storage, zarn_string_get_cstr(path));
    zarn_record_close(RECORD_STORAGE);
    printf("Result: %s\r\n", ok ? "OK" : "FAIL");
}

struct Subcommand {
    const char* name;
    void (*run)(ZarnString* path);
};

constexpr Subcommand kSubcommands[] = {{"install", install}, {"backup", backup}, {"restore", restore}};

void cli_update(PipeSide* pipe, ZarnString* args, void* context) {
    ZarnString* command = zarn_string_alloc();
    ZarnString* path = zarn_string_alloc();
    const Subcommand* found = nullptr;
    if(args_read_string_and_trim(args, command) && args_read_probably_quoted_string_and_trim(args, path)) {
        for(const Subcommand& subcommand : kSubcommands) {
            if(!found && zarn_string_equal_str(command, subcommand.name)) found = &subcommand;
        }
    }
    if(found) {
        found->run(path);
    } else {
        print_help();
    }
    zarn_string_free(path);
    zarn_string_free(command);
}

} // namespace

void updater_on_system_start(void) {
    CliRegistry* cli = static_cast<CliRegistry*>(zarn_record_open(RECORD_CLI));
    cli_registry_add_command(cli, "update", CliCommandFlagDefault, cli_update, nullptr);
    zarn_record_close(RECORD_CLI);
}
