// Archive scenes: ids and the handler table.
#pragma once

#include "applications/services/gui/scene_manager.h"

typedef enum {
    ArchiveAppSceneBrowser = 0,
    ArchiveAppSceneRename = 1,
    ArchiveAppSceneDelete = 2,
    ArchiveAppSceneNum,
} ArchiveAppScene;

// The browser scene's state on the way back from renaming or deleting: the list is read again.
#define ARCHIVE_SCENE_STATE_RETURNED (1)

extern const SceneManagerHandlers archive_scene_handlers;

#define ARCHIVE_SCENE(name)                                                        \
    void archive_scene_##name##_on_enter(void* context);                           \
    bool archive_scene_##name##_on_event(void* context, SceneManagerEvent event);  \
    void archive_scene_##name##_on_exit(void* context);

ARCHIVE_SCENE(browser)
ARCHIVE_SCENE(rename)
ARCHIVE_SCENE(delete)

#undef ARCHIVE_SCENE
