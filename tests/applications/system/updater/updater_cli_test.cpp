// The "update" command: help, a package that cannot be installed, backup and restore of "/int".
#include <gtest/gtest.h>

#include <string>

#include "applications/system/updater/updater.h"
#include "cli_shell_harness.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"
#include "zarn/core/record.h"

namespace {

const std::string kHelp =
    "Commands:\r\n\tinstall /ext/path/to/update.kuf - verify & apply update package\r\n"
    "\tbackup /ext/path/to/backup.tar - create internal storage backup\r\n"
    "\trestore /ext/path/to/backup.tar - restore internal storage backup\r\n";

TEST(UpdaterCli, HelpFailedInstallBackupAndRestore) {
    fw_test_run([] {
        Storage* storage = storage_test_open();
        CliRegistry* registry = cli_registry_alloc();
        zarn_record_create(RECORD_CLI, registry);
        updater_on_system_start();
        {
            ShellTerminal terminal(registry);
            for(const char* line : {"update", "update install", "update unknown /ext/x"}) {
                EXPECT_EQ(terminal.run(line), kHelp) << line;
            }
            ASSERT_TRUE(storage_simply_remove_recursive(storage, "/ext/cli_pkg"));
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/cli_pkg"));
            ASSERT_TRUE(storage_test_write_file(storage, "/ext/cli_pkg/update.kuf",
                "Filetype: Korvex firmware upgrade configuration\nVersion: 2\nInfo: x\nTarget: 18\n"
                "Loader: stage.bin\nLoader CRC: 00 00 00 00\nFirmware: f.dfu\n"));
            EXPECT_EQ(terminal.run("update install /ext/cli_pkg/update.kuf"),
                "Verifying update package at '/ext/cli_pkg/update.kuf'\r\n"
                "Error: Missing Stage2 loader. Stopping update.\r\n");
            EXPECT_EQ(zarn_hal_rtc_get_boot_mode(), ZarnHalRtcBootModeNormal);

            ASSERT_TRUE(storage_test_write_file(storage, "/int/cli_probe", "probe"));
            EXPECT_EQ(terminal.run("update backup /ext/cli_pkg/backup.tar"),
                "Backup /int to '/ext/cli_pkg/backup.tar'\r\nResult: OK\r\n");
            ASSERT_TRUE(storage_simply_remove(storage, "/int/cli_probe"));
            EXPECT_EQ(terminal.run("update restore /ext/cli_pkg/backup.tar"),
                "Restore /int from '/ext/cli_pkg/backup.tar'\r\nResult: OK\r\n");
            EXPECT_EQ(storage_test_read_file(storage, "/int/cli_probe"), "probe");
            EXPECT_EQ(terminal.run("update restore /ext/cli_pkg/none.tar"),
                "Restore /int from '/ext/cli_pkg/none.tar'\r\nResult: FAIL\r\n");
            EXPECT_TRUE(storage_simply_remove(storage, "/int/cli_probe"));
            EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/cli_pkg"));
        }
        storage_test_close();
    });
}

} // namespace
