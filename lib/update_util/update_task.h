// The update task: the worker that runs the PreUpdate half (backup) or the PostUpdate half
// (restore, resources, splash, disarm) of an install, with progress on one weighted scale.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "zarn/core/zarn_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UpdateTaskStageProgress = 0,
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageIntBackup = 2,
    UpdateTaskStageRadioImageValidate = 3,
    UpdateTaskStageRadioErase = 4,
    UpdateTaskStageRadioWrite = 5,
    UpdateTaskStageRadioInstall = 6,
    UpdateTaskStageRadioBusy = 7,
    UpdateTaskStageOBValidation = 8,
    UpdateTaskStageValidateDFUImage = 9,
    UpdateTaskStageFlashWrite = 10,
    UpdateTaskStageFlashValidate = 11,
    UpdateTaskStageIntRestore = 12,
    UpdateTaskStageResourcesFileCleanup = 13,
    UpdateTaskStageResourcesDirCleanup = 14,
    UpdateTaskStageResourcesFileUnpack = 15,
    UpdateTaskStageSplashscreenInstall = 16,
    UpdateTaskStageCompleted = 17,
    UpdateTaskStageError = 18,
    UpdateTaskStageOBError = 19,
    UpdateTaskStageMAX = 20,
} UpdateTaskStage;

typedef enum {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPreUpdate = 1 << 1,
    UpdateTaskStageGroupFirmware = 1 << 2,
    UpdateTaskStageGroupOptionBytes = 1 << 3,
    UpdateTaskStageGroupRadio = 1 << 4,
    UpdateTaskStageGroupPostUpdate = 1 << 5,
    UpdateTaskStageGroupResources = 1 << 6,
    UpdateTaskStageGroupSplashscreen = 1 << 7,
} UpdateTaskStageGroup;

typedef uint32_t UpdateTaskStageGroupMask;

typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;
    uint8_t stage_progress;
    ZarnString* status;
    UpdateTaskStageGroupMask groups;
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

typedef struct UpdateTask UpdateTask;

// Runs on the worker thread.
typedef void (*updateProgressCb)(const char* status, const uint8_t stage_pct, bool failed, void* context);

// Reads the boot mode, which decides what the worker does.
UpdateTask* update_task_alloc(void);
// Joins the worker.
void update_task_free(UpdateTask* update_task);
void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* cb_context);
// A worker that ends with 0 resets the device 10 ms later; a failed one leaves the error shown.
bool update_task_start(UpdateTask* update_task);
bool update_task_is_running(UpdateTask* update_task);
UpdateTaskState const* update_task_get_state(UpdateTask* update_task);

// Progress accounting and the manifest checks of the worker, for its callers and checks.
void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress);
bool update_task_parse_manifest(UpdateTask* update_task);
const char* update_task_stage_text(UpdateTaskStage stage);

#ifdef __cplusplus
}
#endif
