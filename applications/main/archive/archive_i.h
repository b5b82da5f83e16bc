// Archive internals: the application object, its views and scenes.
#pragma once

#include <string>

#include "applications/main/archive/archive.h"
#include "applications/main/archive/scenes/archive_scene.h"
#include "applications/main/archive/views/archive_browser_view.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/text_input.h"
#include "applications/services/gui/modules/widget.h"
#include "applications/services/gui/scene_manager.h"
#include "applications/services/gui/view_dispatcher.h"
#include "applications/services/loader/loader.h"
#include "zarn/core/pubsub.h"

// The rename buffer: names of up to 21 characters.
#define ARCHIVE_RENAME_LENGTH (22)
#define ARCHIVE_TEXT_STORE_SIZE (256)

typedef enum {
    ArchiveViewBrowser = 0,
    ArchiveViewTextInput = 1,
    ArchiveViewWidget = 2,
} ArchiveView;

struct ArchiveApp {
    Gui* gui;
    Loader* loader;
    ViewDispatcher* view_dispatcher;
    SceneManager* scene_manager;
    ArchiveBrowserView* browser;
    TextInput* text_input;
    Widget* widget;
    ZarnPubSubSubscription* loader_stop_subscription;
    ZarnString* fav_move_str;
    // The path being renamed or deleted; while renaming, the name being edited.
    char text_store[ARCHIVE_TEXT_STORE_SIZE];
    // The extension kept apart while renaming a file, whole whatever its length.
    std::string file_extension;
    // The entry the rename or delete scene works on.
    ArchiveFile_t target;
};
