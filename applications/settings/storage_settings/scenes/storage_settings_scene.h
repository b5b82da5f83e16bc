// Storage settings scenes: ids and the handler table.
#pragma once

#include "applications/services/gui/scene_manager.h"

typedef enum {
    StorageSettingsStart = 0,
    StorageSettingsUnmountConfirm = 1,
    StorageSettingsUnmounted = 2,
    StorageSettingsFormatConfirm = 3,
    StorageSettingsFormatting = 4,
    StorageSettingsSDInfo = 5,
    StorageSettingsInternalInfo = 6,
    StorageSettingsBenchmarkConfirm = 7,
    StorageSettingsBenchmark = 8,
    StorageSettingsFactoryReset = 9,
    StorageSettingsSceneNum,
} StorageSettingsScene;

extern const SceneManagerHandlers storage_settings_scene_handlers;

#define STORAGE_SETTINGS_SCENE(name)                                                        \
    void storage_settings_scene_##name##_on_enter(void* context);                           \
    bool storage_settings_scene_##name##_on_event(void* context, SceneManagerEvent event);  \
    void storage_settings_scene_##name##_on_exit(void* context);

STORAGE_SETTINGS_SCENE(start)
STORAGE_SETTINGS_SCENE(unmount_confirm)
STORAGE_SETTINGS_SCENE(unmounted)
STORAGE_SETTINGS_SCENE(format_confirm)
STORAGE_SETTINGS_SCENE(formatting)
STORAGE_SETTINGS_SCENE(sd_info)
STORAGE_SETTINGS_SCENE(internal_info)
STORAGE_SETTINGS_SCENE(benchmark_confirm)
STORAGE_SETTINGS_SCENE(benchmark)
STORAGE_SETTINGS_SCENE(factory_reset)

#undef STORAGE_SETTINGS_SCENE
