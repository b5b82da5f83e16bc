// Update task: stage table, progress accounting, manifest checks and the worker of both halves.
#include "update_task.h"

#include <string.h>

#include <string>

#include "lib/toolbox/path.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "resources/manifest.h"
#include "targets/zarn_hal/zarn_hal_power.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "targets/zarn_hal/zarn_hal_version.h"
#include "update_manifest.h"
#include "update_operation.h"
#include "zarn/core/check.h"
#include "zarn/core/kernel.h"
#include "zarn/core/log.h"
#include "zarn/core/record.h"
#include "zarn/core/thread.h"

#define TAG "UpdWorker"
#define TAG_BACKUP "UpdWorkerBackup"

namespace {

constexpr uint32_t kWorkerStack = 5120;
constexpr uint32_t kResetDelayMs = 10;
constexpr char kBackupName[] = "backup.tar";
constexpr char kResourcesManifest[] = EXT_PATH("Manifest");
constexpr char kSlideshowPath[] = INT_PATH(".slideshow");

struct StageInfo {
    const char* text;
    UpdateTaskStageGroup group;
    uint8_t weight;
};

constexpr StageInfo kStages[UpdateTaskStageMAX] = {
    {"...", UpdateTaskStageGroupMisc, 0},
    {"Loading update manifest", UpdateTaskStageGroupPreUpdate, 45},
    {"Backing up configuration", UpdateTaskStageGroupPreUpdate, 5},
    {"Checking radio FW", UpdateTaskStageGroupRadio, 15},
    {"Uninstalling radio FW", UpdateTaskStageGroupRadio, 25},
    {"Writing radio FW", UpdateTaskStageGroupRadio, 40},
    {"Installing radio FW", UpdateTaskStageGroupRadio, 30},
    {"Core 2 busy", UpdateTaskStageGroupRadio, 5},
    {"Validating opt. bytes", UpdateTaskStageGroupOptionBytes, 2},
    {"Checking DFU file", UpdateTaskStageGroupFirmware, 33},
    {"Writing flash", UpdateTaskStageGroupFirmware, 100},
    {"Validating flash", UpdateTaskStageGroupFirmware, 20},
    {"Restoring configuration", UpdateTaskStageGroupPostUpdate, 5},
    {"Cleaning up files", UpdateTaskStageGroupResources, 100},
    {"Cleaning up directories", UpdateTaskStageGroupResources, 50},
    {"Extracting resources", UpdateTaskStageGroupResources, 255},
    {"Installing splashscreen", UpdateTaskStageGroupSplashscreen, 5},
    {"Restarting...", UpdateTaskStageGroupMisc, 1},
    {"Error", UpdateTaskStageGroupMisc, 1},
    {"OB, report", UpdateTaskStageGroupMisc, 1},
};

// Detail of a failure, chosen by the stage and the progress it had reached.
const char* error_detail(UpdateTaskStage stage, uint8_t progress) {
    struct Detail {
        UpdateTaskStage stage;
        uint8_t min, max;
        const char* text;
    };
    static constexpr Detail kDetails[] = {
        {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
        {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
        {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
        {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
        {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
        {UpdateTaskStageIntBackup, 0, 100, "FS R/W error"},
        {UpdateTaskStageIntRestore, 0, 100, "SD card I/O error"},
        {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD card I/O error"},
        {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD card I/O error"},
        {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD card I/O error"},
    };
    for(const Detail& detail : kDetails) {
        if(detail.stage == stage && progress >= detail.min && progress <= detail.max) return detail.text;
    }
    return "Unknown error";
}

bool counts(UpdateTaskStageGroupMask groups, UpdateTaskStage stage) {
    return (kStages[stage].group & groups) != 0;
}

} // namespace

struct UpdateTask {
    UpdateTaskState state;
    ZarnString* update_path;
    UpdateManifest* manifest;
    ZarnThread* thread;
    Storage* storage;
    updateProgressCb status_change_cb;
    void* status_change_cb_context;
    ZarnHalRtcBootMode boot_mode;
};

namespace {

std::string in_package(UpdateTask* task, const ZarnString* name) {
    return std::string(zarn_string_get_cstr(task->update_path)) + "/" + zarn_string_get_cstr(name);
}

bool file_in_package_exists(UpdateTask* task, const ZarnString* name) {
    return update_manifest_is_safe_name(zarn_string_get_cstr(name)) &&
           storage_file_exists(task->storage, in_package(task, name).c_str());
}

int32_t fail(UpdateTask* task) {
    update_task_set_progress(task, UpdateTaskStageError, 0);
    return -1;
}

int32_t run_pre_update(UpdateTask* task) {
    if(!update_task_parse_manifest(task)) return fail(task);
    update_task_set_progress(task, UpdateTaskStageIntBackup, 0);
    // A backup cut short must not leave the device booting into the update stage.
    zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeNormal);
    const std::string backup = std::string(zarn_string_get_cstr(task->update_path)) + "/" + kBackupName;
    if(!int_backup_create(task->storage, backup.c_str())) return fail(task);
    zarn_hal_rtc_set_boot_mode(ZarnHalRtcBootModeUpdate);
    update_task_set_progress(task, UpdateTaskStageCompleted, 100);
    return 0;
}

// The cleanup removes only paths below "/ext" that the rules for package names allow.
void remove_listed(UpdateTask* task, const char* name, const char* what) {
    if(!update_manifest_is_safe_name(name)) {
        ZARN_LOG_W(TAG_BACKUP, "Skipping unsafe %s %s", what, name);
        return;
    }
    const std::string path = std::string(STORAGE_EXT_PATH_PREFIX) + "/" + name;
    const FS_Error error = storage_common_remove(task->storage, path.c_str());
    if(error != FSE_OK && error != FSE_NOT_EXIST) {
        ZARN_LOG_E(TAG_BACKUP, "%s remove failed, cause %s", path.c_str(), storage_error_get_desc(error));
    }
}

void clean_up_resources(UpdateTask* task) {
    ZARN_LOG_D(TAG_BACKUP, "Cleaning up old manifest");
    ResourceManifestReader* reader = resource_manifest_reader_alloc(task->storage);
    if(!resource_manifest_reader_open(reader, kResourcesManifest)) {
        ZARN_LOG_W(TAG_BACKUP, "No existing manifest");
        resource_manifest_reader_free(reader);
        return;
    }
    uint32_t files = 0;
    uint32_t dirs = 0;
    while(ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
        if(entry->type == ResourceManifestEntryTypeFile) files++;
        if(entry->type == ResourceManifestEntryTypeDirectory) dirs++;
    }
    update_task_set_progress(task, UpdateTaskStageResourcesFileCleanup, 0);
    uint32_t done = 0;
    if(resource_manifest_rewind(reader)) {
        while(ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
            if(entry->type != ResourceManifestEntryTypeFile) continue;
            ZARN_LOG_I(TAG_BACKUP, "Removing %s", zarn_string_get_cstr(entry->name));
            remove_listed(task, zarn_string_get_cstr(entry->name), "file");
            update_task_set_progress(task, UpdateTaskStageProgress, uint8_t(++done * 100 / (files + 1)));
        }
    }
    update_task_set_progress(task, UpdateTaskStageResourcesDirCleanup, 0);
    // From the end backwards: the deepest folders go first.
    done = 0;
    while(resource_manifest_reader_next(reader)) {
    }
    while(ResourceManifestEntry* entry = resource_manifest_reader_previous(reader)) {
        if(entry->type != ResourceManifestEntryTypeDirectory) continue;
        ZARN_LOG_I(TAG_BACKUP, "Removing folder %s", zarn_string_get_cstr(entry->name));
        remove_listed(task, zarn_string_get_cstr(entry->name), "folder");
        update_task_set_progress(task, UpdateTaskStageProgress, uint8_t(++done * 100 / (dirs + 1)));
    }
    resource_manifest_reader_free(reader);
}

struct UnpackProgress {
    UpdateTask* task;
    TarArchive* archive;
};

bool on_unpacked_entry(const char*, bool, void* context) {
    auto* progress = static_cast<UnpackProgress*>(context);
    int32_t processed = 0;
    int32_t total = 0;
    if(tar_archive_get_read_progress(progress->archive, &processed, &total)) {
        update_task_set_progress(progress->task, UpdateTaskStageProgress,
            uint8_t(uint64_t(processed) * 100 / (uint64_t(total) + 1)));
    }
    return true;
}

bool install_resources(UpdateTask* task) {
    if(!update_manifest_is_safe_name(zarn_string_get_cstr(task->manifest->resource_bundle))) return false;
    TarArchive* archive = tar_archive_alloc(task->storage);
    const std::string bundle = in_package(task, task->manifest->resource_bundle);
    bool ok = tar_archive_open(archive, bundle.c_str(), TarOpenModeReadHeatshrink);
    if(ok) {
        clean_up_resources(task);
        update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 0);
        UnpackProgress progress = {task, archive};
        tar_archive_set_file_callback(archive, on_unpacked_entry, &progress);
        ok = tar_archive_unpack_to(archive, STORAGE_EXT_PATH_PREFIX, nullptr);
    }
    tar_archive_free(archive);
    return ok;
}

void install_splash(UpdateTask* task) {
    update_task_set_progress(task, UpdateTaskStageSplashscreenInstall, 0);
    if(update_manifest_is_safe_name(zarn_string_get_cstr(task->manifest->splash_file))) {
        // The restored backup may hold an older animation: the copy never replaces a file.
        (void)storage_simply_remove(task->storage, kSlideshowPath);
        const std::string splash = in_package(task, task->manifest->splash_file);
        const FS_Error error = storage_common_copy(task->storage, splash.c_str(), kSlideshowPath);
        if(error != FSE_OK) ZARN_LOG_W(TAG, "Splash screen not installed: %s", storage_error_get_desc(error));
    }
    update_task_set_progress(task, UpdateTaskStageProgress, 100);
}

int32_t run_post_update(UpdateTask* task) {
    if(!update_task_parse_manifest(task)) return fail(task);
    update_task_set_progress(task, UpdateTaskStageIntRestore, 0);
    const std::string backup = std::string(zarn_string_get_cstr(task->update_path)) + "/" + kBackupName;
    if(!int_backup_unpack(task->storage, backup.c_str())) return fail(task);
    if((task->state.groups & UpdateTaskStageGroupResources) && !install_resources(task)) return fail(task);
    if(task->state.groups & UpdateTaskStageGroupSplashscreen) install_splash(task);
    update_operation_disarm();
    update_task_set_progress(task, UpdateTaskStageCompleted, 100);
    return 0;
}

int32_t worker(void* context) {
    auto* task = static_cast<UpdateTask*>(context);
    switch(task->boot_mode) {
    case ZarnHalRtcBootModePreUpdate: return run_pre_update(task);
    case ZarnHalRtcBootModePostUpdate: return run_post_update(task);
    default: return 0;
    }
}

void on_worker_state(ZarnThread* thread, ZarnThreadState state, void* context) {
    if(state == ZarnThreadStateStopped && zarn_thread_get_return_code(thread) == 0) {
        zarn_delay_ms(kResetDelayMs);
        zarn_hal_power_reset();
    }
}

} // namespace

const char* update_task_stage_text(UpdateTaskStage stage) {
    return stage < UpdateTaskStageMAX ? kStages[stage].text : "...";
}

UpdateTask* update_task_alloc(void) {
    auto* task = new UpdateTask{};
    task->state.status = zarn_string_alloc();
    task->update_path = zarn_string_alloc();
    task->manifest = update_manifest_alloc();
    task->storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    task->boot_mode = zarn_hal_rtc_get_boot_mode();
    task->thread = zarn_thread_alloc_ex("UpdateWorker", kWorkerStack, worker, task);
    zarn_thread_set_state_callback(task->thread, on_worker_state);
    zarn_thread_set_state_context(task->thread, task);
    return task;
}

void update_task_free(UpdateTask* task) {
    zarn_check(task);
    zarn_thread_join(task->thread);
    zarn_thread_free(task->thread);
    update_manifest_free(task->manifest);
    zarn_string_free(task->update_path);
    zarn_string_free(task->state.status);
    zarn_record_close(RECORD_STORAGE);
    delete task;
}

void update_task_set_progress_cb(UpdateTask* task, updateProgressCb cb, void* cb_context) {
    zarn_check(task);
    task->status_change_cb = cb;
    task->status_change_cb_context = cb_context;
}

bool update_task_start(UpdateTask* task) {
    zarn_check(task);
    if(zarn_thread_get_state(task->thread) != ZarnThreadStateStopped) return false;
    zarn_thread_start(task->thread);
    return true;
}

bool update_task_is_running(UpdateTask* task) {
    zarn_check(task);
    return zarn_thread_get_state(task->thread) == ZarnThreadStateRunning;
}

UpdateTaskState const* update_task_get_state(UpdateTask* task) {
    zarn_check(task);
    return &task->state;
}

void update_task_set_progress(UpdateTask* task, UpdateTaskStage stage, uint8_t progress) {
    zarn_check(task);
    zarn_check(stage < UpdateTaskStageMAX);
    UpdateTaskState& state = task->state;
    if(state.stage >= UpdateTaskStageError) return;
    if(stage >= UpdateTaskStageError) {
        ZARN_LOG_I(TAG, "Stage %d, progress %d", int(stage), int(progress));
        zarn_string_printf(state.status, "%s\n#[%d-%d]", error_detail(state.stage, state.stage_progress),
            int(state.stage), int(state.stage_progress));
        state.stage = UpdateTaskStageError;
    } else {
        if(stage != UpdateTaskStageProgress) {
            ZARN_LOG_I(TAG, "Stage %d, progress %d", int(stage), int(progress));
            zarn_string_set_str(state.status, kStages[stage].text);
            state.stage = stage;
            if(stage != UpdateTaskStageCompleted) {
                uint32_t points = 0;
                for(int earlier = 0; earlier < int(stage); earlier++) {
                    if(counts(state.groups, UpdateTaskStage(earlier))) points += kStages[earlier].weight;
                }
                state.completed_stages_points = points;
            }
        }
        state.stage_progress = progress;
        if(state.stage != UpdateTaskStageCompleted) {
            if(state.total_progress_points == 0) {
                state.overall_progress = 1;
            } else {
                const uint32_t points =
                    state.completed_stages_points + uint32_t(kStages[state.stage].weight) * progress / 100;
                const uint32_t overall = points * 100 / state.total_progress_points;
                state.overall_progress = uint8_t(overall > 100 ? 100 : overall);
            }
        }
    }
    if(task->status_change_cb) {
        task->status_change_cb(zarn_string_get_cstr(state.status), state.overall_progress,
            state.stage > UpdateTaskStageCompleted, task->status_change_cb_context);
    }
}

bool update_task_parse_manifest(UpdateTask* task) {
    zarn_check(task);
    UpdateTaskState& state = task->state;
    // A retry starts over, also after an error.
    state.stage = UpdateTaskStageProgress;
    state.completed_stages_points = 0;
    state.total_progress_points = 0;
    state.stage_progress = 0;
    state.overall_progress = 0;
    state.groups = 0;
    update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
    update_task_set_progress(task, UpdateTaskStageProgress, 13);
    if(!zarn_hal_version_do_i_belong_here()) return false;
    update_task_set_progress(task, UpdateTaskStageProgress, 20);
    ZarnString* manifest_path = zarn_string_alloc();
    const bool found = update_operation_get_current_package_manifest_path(task->storage, manifest_path);
    if(found) path_extract_dirname(zarn_string_get_cstr(manifest_path), task->update_path);
    bool ok = found;
    if(ok) {
        update_task_set_progress(task, UpdateTaskStageProgress, 30);
        ok = update_manifest_init(task->manifest, zarn_string_get_cstr(manifest_path));
    }
    zarn_string_free(manifest_path);
    if(!ok) return false;
    update_task_set_progress(task, UpdateTaskStageProgress, 40);
    UpdateManifest* manifest = task->manifest;
    if(manifest->manifest_version < UPDATE_MANIFEST_MIN_VERSION) return false;
    update_task_set_progress(task, UpdateTaskStageProgress, 50);
    const uint8_t hw_target = zarn_hal_version_get_hw_target();
    if(hw_target != 0 && manifest->target != hw_target) return false;

    UpdateTaskStageGroupMask groups = UpdateTaskStageGroupPreUpdate | UpdateTaskStageGroupPostUpdate;
    if(update_manifest_has_obdata(manifest)) groups |= UpdateTaskStageGroupOptionBytes;
    if(!zarn_string_empty(manifest->radio_image)) groups |= UpdateTaskStageGroupRadio;
    if(!zarn_string_empty(manifest->firmware_dfu_image)) groups |= UpdateTaskStageGroupFirmware;
    if(!zarn_string_empty(manifest->resource_bundle)) groups |= UpdateTaskStageGroupResources;
    if(!zarn_string_empty(manifest->splash_file)) groups |= UpdateTaskStageGroupSplashscreen;
    state.groups = groups;
    uint32_t total = 0;
    for(int stage = 0; stage < UpdateTaskStageMAX; stage++) {
        if(counts(groups, UpdateTaskStage(stage))) total += kStages[stage].weight;
    }
    state.total_progress_points = total;
    update_task_set_progress(task, UpdateTaskStageProgress, 60);
    if((groups & UpdateTaskStageGroupFirmware) && !file_in_package_exists(task, manifest->firmware_dfu_image)) {
        return false;
    }
    update_task_set_progress(task, UpdateTaskStageProgress, 80);
    if((groups & UpdateTaskStageGroupRadio) &&
        (!file_in_package_exists(task, manifest->radio_image) || manifest->radio_version.type == 0)) {
        return false;
    }
    update_task_set_progress(task, UpdateTaskStageProgress, 100);
    return true;
}
