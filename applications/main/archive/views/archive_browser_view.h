// Archive list view: the tab bar, four rows of the loaded window, the file menu and move mode; keys
// become ArchiveBrowserEvents for the browser scene.
#pragma once

#include <cstdint>
#include <vector>

#include "applications/main/archive/helpers/archive_files.h"
#include "applications/services/gui/icon_animation.h"
#include "applications/services/gui/modules/file_browser_worker.h"
#include "applications/services/gui/view.h"
#include "zarn/core/timer.h"
#include "zarn/core/zarn_string.h"

typedef enum {
    ArchiveTabFavorites = 0,
    ArchiveTabSubGhz = 1,
    ArchiveTabLFRFID = 2,
    ArchiveTabNFC = 3,
    ArchiveTabInfrared = 4,
    ArchiveTabIButton = 5,
    ArchiveTabBadUsb = 6,
    ArchiveTabU2f = 7,
    ArchiveTabApplications = 8,
    ArchiveTabBrowser = 9,
    ArchiveTabTotal = 10,
} ArchiveTabEnum;

typedef enum {
    ArchiveBrowserEventFileMenuOpen = 0,
    ArchiveBrowserEventFileMenuClose = 1,
    ArchiveBrowserEventFileMenuRun = 2,
    ArchiveBrowserEventFileMenuPin = 3,
    ArchiveBrowserEventFileMenuRename = 4,
    ArchiveBrowserEventFileMenuDelete = 5,
    ArchiveBrowserEventEnterDir = 6,
    ArchiveBrowserEventFavMoveUp = 7,
    ArchiveBrowserEventFavMoveDown = 8,
    ArchiveBrowserEventEnterFavMove = 9,
    ArchiveBrowserEventExitFavMove = 10,
    ArchiveBrowserEventSaveFavMove = 11,
    ArchiveBrowserEventLoadPrevItems = 12,
    ArchiveBrowserEventLoadNextItems = 13,
    ArchiveBrowserEventListRefresh = 14,
    ArchiveBrowserEventExit = 15,
    // A tab's home folder turned out empty (reported from the worker's thread): switch on in the
    // last direction.
    ArchiveBrowserEventSwitchTab = 16,
} ArchiveBrowserEvent;

typedef void (*ArchiveBrowserViewCallback)(ArchiveBrowserEvent event, void* context);

struct ArchiveBrowserView {
    View* view;
    BrowserWorker* worker;
    bool worker_running;
    ArchiveBrowserViewCallback callback;
    void* context;
    ZarnString* path;
    InputKey last_tab_switch_dir;
    bool is_root;
    ZarnTimer* scroll_timer;
};

struct ArchiveBrowserViewModel {
    ArchiveTabEnum tab_idx = ArchiveTabFavorites;
    std::vector<ArchiveFile_t> files;
    uint8_t menu_idx = 0;
    bool menu = false;
    bool move_fav = false;
    bool list_loading = false;
    bool folder_loading = false;
    uint32_t item_cnt = 0;
    int32_t item_idx = 0;
    int32_t array_offset = 0;
    int32_t list_offset = 0;
    size_t scroll_counter = 0;
    uint32_t button_held_for_ticks = 0;
    IconAnimation* loading = nullptr;
};

// The view's model, locked for the life of the scope and committed at its end (with a redraw when
// `update` is set).
class ArchiveBrowserModel {
public:
    ArchiveBrowserModel(View* view, bool update)
        : view_(view)
        , model_(static_cast<ArchiveBrowserViewModel*>(view_get_model(view)))
        , update_(update) {
    }
    ~ArchiveBrowserModel() {
        view_commit_model(view_, update_);
    }
    ArchiveBrowserModel(const ArchiveBrowserModel&) = delete;
    ArchiveBrowserModel& operator=(const ArchiveBrowserModel&) = delete;
    ArchiveBrowserViewModel* operator->() const {
        return model_;
    }
    ArchiveBrowserViewModel& operator*() const {
        return *model_;
    }

private:
    View* view_;
    ArchiveBrowserViewModel* model_;
    bool update_;
};

#define ARCHIVE_WINDOW_SIZE (50)
#define ARCHIVE_ROWS (4)

ArchiveBrowserView* browser_alloc(void);
void browser_free(ArchiveBrowserView* browser);
View* archive_browser_get_view(ArchiveBrowserView* browser);
void archive_browser_set_callback(ArchiveBrowserView* browser, ArchiveBrowserViewCallback callback, void* context);

// The screen for a model, as the view draws it.
void archive_browser_draw(Canvas* canvas, ArchiveBrowserViewModel* model);

// Keeps the selection within the four rows shown.
void archive_browser_update_offset(ArchiveBrowserViewModel& model);
// The selection lies near an edge of the loaded window, beyond which entries remain to be loaded.
bool archive_window_needed(const ArchiveBrowserViewModel& model);

// The loaded entry at `index` of the whole list; NULL outside the window.
const ArchiveFile_t* archive_get_file_at(const ArchiveBrowserViewModel& model, int32_t index);
