// Update task: the weighted progress scale, the manifest checks and their error details, and the
// worker's failing runs (a successful one resets the device and is run end to end instead).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "lib/update_util/update_operation.h"
#include "lib/update_util/update_task.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "tests/applications/services/storage/storage_test_env.h"
#include "tests/support/fw_test.h"

namespace {

constexpr char kPackage[] = "/ext/update/task";

struct Report {
    std::string status;
    uint8_t progress;
    bool failed;
};

struct Reports {
    std::mutex mutex;
    std::vector<Report> list;
    static void on_report(const char* status, const uint8_t progress, bool failed, void* context) {
        auto* self = static_cast<Reports*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->list.push_back({status, progress, failed});
    }
};

std::string manifest_with(const std::string& keys) {
    return "Filetype: Korvex firmware upgrade configuration\nVersion: 2\nInfo: 9.9.9\nTarget: 18\n"
           "Loader: stage.bin\nLoader CRC: 00 00 00 00\n" + keys;
}

template <typename Body>
void with_package(const std::string& manifest, Body body) {
    fw_test_run([&] {
        Storage* storage = storage_test_open();
        ASSERT_TRUE(storage_simply_remove_recursive(storage, "/ext/update"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/update"));
        ASSERT_TRUE(storage_simply_mkdir(storage, kPackage));
        ASSERT_TRUE(storage_test_write_file(storage, (std::string(kPackage) + "/update.kuf").c_str(), manifest));
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/.kupdate", std::string(kPackage) + "/update.kuf"));
        body(storage);
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/update"));
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/.kupdate"));
        zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeNormal);
        storage_test_close();
    });
}

TEST(UpdateTask, ProgressPointsFollowTheGroupsOfThePackage) {
    struct Case {
        const char* what;
        std::string keys;
        uint32_t total;
    };
    const Case cases[] = {
        {"firmware and resources", "Firmware: fw.dfu\nResources: res.ths\n", 613},
        {"firmware only", "Firmware: fw.dfu\n", 45 + 5 + 33 + 100 + 20 + 5},
        {"resources and splash", "Resources: res.ths\nSplashscreen: s.bin\n", 45 + 5 + 5 + 100 + 50 + 255 + 5},
    };
    for(const Case& c : cases) {
        with_package(manifest_with(c.keys), [&](Storage* storage) {
            ASSERT_TRUE(storage_test_write_file(storage, (std::string(kPackage) + "/fw.dfu").c_str(), "dfu"));
            UpdateTask* task = update_task_alloc();
            Reports reports;
            update_task_set_progress_cb(task, Reports::on_report, &reports);
            ASSERT_TRUE(update_task_parse_manifest(task)) << c.what;
            const UpdateTaskState* state = update_task_get_state(task);
            EXPECT_EQ(state->total_progress_points, c.total) << c.what;
            // Overall progress never goes back while stages advance.
            const UpdateTaskStage stages[] = {UpdateTaskStageIntBackup, UpdateTaskStageIntRestore,
                UpdateTaskStageResourcesFileCleanup, UpdateTaskStageResourcesFileUnpack,
                UpdateTaskStageSplashscreenInstall};
            for(const UpdateTaskStage stage : stages) {
                update_task_set_progress(task, stage, 0);
                update_task_set_progress(task, UpdateTaskStageProgress, 50);
                update_task_set_progress(task, UpdateTaskStageProgress, 100);
            }
            update_task_set_progress(task, UpdateTaskStageCompleted, 100);
            for(size_t i = 1; i < reports.list.size(); i++) {
                EXPECT_GE(reports.list[i].progress, reports.list[i - 1].progress) << c.what << " report " << i;
            }
            EXPECT_EQ(reports.list.back().status, "Restarting...");
            EXPECT_FALSE(reports.list.back().failed);
            update_task_free(task);
        });
    }
}

TEST(UpdateTask, OverallProgressIsExactOnThe613PointScale) {
    with_package(manifest_with("Firmware: fw.dfu\nResources: res.ths\n"), [](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, (std::string(kPackage) + "/fw.dfu").c_str(), "dfu"));
        UpdateTask* task = update_task_alloc();
        ASSERT_TRUE(update_task_parse_manifest(task));
        const UpdateTaskState* state = update_task_get_state(task);
        // Manifest read (45 points) done: 45 * 100 / 613 = 7.
        update_task_set_progress(task, UpdateTaskStageIntBackup, 0);
        EXPECT_EQ(state->completed_stages_points, 45u);
        EXPECT_EQ(state->overall_progress, 7);
        // Restore at half: 45 + 5 + 33 + 100 + 20 + 5 / 2 = 205 points -> 33 %.
        update_task_set_progress(task, UpdateTaskStageIntRestore, 50);
        EXPECT_EQ(state->completed_stages_points, 203u);
        EXPECT_EQ(state->overall_progress, 33);
        update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 100);
        EXPECT_EQ(state->overall_progress, 100);
        update_task_set_progress(task, UpdateTaskStageCompleted, 100);
        EXPECT_EQ(state->overall_progress, 100);
        update_task_free(task);
    });
}

TEST(UpdateTask, FailedChecksStopAtTheirProgressAndNameTheDetail) {
    struct Case {
        const char* what;
        std::string keys;
        bool pointer;
        const char* status;
    };
    const Case cases[] = {
        {"missing radio file", "Radio: radio.bin\nRadio version: 01 00 00 00 00 01\n", true, "No Radio file\n#[1-80]"},
        {"missing firmware file", "Firmware: missing.dfu\n", true, "No DFU file\n#[1-60]"},
        {"no pointer", "Firmware: missing.dfu\n", false, "Manifest pointer error\n#[1-20]"},
        {"invalid manifest", "", true, "Manifest load error\n#[1-30]"},
    };
    for(const Case& c : cases) {
        with_package(manifest_with(c.keys), [&](Storage* storage) {
            if(!c.pointer) {
                ASSERT_TRUE(storage_simply_remove(storage, "/ext/.kupdate"));
                zarn_hal_rtc_set_register(ZarnHalRtcRegisterUpdateFolderFSIndex, UPDATE_OPERATION_NO_FOLDER_INDEX);
            }
            UpdateTask* task = update_task_alloc();
            Reports reports;
            update_task_set_progress_cb(task, Reports::on_report, &reports);
            EXPECT_FALSE(update_task_parse_manifest(task)) << c.what;
            update_task_set_progress(task, UpdateTaskStageError, 0);
            EXPECT_EQ(reports.list.back().status, c.status) << c.what;
            EXPECT_TRUE(reports.list.back().failed) << c.what;
            // Later reports are ignored until the manifest is read again.
            update_task_set_progress(task, UpdateTaskStageIntBackup, 0);
            EXPECT_EQ(update_task_get_state(task)->stage, UpdateTaskStageError);
            update_task_parse_manifest(task);
            EXPECT_EQ(reports.list.back().failed, false) << c.what;
            update_task_free(task);
        });
    }
}

// A PostUpdate run whose bundle is cut short: the old resources are cleaned up (files first, then
// folders deepest first), the unpack fails, the device is not reset and stays armed.
TEST(UpdateTask, PostUpdateCleansUpInReverseAndReportsABrokenBundle) {
    const std::string hash(32, '0');
    with_package(manifest_with("Resources: res.ths\n"), [&](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/upd_a"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/upd_a/b"));
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/upd_a/b/c", "old"));
        ASSERT_TRUE(storage_test_write_file(storage, "/ext/Manifest",
            "V:0\nD:upd_a\nD:upd_a/b\nF:" + hash + ":3:upd_a/b/c\nD:../outside\n"));
        ASSERT_EQ(storage_int_backup(storage, (std::string(kPackage) + "/backup.tar").c_str()), FSE_OK);
        ASSERT_TRUE(storage_test_write_file(storage, (std::string(kPackage) + "/res.ths").c_str(),
            std::string("HSDS\x01\x0d\x06", 7) + "garbage that decodes to no tar"));
        zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModePostUpdate);
        UpdateTask* task = update_task_alloc();
        Reports reports;
        update_task_set_progress_cb(task, Reports::on_report, &reports);
        LogCapture log;
        ASSERT_TRUE(update_task_start(task));
        update_task_free(task);
        ASSERT_FALSE(reports.list.empty());
        EXPECT_TRUE(reports.list.back().failed);
        EXPECT_EQ(reports.list.back().status.substr(0, 22), "SD card I/O error\n#[15");
        const std::string text = log.text();
        const size_t file = text.find("Removing upd_a/b/c");
        const size_t inner = text.find("Removing folder upd_a/b");
        const size_t outer = text.rfind("Removing folder upd_a");
        EXPECT_NE(file, std::string::npos);
        EXPECT_NE(outer, std::string::npos) << text;
        EXPECT_LT(file, inner);
        EXPECT_LT(inner, outer);
        EXPECT_NE(text.compare(outer, 23, "Removing folder upd_a/b"), 0);
        EXPECT_NE(text.find("Skipping unsafe folder ../outside"), std::string::npos);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/upd_a"));
        EXPECT_EQ(zarn_hal_rtc_get_boot_mode(), ZarnHalRtcBootModePostUpdate);
        EXPECT_TRUE(storage_file_exists(storage, "/ext/.kupdate"));
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/Manifest"));
    });
}

TEST(UpdateTask, PostUpdateWithoutItsBackupFailsWithTheCardError) {
    with_package(manifest_with("Firmware: fw.dfu\n"), [](Storage* storage) {
        ASSERT_TRUE(storage_test_write_file(storage, (std::string(kPackage) + "/fw.dfu").c_str(), "dfu"));
        zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModePostUpdate);
        UpdateTask* task = update_task_alloc();
        Reports reports;
        update_task_set_progress_cb(task, Reports::on_report, &reports);
        ASSERT_TRUE(update_task_start(task));
        update_task_free(task);
        ASSERT_FALSE(reports.list.empty());
        EXPECT_EQ(reports.list.back().status, "SD card I/O error\n#[12-0]");
        EXPECT_TRUE(reports.list.back().failed);
    });
}

} // namespace
