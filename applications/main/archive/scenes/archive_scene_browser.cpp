// Browser scene: the list's events: the file menu and its actions, folders, favourites moves,
// window loads, refreshes and leaving.
#include <cstdio>
#include <cstring>

#include "applications/main/archive/archive_i.h"
#include "applications/main/archive/favorites/archive_favorites.h"
#include "applications/main/archive/helpers/archive_browser.h"
#include "zarn/core/record.h"

namespace {

struct StorageRecord {
    Storage* storage = static_cast<Storage*>(zarn_record_open(RECORD_STORAGE));
    ~StorageRecord() {
        zarn_record_close(RECORD_STORAGE);
    }
};

void browser_callback(ArchiveBrowserEvent event, void* context) {
    view_dispatcher_send_custom_event(static_cast<ArchiveApp*>(context)->view_dispatcher, event);
}

bool plain(const ArchiveFile_t& file) {
    return file.type == ArchiveFileTypeFolder || file.type == ArchiveFileTypeUnknown;
}

// Starts what handles the entry through the loader, which shows any error.
void run(ArchiveApp* app, const ArchiveFile_t& file) {
    if(plain(file)) return;
    if(file.type == ArchiveFileTypeSetting) {
        // "/app:setting/<application>[/<setting>]"
        const std::string rest = file.path.substr(strlen(ARCHIVE_SETTING_PREFIX));
        const size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        const std::string setting = slash == std::string::npos ? "" : rest.substr(slash + 1);
        (void)loader_start_with_gui_error(app->loader, name.c_str(), setting.empty() ? nullptr : setting.c_str());
    } else if(file.type == ArchiveFileTypeApplication) {
        (void)loader_start_with_gui_error(app->loader, file.path.c_str(), nullptr);
    } else {
        const char* handler = archive_get_app_name(file.type);
        if(!handler) return;
        const std::string argument = file.is_app ? archive_file_name(file.path) : file.path;
        (void)loader_start_with_gui_error(app->loader, handler, argument.c_str());
    }
}

void pin(ArchiveApp* app, const ArchiveFile_t& file, bool favorites) {
    StorageRecord record;
    if(favorites) {
        (void)archive_favorites_delete(record.storage, file.path.c_str());
        archive_remove_selected(app->browser);
        return;
    }
    if(plain(file)) return;
    if(file.fav) {
        if(archive_favorites_delete(record.storage, file.path.c_str())) archive_set_selected_fav(app->browser, false);
    } else if(archive_favorites_add(record.storage, file.path.c_str())) {
        archive_set_selected_fav(app->browser, true);
    }
}

void remember_target(ArchiveApp* app, const ArchiveFile_t& file) {
    app->target = file;
    snprintf(app->text_store, sizeof(app->text_store), "%s", file.path.c_str());
}

void leave(ArchiveApp* app) {
    if(app->loader_stop_subscription) {
        zarn_pubsub_unsubscribe(loader_get_pubsub(app->loader), app->loader_stop_subscription);
        app->loader_stop_subscription = nullptr;
    }
    view_dispatcher_stop(app->view_dispatcher);
}

bool on_file_event(ArchiveApp* app, uint32_t event, const ArchiveFile_t& file, bool favorites) {
    switch(event) {
    case ArchiveBrowserEventFileMenuOpen: {
        StorageRecord record;
        archive_set_selected_fav(app->browser, favorites || archive_is_favorite(record.storage, file.path.c_str()));
        archive_set_menu(app->browser, true);
        return true;
    }
    case ArchiveBrowserEventFileMenuRun:
        archive_set_menu(app->browser, false);
        run(app, file);
        return true;
    case ArchiveBrowserEventFileMenuPin:
        pin(app, file, favorites);
        archive_set_menu(app->browser, false);
        return true;
    case ArchiveBrowserEventFileMenuRename:
        if(favorites) {
            zarn_string_set_str(app->fav_move_str, file.path.c_str());
            archive_set_menu(app->browser, false);
            archive_set_move_mode(app->browser, true);
        } else if(!file.is_app) {
            archive_set_menu(app->browser, false);
            remember_target(app, file);
            scene_manager_next_scene(app->scene_manager, ArchiveAppSceneRename);
        }
        return true;
    case ArchiveBrowserEventFileMenuDelete:
        if(!favorites) {
            archive_set_menu(app->browser, false);
            remember_target(app, file);
            scene_manager_next_scene(app->scene_manager, ArchiveAppSceneDelete);
        }
        return true;
    case ArchiveBrowserEventEnterDir:
        archive_enter_dir(app->browser, file.path);
        return true;
    default:
        return false;
    }
}

} // namespace

void archive_scene_browser_on_enter(void* context) {
    auto* app = static_cast<ArchiveApp*>(context);
    archive_browser_set_callback(app->browser, browser_callback, app);
    archive_select_by_prefix(app->browser, app->text_store);
    view_dispatcher_switch_to_view(app->view_dispatcher, ArchiveViewBrowser);
    if(scene_manager_get_scene_state(app->scene_manager, ArchiveAppSceneBrowser) == ARCHIVE_SCENE_STATE_RETURNED) {
        view_dispatcher_send_custom_event(app->view_dispatcher, ArchiveBrowserEventListRefresh);
    }
    scene_manager_set_scene_state(app->scene_manager, ArchiveAppSceneBrowser, 0);
}

bool archive_scene_browser_on_event(void* context, SceneManagerEvent event) {
    auto* app = static_cast<ArchiveApp*>(context);
    if(event.type == SceneManagerEventTypeBack) {
        leave(app);
        return true;
    }
    if(event.type != SceneManagerEventTypeCustom) return false;
    const bool favorites = archive_get_tab(app->browser) == ArchiveTabFavorites;
    ArchiveFile_t file;
    const bool selected = archive_get_selected(app->browser, &file);
    if(selected && on_file_event(app, event.event, file, favorites)) return true;
    switch(event.event) {
    case ArchiveBrowserEventFileMenuClose:
        archive_set_menu(app->browser, false);
        return true;
    case ArchiveBrowserEventFavMoveUp:
    case ArchiveBrowserEventFavMoveDown:
        archive_favorites_move(app->browser, event.event == ArchiveBrowserEventFavMoveUp);
        return true;
    case ArchiveBrowserEventExitFavMove:
        archive_refresh_dir(app->browser);
        archive_select_by_prefix(app->browser, zarn_string_get_cstr(app->fav_move_str));
        archive_set_move_mode(app->browser, false);
        return true;
    case ArchiveBrowserEventSaveFavMove:
        archive_set_move_mode(app->browser, false);
        archive_favorites_save(app->browser);
        return true;
    case ArchiveBrowserEventLoadPrevItems:
    case ArchiveBrowserEventLoadNextItems:
        archive_file_array_load(app->browser, event.event == ArchiveBrowserEventLoadPrevItems);
        return true;
    case ArchiveBrowserEventListRefresh:
        archive_refresh_dir(app->browser);
        return true;
    case ArchiveBrowserEventSwitchTab:
        // Reported by the worker for an empty folder: only an empty home moves on, never Browser.
        if(archive_get_tab(app->browser) != ArchiveTabBrowser && archive_is_home(app->browser)) {
            archive_switch_tab(app->browser, app->browser->last_tab_switch_dir);
        }
        return true;
    case ArchiveBrowserEventExit:
        if(archive_is_home(app->browser)) {
            leave(app);
        } else {
            archive_leave_dir(app->browser);
        }
        return true;
    default:
        return selected;
    }
}

void archive_scene_browser_on_exit(void* context) {
}
